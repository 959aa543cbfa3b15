#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "line_store/pg_connection.h"

namespace kestrane::line {

// What a factory's monitoring scrapes of the line: for each station the
// units it ever recorded by outcome and failed step, its records waiting,
// its heartbeat's age and its ports by state; and the line's units
// verified in the last hour.
struct StationMetrics {
    std::map<std::pair<std::string, std::string>, std::int64_t> unitsByOutcomeAndStep;  // step "" but for failed
    bool live = false;  // it has written its live state, so the two figures below are its
    std::int64_t waiting = 0;
    std::int64_t heartbeatAgeSeconds = 0;
    bool finished = false;  // its run ended: it beats no more, and is not gone
    std::map<std::string, std::int64_t> portsByState;
};

struct LineMetrics {
    std::map<std::string, StationMetrics> stations;  // by host
    std::int64_t verifiedLastHour = 0;
};

Result<LineMetrics> ReadLineMetrics(PgConnection& db);

}  // namespace kestrane::line
