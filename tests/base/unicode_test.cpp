/*
 * Feeds hand-written byte strings to the UTF-8, UTF-16 and UTF-32 conversions and compares the
 * results with answers spelled out beside them. Ill-formed input must come back as U+FFFD, and one
 * table sends the same inputs through validation, a round trip and two length counts, so that
 * these have to agree. The tests share nothing but the two helpers for expected text.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

std::string Replaced(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += kReplacement;
    return text;
}

// One U+FFFD for each maximal subpart of an ill-formed sequence.
TEST(Unicode, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
    // In Unicode's own example F1 80 80, E1 80 and C2 are three subparts, so three marks stand
    // between a and b. With one for 80 and two for 80 BF, six marks and four letters make 10
    // units.
    const struct {
        const char* name;
        std::string bytes;
        std::string valid;
        std::size_t units;  // UTF-16 code units
    } cases[] = {
        {"well-formed text stays", "Cam\xC3\xA9ra \xE6\x8D\x95 \xF0\x9F\x98\x80",
         "Cam\xC3\xA9ra \xE6\x8D\x95 \xF0\x9F\x98\x80", 11},
        {"Unicode's own example",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a" + Replaced(3) + "b" + Replaced(1) + "c" + Replaced(2) + "d", 10},
        {"a character cut short",
         "\xE6\x8D"
         "A",
         kReplacement + "A", 2},
        {"a four-byte one cut short at the end", "A\xF0\x9F\x98", "A" + kReplacement, 2},
        {"bytes that start nothing", "\xC0\xC1\xF5\xFF", Replaced(4), 4},
        {"an overlong form", "a\xC0\x80z", "a" + Replaced(2) + "z", 4},
        {"an overlong three-byte form", "\xE0\x80\xAF", Replaced(3), 3},
        {"an encoded surrogate", "\xED\xA0\x80", Replaced(3), 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", Replaced(4), 4},
        {"the last characters there are", "\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xF4\x8F\xBF\xBF", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidUtf8(c.bytes), c.valid) << c.name;
        // The way to UTF-16 already replaces what is ill-formed, so coming back must give the same
        // text as validating directly.
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.bytes)), c.valid) << c.name;
        EXPECT_EQ(Utf16Length(c.bytes), c.units) << c.name;
        EXPECT_EQ(Utf8ToUtf16(c.bytes).size(), c.units) << c.name;
    }
}

// F0 9F 98 is a good start of a character and goes as three bytes in one step, while 9F may not
// follow E0, so there E0 goes alone.
TEST(Unicode, AStepTakesTheCharacterOrTheIllFormedSubpart) {
    const struct {
        std::string text;
        char32_t codePoint;
        std::size_t length;
        bool wellFormed;
    } cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9!", U'\u00E9', 2, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xF0\x9F\x98!", U'\uFFFD', 3, false},
        {"\xE0\x9F\x80", U'\uFFFD', 1, false},
        {"\x80\x80", U'\uFFFD', 1, false},
    };
    for (const auto& c : cases) {
        const Utf8Step step = DecodeUtf8(c.text);
        EXPECT_EQ(step.codePoint, c.codePoint) << c.text;
        EXPECT_EQ(step.length, c.length) << c.text;
        EXPECT_EQ(step.wellFormed, c.wellFormed) << c.text;
    }
}

TEST(Unicode, UnpairedSurrogatesAndNonCharactersAreReplacedOneEach) {
    EXPECT_EQ(Utf16ToUtf8(u"\xD800"
                          "A"),
              kReplacement + "A");
    // A low surrogate before a high one is no pair, so both are replaced.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00, 0xD800}), Replaced(2));
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F4F7"), "\xF0\x9F\x93\xB7");
    EXPECT_EQ(Utf32ToUtf8(std::u32string{U'a', 0xD800, 0x110000, U'\U0001F4F7'}),
              "a" + Replaced(2) + "\xF0\x9F\x93\xB7");
}

// What is kept is what is counted: a replaced sequence is one unit, however many bytes it has.
TEST(Unicode, TruncationNeverSplitsACharacter) {
    const std::string smile = "\xF0\x9F\x98\x80";
    // The smile takes two units: after 31 letters it would make 33 and is dropped whole, after 30
    // it just fits in 32.
    const struct {
        std::string text;
        std::size_t units;
        std::string kept;
    } cases[] = {
        {std::string(31, 'A') + smile, 32, std::string(31, 'A')},
        {std::string(30, 'A') + smile + "B", 32, std::string(30, 'A') + smile},
        {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9"},
        {"\xF0\x9F\x98"
         "AB",
         2,
         "\xF0\x9F\x98"
         "A"},
        {"", 4, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TruncateToUtf16Units(c.text, c.units), c.kept);
}

TEST(Unicode, AUtf16FileBodyIsReadInItsByteOrder) {
    // The length is passed because the bytes contain zeros, where a plain literal would end.
    EXPECT_EQ(Utf16Units(std::string("\x00"
                                     "A"
                                     "\xD8\x3D\xDC\xF7",
                                     6),
                         true),
              u"A\U0001F4F7");
    // The third byte is half a unit and is dropped.
    EXPECT_EQ(Utf16Units(std::string("A\x00"
                                     "B",
                                     3),
                         false),
              u"A");
}

}  // namespace
}  // namespace kestrane
