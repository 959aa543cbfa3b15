#pragma once

#include <cstdint>
#include <string_view>

namespace kestrane {

// Reads a number typed into an edit the way the unit's technicians know it:
// leading blanks skipped, one optional sign, decimal digits up to the first
// other character, 0 when there are none, clamped to the signed 32-bit range.
// Hexadecimal is not recognised ("0x10" reads 0).
std::int32_t ReadNumber(std::string_view text);

}  // namespace kestrane
