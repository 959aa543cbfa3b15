#pragma once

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
};

RecordSummary Summarize(const std::vector<UnitRecord>& records);

}  // namespace kestrane::station
