#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::station {

// Milliseconds since 1970-01-01 UTC as ISO 8601 with milliseconds and the
// UTC designator: 2026-12-16T05:01:02.345Z.
std::string FormatUtc(std::int64_t millisecondsSinceEpoch);

// Reads what FormatUtc writes (also without the milliseconds); nullopt for
// anything else.
std::optional<std::int64_t> ParseUtc(std::string_view text);

}  // namespace kestrane::station
