#pragma once

#include <nlohmann/json.hpp>

#include "station/record_summary.h"
#include "station/unit_record.h"

namespace kestrane::station {

// The totals as `records --json` and the line's API give them: one shape
// for every reader of the figures.
nlohmann::json SummaryJson(const RecordSummary& summary);
// One unit in brief: when, where, which serial, what came of it.
nlohmann::json UnitJson(const UnitRecord& record);

}  // namespace kestrane::station
