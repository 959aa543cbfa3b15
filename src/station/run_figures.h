#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::station {

// A run's id: its start (UTC, milliseconds), the host and a random part, so
// that two stations started in the same millisecond, on one host or two,
// never share one: "2026-12-16T05:01:02.345Z/line-pc/9f3a61c2".
std::string MakeRunId(std::int64_t startMillisecondsSinceEpoch, std::string_view host, std::uint32_t randomPart);

// When the run began: the id's leading time. Older records name their run by
// that time alone, which reads the same.
std::optional<std::int64_t> RunStartOf(std::string_view run);

// The station's throughput, the one figure every view shows: units verified
// per hour of the run's time. None when no time has passed.
std::optional<double> UnitsPerHour(int verified, std::int64_t runMilliseconds);

}  // namespace kestrane::station
