#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrane {

// Appends one Unicode code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// Bytes as lower-case hex digits, two per byte, nothing between them.
std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace kestrane
