/*
 * Makes and reads run ids, and works out throughput.
 */
#include "station/run_figures.h"

#include <cstdio>

#include "station/utc_time.h"

namespace kestrane::station {

std::string MakeRunId(std::int64_t startMillisecondsSinceEpoch, std::string_view host, std::uint32_t randomPart) {
    char random[16];
    // Padded to eight digits: 0x2a becomes "0000002a".
    std::snprintf(random, sizeof random, "%08x", randomPart);
    return FormatUtc(startMillisecondsSinceEpoch) + "/" + std::string(host) + "/" + random;
}

// Without a slash, find returns npos and substr takes the whole text.
std::optional<std::int64_t> RunStartOf(std::string_view run) { return ParseUtc(run.substr(0, run.find('/'))); }

std::optional<double> UnitsPerHour(int verified, std::int64_t runMilliseconds) {
    if (runMilliseconds <= 0) return std::nullopt;
    return verified * 3'600'000.0 / static_cast<double>(runMilliseconds);
}

}  // namespace kestrane::station
