#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrane {

// Appends one Unicode code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// Bytes as lower-case hex digits, two per byte, nothing between them.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// A log text as one line: the blanks and line breaks it carries at either end
// dropped, and each line break inside it turned into a space.
std::string WithoutLineBreaks(std::string_view text);

}  // namespace kestrane
