/*
 * Reads status rules from text, writes them back as text and applies them to a unit's two status
 * words. ParseStatusRule accepts a rule only if some word could satisfy it.
 */
#include "station/status_rule.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace kestrane::station {
namespace {

// The whole text must be one number that fits 32 bits. Signs, spaces and trailing characters are
// refused, and so is a bare "0x", which is read as decimal and stops at the x.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

bool StatusRule::HoldsFor(std::uint32_t word0, std::uint32_t word1) const {
    // With mask 0x6 and value 0x2, a word of 0x3 holds (0x3 & 0x6 is 0x2) and 0x7 does not.
    return ((word == 0 ? word0 : word1) & mask) == value;
}

std::string StatusRule::Text() const { return std::to_string(word) + ":" + Hex(mask) + "=" + Hex(value); }

Result<StatusRule> ParseStatusRule(std::string_view text) {
    const std::string usage = "a status rule is WORD:MASK=VALUE (WORD 0 or 1, numbers in decimal or 0x hex), not '" +
                              std::string(text) + "'";
    const auto colon = text.find(':');
    const auto equals = text.find('=');
    if (colon == std::string_view::npos || equals == std::string_view::npos || equals < colon) return Fail(usage);
    const std::string_view word = text.substr(0, colon);
    if (word != "0" && word != "1") return Fail(usage);
    // In "1:0x6=2" the colon is at 1 and the equals sign at 5, so the mask is the 3 characters
    // from 2 on. A second '=' ends up in VALUE and fails there.
    const std::optional<std::uint32_t> mask = ParseNumber(text.substr(colon + 1, equals - colon - 1));
    const std::optional<std::uint32_t> value = ParseNumber(text.substr(equals + 1));
    if (!mask || !value) return Fail(usage);
    // MASK 0x6 with VALUE 0x1 leaves bit 0 over, which the masked word can never show.
    if ((*value & ~*mask) != 0) {
        return Fail("status rule '" + std::string(text) + "' can never hold: VALUE has bits outside MASK");
    }
    return StatusRule{word == "0" ? 0 : 1, *mask, *value};
}

}  // namespace kestrane::station
