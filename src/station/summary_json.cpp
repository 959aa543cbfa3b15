/*
 * Builds the JSON for a summary's totals and, through UnitJson, a brief object for each unit in
 * its not-verified list.
 */
#include "station/summary_json.h"

#include <string>

namespace kestrane::station {

nlohmann::json UnitJson(const UnitRecord& record) {
    nlohmann::json unit = {{"start", record.start},
                           {"host", record.host},
                           {"slot", record.slot},
                           {"serial", record.serial},
                           {"outcome", std::string(UnitOutcomeName(record.outcome))}};
    // Outcomes other than Failed, Verified included, carry "reached" instead; it is empty when the
    // record names no step.
    if (record.outcome == UnitOutcome::Failed) {
        unit["failed_step"] = record.failedStep;
        unit["error"] = record.error;
    } else {
        unit["reached"] = record.reached;
    }
    return unit;
}

nlohmann::json SummaryJson(const RecordSummary& summary) {
    // Made an object up front, so that a summary without failures gives {} and not null; the array
    // below gives [] likewise.
    nlohmann::json failed = nlohmann::json::object();
    for (const auto& [step, count] : summary.failedByStep) failed[step] = count;
    nlohmann::json notVerified = nlohmann::json::array();
    for (const UnitRecord& record : summary.notVerified) notVerified.push_back(UnitJson(record));
    // A rate that has no value is written as null, so the key is there either way and a reader can
    // tell it from 0.
    return {{"units", summary.units},
            {"verified", summary.verified},
            {"failed", summary.failed},
            {"failed_by_step", failed},
            {"unplugged", summary.unplugged},
            {"interrupted", summary.interrupted},
            {"programmed_again", summary.programmedAgain},
            {"units_per_hour", summary.unitsPerHour ? nlohmann::json(*summary.unitsPerHour) : nlohmann::json()},
            {"not_verified", notVerified},
            {"not_verified_left_out", summary.notVerifiedLeftOut}};
}

}  // namespace kestrane::station
