/*
 * Formats through snprintf, where digits is a minimum width: 0x1F with 4 digits gives "0x001f".
 */
#include "base/hex_text.h"

#include <cstdio>

namespace kestrane {

std::string HexText(std::uint32_t value, int digits, HexLetters letters) {
    char text[16];
    std::snprintf(text, sizeof text, letters == HexLetters::Upper ? "0x%0*X" : "0x%0*x", digits,
                  static_cast<unsigned>(value));
    return text;
}

}  // namespace kestrane
