#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrane {

enum class HexLetters { Lower, Upper };

// "0x" and `digits` hex digits of `value` (more when it needs them), as
// logs, traces and records write words, addresses and bytes.
std::string HexText(std::uint32_t value, int digits, HexLetters letters = HexLetters::Lower);

// The status-word form: "0x" and eight lower-case digits.
inline std::string HexWord(std::uint32_t value) { return HexText(value, 8); }

// The value of each byte as a hex digit of either case, or -1. A table,
// since traces hold kilobytes of digits a line.
inline constexpr std::array<std::int8_t, 256> kHexDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int c = static_cast<int>(i);
        values[i] = static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                    : -1);
    }
    return values;
}();

// The value of one hex digit of either case, or -1 for any other character.
constexpr int HexDigitValue(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

}  // namespace kestrane
