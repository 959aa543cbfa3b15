/*
 * Pins down how the text of the controls becomes a block of bytes: numeric bounds, device name
 * lengths, byte offsets and the hex time stamp. The checks are reached in two ways:
 * CheckAndStoreParameters writes into the caller's block and returns the failure lines, while
 * CheckParameters also takes the seconds for the stamp and returns block and messages together.
 * Blocks are often filled with a marker byte first, so that a field left alone can be told from
 * one set to zero. An empty phone volume fails its check, so a test that needs a passing set has
 * to supply one.
 */
#include "params/parameter_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace kestrane {
namespace {

// The low byte comes first, so bytes 0x81, 0xFF read as 0xFF81, which is -127 in 16-bit two's
// complement. The offset must leave room for a second byte inside the block.
std::uint16_t Le16(const ParameterBlock& block, std::size_t offset) {
    return static_cast<std::uint16_t>(block[offset] | (block[offset + 1] << 8));
}

// One field set on top of otherwise passing controls: empty, but for a phone
// volume of 1, the lowest its label allows.
struct CheckCase {
    // Also becomes the gtest parameter name, so it has to be unique within the suite and made of
    // characters gtest accepts there.
    const char* name;
    // A pointer to member lets one test body set whichever text control the case is about. It
    // reaches string members only, so the integer colourSystem is tested elsewhere.
    std::string ParameterSet::*field;
    std::string text;
    bool passes;
    std::string message;   // the line when it fails
    std::size_t offset;    // block field it lands in when it passes
    std::size_t width;     // 1 or 2 bytes
    std::uint16_t stored;  // the low bits expected there
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckBoundaryTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckBoundaryTest, PassesOrFailsAtItsBound) {
    const CheckCase& c = GetParam();
    ParameterSet controls;
    // Set before the case's own field, so that the phone volume cases can overwrite it with the
    // value under test.
    controls.phoneVolume = "1";
    controls.*c.field = c.text;
    ParameterBlock block{};
    // No case expects 0x5A to be stored, so a passing case also proves that the field was really
    // written.
    block.fill(0x5A);  // a field whose check fails keeps what it held
    const std::vector<std::string> failures = CheckAndStoreParameters(controls, block);
    if (c.passes) {
        EXPECT_TRUE(failures.empty());
        // A one-byte field is compared alone, because the byte after it belongs to another field:
        // the phone volume at 0x115 is followed by the mic volume at 0x116.
        if (c.width == 1) {
            EXPECT_EQ(block[c.offset], c.stored);
        } else {
            EXPECT_EQ(Le16(block, c.offset), c.stored);
        }
    } else {
        // Comparing the whole vector also proves that no other control added a line, which is why
        // the rest of the set has to pass.
        EXPECT_EQ(failures, std::vector<std::string>{c.message});
        EXPECT_EQ(block[c.offset], 0x5A);
        if (c.width == 2) {
            EXPECT_EQ(block[c.offset + 1], 0x5A);
        }
    }
}

using PS = ParameterSet;
namespace off = block_offset;
// These texts are compared character for character, including the blank before the CR LF, so a
// change of wording in the checks has to be made here too.
const char* const kAudio = "Audio volume can not bigger than 7 \r\n";
const char* const kPhone = "Phone volume can not bigger than 128 \r\n";
const char* const kMic = "Mic volume can not bigger than 255 \r\n";
const char* const kBright = "Brightness out of range \r\n";
const char* const kContrast = "Contrast out of range \r\n";
const char* const kHue = "Hue out of range \r\n";
const char* const kSat = "Satuation out of range \r\n";
const char* const kAudioLow = "Audio volume can not smaller than 0 \r\n";
const char* const kPhoneLow = "Phone volume can not smaller than 1 \r\n";
const char* const kMicLow = "Mic volume can not smaller than 0 \r\n";

// Pairs the last accepted value of a range with the first refused one, such as 7 and 8 for audio.
// Negative values are stored in two's complement: -127 is 0x10000 - 127 = 0xFF81. Text is read up
// to the first character that does not fit a decimal number, so "12abc" stores 12 and "0x300"
// stores 0 and passes. An empty phone volume fails at the lower bound, whereas other controls may
// stay empty. "-99999999999" does not fit 32 bits and must still be reported as out of range.
INSTANTIATE_TEST_SUITE_P(
    Bounds, CheckBoundaryTest,
    ::testing::Values(CheckCase{"audio7", &PS::audioVolume, "7", true, "", off::kAudioVolume, 1, 7},
                      CheckCase{"audio8", &PS::audioVolume, "8", false, kAudio, off::kAudioVolume, 1, 0},
                      CheckCase{"audio0", &PS::audioVolume, "0", true, "", off::kAudioVolume, 1, 0},
                      CheckCase{"audioNegative", &PS::audioVolume, "-1", false, kAudioLow, off::kAudioVolume, 1, 0},
                      CheckCase{"phone1", &PS::phoneVolume, "1", true, "", off::kPhoneVolume, 1, 1},
                      CheckCase{"phone0", &PS::phoneVolume, "0", false, kPhoneLow, off::kPhoneVolume, 1, 0},
                      CheckCase{"phoneEmpty", &PS::phoneVolume, "", false, kPhoneLow, off::kPhoneVolume, 1, 0},
                      CheckCase{"mic0", &PS::micVolume, "0", true, "", off::kMicVolume, 1, 0},
                      CheckCase{"micNegative", &PS::micVolume, "-1", false, kMicLow, off::kMicVolume, 1, 0},
                      CheckCase{"phone128", &PS::phoneVolume, "128", true, "", off::kPhoneVolume, 1, 128},
                      CheckCase{"phone129", &PS::phoneVolume, "129", false, kPhone, off::kPhoneVolume, 1, 0},
                      CheckCase{"mic255", &PS::micVolume, "255", true, "", off::kMicVolume, 1, 255},
                      CheckCase{"mic256", &PS::micVolume, "256", false, kMic, off::kMicVolume, 1, 0},
                      CheckCase{"brightnessMinus127", &PS::brightness, "-127", true, "", off::kBrightness, 2, 0xFF81},
                      CheckCase{"brightness127", &PS::brightness, "+127", true, "", off::kBrightness, 2, 0x007F},
                      CheckCase{"brightnessMinus128", &PS::brightness, "-128", false, kBright, off::kBrightness, 2, 0},
                      CheckCase{"brightness128", &PS::brightness, "128", false, kBright, off::kBrightness, 2, 0},
                      CheckCase{"contrast255", &PS::contrast, "255", true, "", off::kContrast, 2, 255},
                      CheckCase{"contrast256", &PS::contrast, "256", false, kContrast, off::kContrast, 2, 0},
                      CheckCase{"contrast0", &PS::contrast, "0", true, "", off::kContrast, 2, 0},
                      CheckCase{"contrastMinus1", &PS::contrast, "-1", false, kContrast, off::kContrast, 2, 0},
                      CheckCase{"contrastHugeNegative", &PS::contrast, "-99999999999", false, kContrast, off::kContrast,
                                2, 0},
                      CheckCase{"hueMinus127", &PS::hue, "-127", true, "", off::kHue, 2, 0xFF81},
                      CheckCase{"hue127", &PS::hue, "127", true, "", off::kHue, 2, 0x007F},
                      CheckCase{"hueMinus128", &PS::hue, "-128", false, kHue, off::kHue, 2, 0},
                      CheckCase{"hue128", &PS::hue, "128", false, kHue, off::kHue, 2, 0},
                      CheckCase{"saturation255", &PS::saturation, "255", true, "", off::kSaturation, 2, 255},
                      CheckCase{"saturation256", &PS::saturation, "256", false, kSat, off::kSaturation, 2, 0},
                      CheckCase{"saturationMinus1", &PS::saturation, "-1", false, kSat, off::kSaturation, 2, 0},
                      CheckCase{"saturationHex", &PS::saturation, "0x300", true, "", off::kSaturation, 2, 0},
                      CheckCase{"saturationTrailingText", &PS::saturation, "12abc", true, "", off::kSaturation, 2, 12}),
    [](const auto& test) { return std::string(test.param.name); });

// The controls are set in a different order from the expected lines, so the result shows that the
// order comes from the checks: names by number, then audio, phone, hue and saturation. One failure
// does not stop the later checks.
TEST(ParameterChecks, AllFailuresAreReportedInCheckOrder) {
    ParameterSet controls;
    controls.deviceName4 = std::string(33, 'n');
    controls.deviceName1 = std::string(33, 'n');
    controls.phoneVolume = "-3";
    controls.saturation = "256";
    controls.audioVolume = "8";
    controls.hue = "-200";
    ParameterBlock block{};
    EXPECT_EQ(
        CheckAndStoreParameters(controls, block),
        (std::vector<std::string>{"Device #1 String longer than 32 charactors\r\n",
                                  "Device #4 String longer than 32 charactors\r\n", kAudio, kPhoneLow, kHue, kSat}));
}

TEST(ParameterChecks, TwoFailuresGiveExactlyTheirTwoLines) {
    ParameterSet controls;
    controls.deviceName2 = std::string(40, 'x');
    // Within 1 to 128, so the phone volume adds no third line.
    controls.phoneVolume = "64";
    controls.brightness = "200";
    // A real time is passed although the set fails, so zeros in the first 20 bytes (4 of magic and
    // 16 of stamp) show that the stamping was skipped and not that the time was zero.
    const ParameterCheckResult result = CheckParameters(controls, 0x5b318200);
    EXPECT_EQ(result.messages, (std::vector<std::string>{"Device #2 String longer than 32 charactors\r\n", kBright}));
    EXPECT_FALSE(result.Passed());
    // Not stamped: nothing would be sent.
    EXPECT_TRUE(std::all_of(result.block.begin(), result.block.begin() + 20, [](auto b) { return b == 0; }));
}

struct NameCase {
    const char* name;
    std::string text;
    bool passes;
    // Left empty in the failing cases, where the test returns before it looks at the units.
    std::u16string units;  // what lands in the field when it passes
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DeviceNameTest : public ::testing::TestWithParam<NameCase> {};

// The limit is 32 UTF-16 code units, not bytes or characters: a character beyond the BMP counts
// twice, and a two-byte UTF-8 character such as U+00E9 counts once.
TEST_P(DeviceNameTest, CountsUtf16CodeUnits) {
    const NameCase& c = GetParam();
    ParameterSet controls;
    controls.phoneVolume = "1";
    controls.deviceName3 = c.text;
    ParameterBlock block{};
    // The marker serves both outcomes: a refused name must leave it in place, and an accepted one
    // must overwrite it through to the end of the field, even when the name is empty.
    block.fill(0x77);
    const auto failures = CheckAndStoreParameters(controls, block);
    if (!c.passes) {
        EXPECT_EQ(failures, std::vector<std::string>{"Device #3 String longer than 32 charactors\r\n"});
        EXPECT_EQ(block[block_offset::kDeviceName3], 0x77);
        return;
    }
    EXPECT_TRUE(failures.empty());
    for (std::size_t i = 0; i < kDeviceNameUnits; ++i) {
        // Units past the end of the name must be zero. A name of 32 units fills the field and
        // leaves no room for a terminator.
        const char16_t expected = i < c.units.size() ? c.units[i] : 0;
        EXPECT_EQ(Le16(block, block_offset::kDeviceName3 + 2 * i), expected) << "unit " << i;
    }
}

// U+1F600 takes two units, so 30 letters plus that character just fit and 31 do not. An invalid
// byte becomes one U+FFFD instead of failing the name. The literal "A\xFF" "B" is split because B
// is a hex digit and would otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(Names, DeviceNameTest,
                         ::testing::Values(NameCase{"Empty", "", true, u""},
                                           NameCase{"Ascii32", std::string(32, 'A'), true, std::u16string(32, u'A')},
                                           NameCase{"Ascii33", std::string(33, 'A'), false, u""},
                                           // 31 units of 'A' plus one non-BMP character (two units) is 33 units.
                                           NameCase{"NonBmpMakes33", std::string(31, 'A') + "\xF0\x9F\x98\x80", false,
                                                    u""},
                                           NameCase{"NonBmpMakes32", std::string(30, 'A') + "\xF0\x9F\x98\x80", true,
                                                    std::u16string(30, u'A') + u"\U0001F600"},
                                           // 32 two-byte UTF-8 characters are 64 bytes but 32 units.
                                           NameCase{"Accented32",
                                                    [] {
                                                        std::string s;
                                                        for (int i = 0; i < 32; ++i) s += "\xC3\xA9";
                                                        return s;
                                                    }(),
                                                    true, std::u16string(32, u'\u00E9')},
                                           NameCase{"InvalidUtf8",
                                                    "A\xFF"
                                                    "B",
                                                    true, u"A\uFFFDB"},
                                           // One U+FFFD for the cut-short character, so it fills the 32nd unit.
                                           NameCase{"CutShortCharacterIsOneUnit", std::string(31, 'A') + "\xF0\x9F\x98",
                                                    true, std::u16string(31, u'A') + u"\uFFFD"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ParameterChecks, ShorterNameClearsTheRestOfTheField) {
    ParameterSet controls;
    controls.deviceName1 = "ABCDEF";
    ParameterBlock block{};
    // The empty phone volume fails here and the result is not looked at. The name is still stored,
    // since a failing field does not hold back the others.
    CheckAndStoreParameters(controls, block);
    controls.deviceName1 = "XY";
    CheckAndStoreParameters(controls, block);
    const std::vector<std::uint8_t> field(block.begin() + block_offset::kDeviceName1,
                                          block.begin() + block_offset::kDeviceName1 + kDeviceNameFieldSize);
    // Starts as zeros, so a 'C' left at index 4 from the longer name would show. The letters stand
    // at even indices because the low byte of a unit comes first.
    std::vector<std::uint8_t> expected(kDeviceNameFieldSize, 0);
    expected[0] = 'X';
    expected[2] = 'Y';
    EXPECT_EQ(field, expected);
}

TEST(ParameterBlockLayout, AllFieldsLandAtTheirOffsets) {
    // The initialisers follow the member order, where hue ("127") comes before saturation ("200").
    // The block holds these two the other way round.
    ParameterSet controls{"a", "b", "c", "d", "7", "128", "255", "-127", "255", "127", "200", 3};
    const ParameterCheckResult result = CheckParameters(controls, 0x5b318200);
    ASSERT_TRUE(result.Passed());
    const ParameterBlock& b = result.block;
    // Literal offsets are used here instead of the block_offset constants, so a constant changed
    // by mistake makes the test fail. The names start 0x40 bytes apart, which is 32 units of two
    // bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 4), (std::vector<std::uint8_t>{0xAA, 0x55, 0xFE, 0xAE}));
    EXPECT_EQ(b[0x014], 'a');
    EXPECT_EQ(b[0x054], 'b');
    EXPECT_EQ(b[0x094], 'c');
    EXPECT_EQ(b[0x0D4], 'd');
    EXPECT_EQ(b[0x114], 7);
    EXPECT_EQ(b[0x115], 128);
    EXPECT_EQ(b[0x116], 255);
    // Bytes between the fields have to stay zero, here and at 0x120 to 0x122.
    EXPECT_EQ(b[0x117], 0);
    EXPECT_EQ(Le16(b, 0x118), 0xFF81);  // brightness
    EXPECT_EQ(Le16(b, 0x11A), 255);     // contrast
    EXPECT_EQ(Le16(b, 0x11C), 200);     // saturation before hue
    EXPECT_EQ(Le16(b, 0x11E), 127);     // hue
    EXPECT_EQ(b[0x120], 0);
    EXPECT_EQ(b[0x121], 0);
    EXPECT_EQ(b[0x122], 0);
    EXPECT_EQ(b[0x123], 3);
}

TEST(ParameterBlockLayout, DecodingGivesBackEveryCheckedField) {
    const std::string fullName(32, 'N');  // fills its field: no terminator to stop at
    ParameterSet controls{fullName, "b\xC3\xA9", "", "d", "7", "128", "255", "-127", "255", "127", "200", -1};
    const ParameterCheckResult result = CheckParameters(controls, 0x5b318200);
    ASSERT_TRUE(result.Passed());
    // Covers the way back: names return to UTF-8, the stamp to its hex digits, and brightness has
    // to be sign-extended from 0xFF81 to -127. A colour selection of -1 comes back as the raw byte
    // 0xFF.
    const ParameterBlockFields fields = DecodeParameterBlock(result.block);
    EXPECT_TRUE(fields.MagicValid());
    EXPECT_EQ(fields.writeStamp, "5b318200");
    EXPECT_EQ(fields.deviceNames, (std::array<std::string, 4>{fullName, "b\xC3\xA9", "", "d"}));
    EXPECT_EQ(fields.audioVolume, 7);
    EXPECT_EQ(fields.phoneVolume, 128);
    EXPECT_EQ(fields.micVolume, 255);
    EXPECT_EQ(fields.brightness, -127);
    EXPECT_EQ(fields.contrast, 255);
    EXPECT_EQ(fields.saturation, 200);
    EXPECT_EQ(fields.hue, 127);
    EXPECT_EQ(fields.colourSystem, 0xFF);
    // A block of zeros lacks the four leading bytes, so it must not be taken for a written one.
    EXPECT_FALSE(DecodeParameterBlock(ParameterBlock{}).MagicValid());
}

TEST(ParameterBlockLayout, NoColourSelectionIsFF) {
    ParameterSet controls;
    controls.colourSystem = -1;
    // The default phone volume is empty and fails, so this reads the colour byte from a result
    // that did not pass: it is stored whatever the checks say.
    EXPECT_EQ(CheckParameters(controls, 0).block[block_offset::kColourSystem], 0xFF);
}

struct StampCase {
    std::int64_t seconds;
    std::string digits;  // the code units' low bytes; the rest of the 8 are zero
};

class WriteStampTest : public ::testing::TestWithParam<StampCase> {};

// Builds the expected 16 bytes from the digits: the digit's ASCII code in the low byte, zero in
// the high byte, and zero units after the last digit.
TEST_P(WriteStampTest, HoldsTheHexDigitsAsUtf16) {
    ParameterBlock block{};
    block.fill(0x33);
    StampParameterBlock(block, GetParam().seconds);
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < kWriteStampUnits; ++i) {
        expected.push_back(i < GetParam().digits.size() ? static_cast<std::uint8_t>(GetParam().digits[i]) : 0);
        expected.push_back(0);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 4, block.begin() + 20), expected);
    // Byte 20 is 0x014, where the first device name begins.
    EXPECT_EQ(block[20], 0x33) << "the stamp stays in its 16 bytes";
}

// The low 32 bits of the seconds count: 0x1234FFFFFFFF and -1 both give "ffffffff". Digits are
// lower case without leading zeros, so 0x0FFFFFFF gives seven digits and one zero unit, and 0
// still gives the digit "0".
INSTANTIATE_TEST_SUITE_P(Clocks, WriteStampTest,
                         ::testing::Values(StampCase{0x5b318200, "5b318200"}, StampCase{0xFFFFFFFF, "ffffffff"},
                                           StampCase{0x1234FFFFFFFFLL, "ffffffff"}, StampCase{0x10000000, "10000000"},
                                           StampCase{0x0FFFFFFF, "fffffff"}, StampCase{0xABC, "abc"}, StampCase{0, "0"},
                                           StampCase{-1, "ffffffff"}));

TEST(WriteStamp, ExampleBytes) {
    ParameterBlock block{};
    StampParameterBlock(block, 0x5b318200);
    // Spelt out by hand as a check that does not depend on the loop above: '5' is 0x35, 'b' is
    // 0x62, and so on through "5b318200".
    const std::vector<std::uint8_t> expected{0x35, 0, 0x62, 0, 0x33, 0, 0x31, 0, 0x38, 0, 0x32, 0, 0x30, 0, 0x30, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 4, block.begin() + 20), expected);
}

}  // namespace
}  // namespace kestrane
