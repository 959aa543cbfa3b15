#pragma once

#include <cstdint>
#include <string>

namespace kestrane {

enum class HexLetters { Lower, Upper };

// "0x" and `digits` hex digits of `value` (more when it needs them), as
// logs, traces and records write words, addresses and bytes.
std::string HexText(std::uint32_t value, int digits, HexLetters letters = HexLetters::Lower);

// The status-word form: "0x" and eight lower-case digits.
inline std::string HexWord(std::uint32_t value) { return HexText(value, 8); }

// The value of one hex digit of either case, or -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace kestrane
