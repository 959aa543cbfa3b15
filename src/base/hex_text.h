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

}  // namespace kestrane
