#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrane::station {

// What a unit's status words must show for it to count as verified. The
// bits mean what the unit's own firmware makes them mean, so the station
// judges them only by rules the line gives it: WORD:MASK=VALUE holds when
// (word & MASK) == VALUE.
struct StatusRule {
    int word = 0;  // 0 or 1
    std::uint32_t mask = 0;
    std::uint32_t value = 0;

    bool HoldsFor(std::uint32_t word0, std::uint32_t word1) const;
    std::string Text() const;  // as the rule is written, numbers in hex
};

// "WORD:MASK=VALUE": WORD 0 or 1, MASK and VALUE 32-bit numbers in decimal
// or hex (0x...). A VALUE with bits outside MASK could never hold.
Result<StatusRule> ParseStatusRule(std::string_view text);

}  // namespace kestrane::station
