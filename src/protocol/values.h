#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// What the units and the tool exchange, as plain values.
namespace kestrane {

inline constexpr std::size_t kParameterBlockSize = 292;
using ParameterBlock = std::array<std::uint8_t, kParameterBlockSize>;

// The two words a Read Status echo carries.
struct StatusWords {
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
};

// What the bits of status word 1 say (word 0 counts the commands since the
// unit's last reset).
inline constexpr std::uint32_t kStatusFlashSequenceOpen = 1u << 0;
inline constexpr std::uint32_t kStatusViolationSeen = 1u << 1;

}  // namespace kestrane
