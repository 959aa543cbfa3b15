#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station/record_summary.h"

namespace kestrane::station {
namespace {

UnitRecord Record(const char* run, const char* start, const char* end, UnitOutcome outcome, const char* failedStep = "",
                  bool again = false) {
    UnitRecord record;
    record.run = run;
    record.start = start;
    record.end = end;
    record.slot = "1-1";
    record.serial = "S";
    record.outcome = outcome;
    record.failedStep = failedStep;
    record.programmedAgain = again;
    record.reached = outcome == UnitOutcome::Verified || outcome == UnitOutcome::Failed ? "" : "download";
    return record;
}

TEST(RecordSummary, CountsOutcomesAndCausesAndRatesOverTheRunsOnly) {
    // Two runs of 30 minutes each, a day apart: 6 units in one hour of station time.
    const char* runA = "2026-12-15T08:00:00.000Z";
    const char* runB = "2026-12-16T08:00:00.000Z";
    const std::vector<UnitRecord> records = {
        Record(runA, "2026-12-15T08:00:10.000Z", "2026-12-15T08:10:00.000Z", UnitOutcome::Verified),
        Record(runA, "2026-12-15T08:10:10.000Z", "2026-12-15T08:20:00.000Z", UnitOutcome::Failed, "download"),
        Record(runA, "2026-12-15T08:20:10.000Z", "2026-12-15T08:30:00.000Z", UnitOutcome::Unplugged),
        Record(runB, "2026-12-16T08:00:10.000Z", "2026-12-16T08:10:00.000Z", UnitOutcome::Verified, "", true),
        Record(runB, "2026-12-16T08:10:10.000Z", "2026-12-16T08:20:00.000Z", UnitOutcome::Failed, "download"),
        Record(runB, "2026-12-16T08:20:10.000Z", "2026-12-16T08:30:00.000Z", UnitOutcome::Failed, "wait-after-reset"),
    };
    const RecordSummary summary = Summarize(records);
    EXPECT_EQ(summary.units, 6);
    EXPECT_EQ(summary.verified, 2);
    EXPECT_EQ(summary.failed, 3);
    EXPECT_EQ(summary.unplugged, 1);
    EXPECT_EQ(summary.interrupted, 0);
    EXPECT_EQ(summary.programmedAgain, 1);
    EXPECT_EQ(summary.failedByStep, (std::map<std::string, int>{{"download", 2}, {"wait-after-reset", 1}}));
    ASSERT_TRUE(summary.unitsPerHour);
    EXPECT_DOUBLE_EQ(*summary.unitsPerHour, 6.0);
    EXPECT_EQ(summary.firstStart, "2026-12-15T08:00:10.000Z");
    EXPECT_EQ(summary.lastEnd, "2026-12-16T08:30:00.000Z");
    ASSERT_EQ(summary.notVerified.size(), 4u);
    EXPECT_EQ(summary.notVerified[1].outcome, UnitOutcome::Unplugged);
}

TEST(RecordSummary, NoRateWithoutTimeOrUnits) {
    EXPECT_FALSE(Summarize({}).unitsPerHour);
    const char* at = "2026-12-15T08:00:00.000Z";
    EXPECT_FALSE(Summarize({Record(at, at, at, UnitOutcome::Verified)}).unitsPerHour);
}

}  // namespace
}  // namespace kestrane::station
