#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "station/unit_record.h"

namespace kestrane::station {

// What `kestrane records` tells about a record file.
struct RecordSummary {
    int units = 0;
    int verified = 0;
    int failed = 0;
    int unplugged = 0;
    int interrupted = 0;
    int programmedAgain = 0;
    std::map<std::string, int> failedByStep;
    std::string firstStart;  // earliest start, latest end (UTC ISO 8601)
    std::string lastEnd;
    // Verified units over the hours in which at least one run was going,
    // each run from its start to its last unit's end (runs side by side count
    // their common time once); none when that time is nil.
    std::optional<double> unitsPerHour;
    std::vector<UnitRecord> notVerified;  // in file order
    // Units not verified beyond those listed (a line's year of them is
    // counted, and only the first of them listed).
    int notVerifiedLeftOut = 0;
};

RecordSummary Summarize(const std::vector<UnitRecord>& records);

// One run's time, in milliseconds since the epoch: from its start to its
// last unit's end.
struct RunSpan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// The time at least one of the runs was going: runs side by side (a line's
// stations) count their common time once.
std::int64_t TimeRunning(std::vector<RunSpan> spans);

}  // namespace kestrane::station
