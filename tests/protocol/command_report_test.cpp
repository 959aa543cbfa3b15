/*
 * Pins the wire bytes of command reports and of the echoes that answer them. Encoders run over a
 * report filled with 0xEE and are compared with literal bytes, so a change made to an encoder and
 * its decoder alike still fails here. The decoders are then fed both encoded reports and buffers
 * cut short, to fix how far they read. A command report is a five-byte header (report id,
 * argument, code, sub-code, payload length) followed by the payload, and the offset 5 throughout
 * is that header's size.
 */
#include "protocol/command_report.h"
#include "protocol/usb_ids.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One encoder call and the bytes it must leave. An empty `payload` demands a payload of zeros from
// end to end.
struct EncodeCase {
    const char* name;
    // Wraps the call so that encoders with different parameters fit one table.
    std::function<void(CommandReport&)> encode;
    Bytes header;   // report bytes 0 to 4
    Bytes payload;  // the payload's first bytes; the rest must be zero
};

TEST(CommandReport, EachEncoderWritesItsHeaderAndPayloadOverAClearedReport) {
    const EncodeCase cases[] = {
        {"read status",
         [](CommandReport& r) { EncodeCommand(r, CommandCode::eftReadStatus); },
         {0, 0xF0, 0x00, 0, 0},
         {}},
        {"reset", [](CommandReport& r) { EncodeCommand(r, CommandCode::eftReset); }, {0, 0xF0, 0xFF, 0, 0}, {}},
        {"flash begin",
         [](CommandReport& r) { EncodeCommand(r, CommandCode::eftFlashBegin); },
         {0, 0xF0, 0x15, 0, 0},
         {}},
        {"flash end, numbered",
         [](CommandReport& r) { EncodeCommand(r, CommandCode::eftFlashEnd, 9); },
         {0, 9, 0x16, 0, 0},
         {}},
        {"erase block",
         [](CommandReport& r) {
             // Block 7 goes first and selector 1 second; the length byte counts both.
             EncodeEraseBlock(r, 2, {7, 1});
         },
         {0, 2, 0x10, 0, 2},
         {7, 1}},
        {"flash address, big-endian",
         [](CommandReport& r) { EncodeSetFlashAddress(r, 3, 0x00200100); },
         {0, 3, 0x12, 0, 4},
         {0x00, 0x20, 0x01, 0x00}},
        {"image header, big-endian size",
         [](CommandReport& r) { EncodeImageHeader(r, 15, 0x01020304); },
         {0, 15, 0x13, 0, 4},
         {0x01, 0x02, 0x03, 0x04}},
        {"I2C write",
         [](CommandReport& r) {
             EncodeWriteI2C(r, {0x42, 0x10, 0xFE});
         },
         {0, 0xF0, 0x19, 0, 3},
         {0x42, 0x10, 0xFE}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandReport report;
        report.fill(0xEE);  // what an earlier command left
        c.encode(report);
        // A wrong header ends the whole test, so later cases do not run.
        ASSERT_EQ(Bytes(report.begin(), report.begin() + 5), c.header);
        Bytes payload(report.begin() + 5, report.end());
        for (std::size_t i = 0; i < c.payload.size(); ++i) EXPECT_EQ(payload[i], c.payload[i]) << "payload byte " << i;
        // Starts where the listed bytes stop: with no payload listed it covers the whole payload,
        // and any 0xEE the encoder failed to clear shows here.
        for (std::size_t i = c.payload.size(); i < payload.size(); ++i)
            EXPECT_EQ(payload[i], 0) << "payload byte " << i;
    }
}

TEST(CommandReport, FirmwareDataIsFilledInPlaceWithAllItsBytes) {
    CommandReport report;
    report.fill(0xEE);
    // The encoder writes the header, clears the payload and hands back a writable window onto it,
    // which the caller then fills.
    const std::span<std::uint8_t, kPayloadSize> data = EncodeFirmwareData(report, 4);
    // The length byte holds 512 modulo 256.
    EXPECT_EQ(Bytes(report.begin(), report.begin() + 5), (Bytes{0, 4, 0x11, 2, 0}));
    // The window must point into the report itself; bytes written to a copy would not be sent.
    EXPECT_EQ(data.data(), report.data() + 5);
    EXPECT_EQ(Bytes(data.begin(), data.end()), Bytes(512, 0));
}

TEST(CommandReport, ParameterBlockGoesWholeAfterItsLengthByte) {
    ParameterBlock block{};
    // The step of 7 is odd, so the byte values repeat only after 256 places and a block copied to
    // a shifted position cannot match.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    CommandReport report;
    report.fill(0xEE);
    EncodeParameterBlock(report, 3, block);
    // The length byte keeps only the low eight bits of the block's size: 292 - 256 = 36 = 0x24.
    // Sub-code 1 is what tells this from firmware data.
    EXPECT_EQ(Bytes(report.begin(), report.begin() + 5), (Bytes{0, 3, 0x11, 1, 0x24}));
    EXPECT_EQ(Bytes(report.begin() + 5, report.begin() + 5 + 292), Bytes(block.begin(), block.end()));
    EXPECT_EQ(report[5 + 292], 0);
    EXPECT_TRUE(CarriesParameterBlock(report));
    EXPECT_EQ(WriteDataLength(kWriteParameterBlock), 292u);
    EXPECT_EQ(WriteDataLength(kWriteFirmwareData), 512u);
    // Offsets inside the block move by the five header bytes: 4 + 5 = 9 and 20 + 5 = 25.
    constexpr ReportRange stamp = ParameterBlockRangeInReport(4, 20);
    EXPECT_EQ(stamp.begin, 9u);
    EXPECT_EQ(stamp.end, 25u);
}

TEST(CommandReport, DecodersReadWhatTheEncodersWrote) {
    CommandReport report;
    // All four bytes differ and the top bit is set, so a swapped byte or a sign extension would
    // change the result.
    EncodeSetFlashAddress(report, 1, 0xFEDCBA98);
    EXPECT_EQ(DecodeFlashAddress(PayloadOf(std::span<const std::uint8_t>(report))), 0xFEDCBA98u);
    EncodeImageHeader(report, 1, 0x00ABCDEF);
    EXPECT_EQ(DecodeImageSize(PayloadOf(std::span<const std::uint8_t>(report))), 0x00ABCDEFu);
    EncodeEraseBlock(report, 1, {200, 9});
    const EraseBlockRequest erase = DecodeEraseBlock(PayloadOf(std::span<const std::uint8_t>(report)));
    EXPECT_EQ(erase.block, 200);
    EXPECT_EQ(erase.selector, 9);
    EncodeWriteI2C(report, {1, 2, 3});
    const I2cWrite write = DecodeWriteI2C(PayloadOf(std::span<const std::uint8_t>(report)));
    EXPECT_EQ(write.chip, 1);
    EXPECT_EQ(write.reg, 2);
    EXPECT_EQ(write.value, 3);
    // The report still holds the I2C write encoded last, hence code 0x19 and length 3.
    const std::optional<CommandHeader> header = DecodeHeader(report);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->reportId, 0);
    EXPECT_EQ(header->argument, kUnnumbered);
    EXPECT_EQ(header->code, 0x19);
    EXPECT_EQ(header->payloadLength, 3);
}

TEST(CommandReport, ShortReportsDecodeWithoutReadingPastTheirEnd) {
    // One byte short of a header, so there is neither a header nor a payload.
    const Bytes fourBytes{0, 1, 0x12, 0};
    EXPECT_FALSE(DecodeHeader(fourBytes));
    EXPECT_TRUE(PayloadOf(fourBytes).empty());
    // The header announces four payload bytes, but none follow. PayloadOf goes by the bytes
    // present, not by the length byte.
    const Bytes headerOnly{7, 1, 0x12, 0, 4};
    ASSERT_TRUE(DecodeHeader(headerOnly));
    EXPECT_EQ(DecodeHeader(headerOnly)->reportId, 7);
    EXPECT_TRUE(PayloadOf(headerOnly).empty());
    // 8 - 5 = 3 bytes are there, although the length byte says 4.
    const Bytes eightBytes{0, 1, 0x12, 0, 4, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(PayloadOf(eightBytes).size(), 3u);
    // 600 - 5 = 595 bytes follow the header, and the view is cut to the payload size.
    const Bytes tooLong(600, 0);
    EXPECT_EQ(PayloadOf(tooLong).size(), kPayloadSize);
    // The code is that of a data write, but the sub-code byte that would tell its kind is absent.
    EXPECT_FALSE(CarriesParameterBlock(Bytes{0, 1, 0x11}));
}

TEST(CommandReport, ExpectedPayloadLengthFollowsTheCatalogueAndTheSubCode) {
    struct Case {
        std::uint8_t code;
        std::uint8_t subCode;
        std::optional<std::uint8_t> expected;
    };
    // Only 0x11 depends on its sub-code, and a sub-code it does not know gives no length at all.
    // The 0x16 row has sub-code 5 to show that it is ignored there.
    const Case cases[] = {
        {0x00, 0, 0},
        {0x10, 0, 2},
        {0x12, 0, 4},
        {0x13, 0, 4},
        {0x19, 0, 3},
        {0x16, 5, 0},
        {0x11, 1, 0x24},
        {0x11, 2, 0},
        {0x11, 0, std::nullopt},
        {0x11, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.subCode));
        const CommandInfo* info = FindCommand(c.code);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(ExpectedPayloadLength(*info, c.subCode), c.expected);
    }
}

TEST(CommandReport, EchoRepeatsTheCommandAndCarriesStatusWordsLittleEndianAtBytesFiveAndNine) {
    CommandReport command;
    EncodeCommand(command, CommandCode::eftReadStatus);
    command[100] = 0x5A;
    command[128] = 0x6B;  // the last byte an echo repeats
    // The unit's report has no report id, so each command byte moves down by one: command[100]
    // becomes input[99].
    UnitInputReport input = EchoInputReport(command);
    EXPECT_EQ(input[0], kUnnumbered);
    EXPECT_EQ(input[99], 0x5A);
    EXPECT_EQ(input[127], 0x6B);
    // Written at bytes 4 and 8 of the unit's report, which are bytes 5 and 9 once the report id
    // stands in front.
    EncodeStatusWords(input, StatusWords{0x11223344, 0xA0B0C0D0});

    EchoReport echo;
    echo.fill(0xEE);
    const std::span<std::uint8_t> into = EchoInputBytes(echo);
    ASSERT_EQ(into.size(), input.size());
    std::copy(input.begin(), input.end(), into.begin());
    // The copy did not touch this byte and it held 0xEE, so EchoInputBytes must have set the zero.
    EXPECT_EQ(echo[0], 0);
    EXPECT_EQ(Bytes(echo.begin() + 5, echo.begin() + 13), (Bytes{0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0}));
    const std::optional<StatusWords> words = DecodeStatusWords(echo);
    ASSERT_TRUE(words);
    EXPECT_EQ(words->word0, 0x11223344u);
    EXPECT_EQ(words->word1, 0xA0B0C0D0u);
    EXPECT_EQ(WithoutReportId(echo).size(), kUnitInputReportSize);
    EXPECT_EQ(WithoutReportId(echo)[0], kUnnumbered);
}

TEST(CommandReport, ShortEchoesAndCommandsAreReadOnlyAsFarAsTheyGo) {
    // The second word fills bytes 9 to 12, so 13 bytes are the least that decode.
    EXPECT_FALSE(DecodeStatusWords(Bytes(12, 0)));
    EXPECT_TRUE(DecodeStatusWords(Bytes(13, 0)));
    EXPECT_TRUE(WithoutReportId(Bytes{}).empty());
    // Bytes 1 and 2 move to 0 and 1, and the part the short command does not reach is zero.
    const UnitInputReport fromShort = EchoInputReport(Bytes{0, 9, 8});
    EXPECT_EQ(fromShort[0], 9);
    EXPECT_EQ(fromShort[1], 8);
    EXPECT_EQ(fromShort[2], 0);
    EXPECT_EQ(EchoInputReport(Bytes{}), UnitInputReport{});
}

TEST(UsbIds, UnitsAndTheBootLoaderAreToldApart) {
    struct Case {
        std::uint16_t vendor;
        std::uint16_t product;
        bool unit;
        bool bootLoader;
    };
    // Vendor and product must both match: the last two rows have a known product under a foreign
    // vendor.
    const Case cases[] = {
        {0x04B4, 0x00F8, true, false},  {0x04B4, 0x00F9, true, false},  {0x04B4, 0x00F3, false, true},
        {0x04B4, 0x00F7, false, false}, {0x04B5, 0x00F8, false, false}, {0x0000, 0x00F3, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUnitProduct(c.vendor, c.product), c.unit) << c.vendor << ":" << c.product;
        EXPECT_EQ(IsBootLoader(c.vendor, c.product), c.bootLoader) << c.vendor << ":" << c.product;
    }
}

}  // namespace
}  // namespace kestrane
