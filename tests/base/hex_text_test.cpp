/*
 * Checks two small text helpers: numbers written as hex with a least number of digits, and tables
 * that pair enum values with names and are searched from either side.
 */
#include "base/hex_text.h"

#include <gtest/gtest.h>

#include "base/enum_names.h"

namespace kestrane {
namespace {

TEST(HexText, WritesTheDigitsAskedForAndMoreWhenTheValueNeedsThem) {
    struct Case {
        std::uint32_t value;
        int digits;
        HexLetters letters;
        const char* text;
    };
    // The digit count is a minimum, never a cut: 0x1F000 at six digits gains a zero, while
    // 0x12345678 at six keeps all eight.
    for (const Case& c : {Case{0, 8, HexLetters::Lower, "0x00000000"}, Case{0xDEADBEEF, 8, HexLetters::Lower, "0xdeadbeef"},
                          Case{0xAB, 2, HexLetters::Upper, "0xAB"}, Case{0x1F000, 6, HexLetters::Upper, "0x01F000"},
                          Case{0x12345678, 6, HexLetters::Upper, "0x12345678"}, Case{0xFFFFFFFF, 2, HexLetters::Lower, "0xffffffff"}}) {
        EXPECT_EQ(HexText(c.value, c.digits, c.letters), c.text);
    }
    EXPECT_EQ(HexWord(0x2A), "0x0000002a");
}

enum class Colour { Red, Green, Blue };
// Blue is left out on purpose, to reach the fallback text of NameOf.
constexpr EnumNames<Colour, 2> kColours{{{Colour::Red, "red"}, {Colour::Green, "green"}}};

TEST(EnumNames, NamesBothWaysAndSaysWhatATableLeavesOut) {
    static_assert(NameOf(kColours, Colour::Green, "?") == "green");
    EXPECT_EQ(NameOf(kColours, Colour::Blue, "unnamed"), "unnamed");
    EXPECT_EQ(ValueNamed(kColours, "red"), Colour::Red);
    // Names match by exact case, and an unknown one gives nullopt.
    EXPECT_EQ(ValueNamed(kColours, "Red"), std::nullopt);
}

}  // namespace
}  // namespace kestrane
