#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station/record_summary.h"
#include "station/run_figures.h"
#include "station/utc_time.h"

namespace kestrane::station {
namespace {

// The records share one slot and one serial. The count of units programmed again therefore comes
// from the flag passed here, not from serials that repeat.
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
    // Two runs of 30 minutes each, a day apart: 6 units, 2 of them verified, in
    // one hour of station time.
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
    // Failed units alone appear by step; the unplugged one adds nothing, although it too stopped
    // during download.
    EXPECT_EQ(summary.failedByStep, (std::map<std::string, int>{{"download", 2}, {"wait-after-reset", 1}}));
    ASSERT_TRUE(summary.unitsPerHour);
    EXPECT_DOUBLE_EQ(*summary.unitsPerHour, 2.0);
    // This is the start of the first unit, ten seconds after the run itself began. The rate counts
    // from the run's beginning, or it would come out a little above 2.
    EXPECT_EQ(summary.firstStart, "2026-12-15T08:00:10.000Z");
    EXPECT_EQ(summary.lastEnd, "2026-12-16T08:30:00.000Z");
    // Six units less two verified, in the order of the input, which puts the unplugged unit
    // second.
    ASSERT_EQ(summary.notVerified.size(), 4u);
    EXPECT_EQ(summary.notVerified[1].outcome, UnitOutcome::Unplugged);
}

TEST(RecordSummary, ARunIsKnownByItsIdAndBeginsAtItsLeadingTime) {
    // Two stations started in the same millisecond: two runs, whether named
    // by an id or, as older records name them, by their start alone.
    const char* older = "2026-12-15T08:00:00.000Z";
    const std::string idA = MakeRunId(*ParseUtc("2026-12-16T08:00:00.000Z"), "line-a", 0x1234abcd);
    const std::string idB = MakeRunId(*ParseUtc("2026-12-16T08:00:00.000Z"), "line-a", 0x00000001);
    EXPECT_EQ(idA, "2026-12-16T08:00:00.000Z/line-a/1234abcd");
    EXPECT_NE(idA, idB);
    EXPECT_EQ(RunStartOf(idA), ParseUtc("2026-12-16T08:00:00.000Z"));
    EXPECT_EQ(RunStartOf(older), ParseUtc(older));
    EXPECT_FALSE(RunStartOf("a run"));
    const std::vector<UnitRecord> records = {
        Record(older, "2026-12-15T08:00:10.000Z", "2026-12-15T08:30:00.000Z", UnitOutcome::Verified),
        Record(idA.c_str(), "2026-12-16T08:00:10.000Z", "2026-12-16T08:15:00.000Z", UnitOutcome::Verified),
        Record(idB.c_str(), "2026-12-16T08:00:10.000Z", "2026-12-16T08:15:00.000Z", UnitOutcome::Verified),
    };
    // 3 verified units over 30 minutes and the 15 the two runs shared.
    EXPECT_DOUBLE_EQ(*Summarize(records).unitsPerHour, 4.0);
}

// Three stations side by side: the line verified what they verified in the
// time it ran, not in the sum of their times, which rated the line below
// each of its stations.
TEST(RecordSummary, TheLinesRateIsOverTheTimeItRanNotTheSumOfItsStations) {
    const std::string east = MakeRunId(*ParseUtc("2026-12-16T08:00:00.000Z"), "east", 1);
    const std::string west = MakeRunId(*ParseUtc("2026-12-16T08:30:00.000Z"), "west", 2);
    const std::string north = MakeRunId(*ParseUtc("2026-12-16T08:00:00.000Z"), "north", 3);
    std::vector<UnitRecord> records;
    // east 08:00-09:00, 6 units; west 08:30-10:00, 9 units; north 08:00-08:30, 3 units.
    const auto add = [&](const std::string& run, const char* host, int minutes, int count) {
        const std::int64_t begin = *RunStartOf(run);
        for (int unit = 1; unit <= count; ++unit) {
            const std::int64_t end = begin + std::int64_t{minutes} * 60'000 * unit / count;
            UnitRecord record = Record(run.c_str(), "", "", UnitOutcome::Verified);
            record.host = host;
            record.start = FormatUtc(end - 60'000);
            record.end = FormatUtc(end);
            records.push_back(record);
        }
    };
    add(east, "east", 60, 6);
    add(west, "west", 90, 9);
    add(north, "north", 30, 3);
    // Each station's own rate is 6 an hour; the line ran from 08:00 to 10:00.
    for (const char* host : {"east", "west", "north"}) {
        std::vector<UnitRecord> own;
        for (const UnitRecord& record : records) {
            if (record.host == host) own.push_back(record);
        }
        EXPECT_DOUBLE_EQ(*Summarize(own).unitsPerHour, 6.0) << host;
    }
    EXPECT_DOUBLE_EQ(*Summarize(records).unitsPerHour, 18.0 / 2.0);
}

TEST(RecordSummary, NoRateWithoutTimeOrUnits) {
    EXPECT_FALSE(Summarize({}).unitsPerHour);
    const char* at = "2026-12-15T08:00:00.000Z";
    // The run starts and ends at the same instant, so there are no hours to divide by, even with a
    // verified unit.
    EXPECT_FALSE(Summarize({Record(at, at, at, UnitOutcome::Verified)}).unitsPerHour);
}

}  // namespace
}  // namespace kestrane::station
