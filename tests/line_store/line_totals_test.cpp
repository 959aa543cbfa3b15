// The line's totals counted by the database against the same totals summed
// from every record read, on records of several stations, runs side by side,
// every outcome and the flags a station writes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "line_store/line_state.h"
#include "line_store/record_query.h"
#include "line_store/record_store.h"
#include "line_store/schema.h"
#include "station/run_figures.h"
#include "station/utc_time.h"
#include "support/line_database_test.h"

namespace kestrane::testing {
namespace {

using station::UnitOutcome;

// Each test gets a fresh fixture object, so runs_ starts at 1 again and db_ from the base class is
// the connection StoreRun writes through. A test may point db_ at another database first, and
// StoreRun then fills that one.
class LineTotalsTest : public LineTablesTest {
protected:
    LineTotalsTest() : LineTablesTest("totals_") {}

    // `count` units of one run at `host`, one every `minutes`, from the run's start.
    void StoreRun(const std::string& host, const char* runStart, int count, int minutes,
                  const std::vector<UnitOutcome>& outcomes) {
        // The parsed time is dereferenced unchecked, so runStart has to be a time that ParseUtc
        // accepts.
        const std::int64_t begin = *station::ParseUtc(runStart);
        // runs_ moves on with each call, which keeps two runs of one station apart even if they
        // begin at the same moment. Serials do not carry the run: a second run at "west" repeats
        // west-1, west-2 and so on.
        const std::string run = station::MakeRunId(begin, host, static_cast<std::uint32_t>(runs_++));
        std::vector<line::LineRecord> records;
        for (int unit = 1; unit <= count; ++unit) {
            station::UnitRecord record;
            record.run = run;
            record.host = host;
            record.slot = "1-" + std::to_string(unit % 4 + 1);
            record.serial = host + "-" + std::to_string(unit);
            // Units count from 1, so the cycle begins at outcomes[1] and reaches outcomes[0] when
            // unit is a multiple of the size. With {Unplugged, Verified}, unit 1 is verified and
            // unit 2 unplugged. The list must not be empty, as its size is the divisor.
            record.outcome = outcomes[static_cast<std::size_t>(unit) % outcomes.size()];
            record.programmedAgain = unit % 5 == 0;
            if (record.outcome == UnitOutcome::Failed) {
                // A failure on an odd unit names no step, so failures without a step get counted
                // too. Which kind a run holds depends on its cycle: {Verified, Failed} fails just
                // the odd units and names no step at all, while {Failed} alternates between both.
                record.failedStep = unit % 2 == 0 ? "verify" : "";
                record.error = "mismatch";
            } else if (record.outcome != UnitOutcome::Verified) {
                record.reached = "download";
            }
            // Widening minutes first does the whole product in 64 bits. Unit 1 ends one interval
            // after the run begins, and each unit lasts 45 seconds, so with one-minute spacing it
            // starts at 15 seconds and units of a run never overlap.
            const std::int64_t end = begin + std::int64_t{minutes} * 60'000 * unit;
            record.start = station::FormatUtc(end - 45'000);
            record.end = station::FormatUtc(end);
            records.push_back({unit, station::ToJsonLine(record), record});
        }
        // A fatal assertion in a helper leaves just the helper: the failure is recorded, but the
        // calling test goes on with whatever was stored.
        ASSERT_TRUE(line::StoreRecords(*db_, records));
    }

    int runs_ = 1;
};

// The totals as reading every record and summing them gives them: what the
// database's counts must match.
line::LineTotals SummedFromEveryRecord(const std::vector<station::UnitRecord>& records) {
    // Records keep their incoming order within each station. That matters because the serials not
    // verified are later compared in order.
    std::map<std::string, std::vector<station::UnitRecord>> byStation;
    for (const station::UnitRecord& record : records) byStation[record.host].push_back(record);
    line::LineTotals totals{station::Summarize(records), {}};
    for (const auto& [host, own] : byStation) totals.stations.emplace(host, station::Summarize(own));
    return totals;
}

// Compares two summaries field by field, with `what` naming the line or station in a failure
// message. notVerifiedLeftOut is not compared here, so tests that care about it check it
// themselves.
void ExpectSameSummary(const station::RecordSummary& counted, const station::RecordSummary& summed,
                       const std::string& what) {
    EXPECT_EQ(counted.units, summed.units) << what;
    EXPECT_EQ(counted.verified, summed.verified) << what;
    EXPECT_EQ(counted.failed, summed.failed) << what;
    EXPECT_EQ(counted.unplugged, summed.unplugged) << what;
    EXPECT_EQ(counted.interrupted, summed.interrupted) << what;
    EXPECT_EQ(counted.programmedAgain, summed.programmedAgain) << what;
    EXPECT_EQ(counted.failedByStep, summed.failedByStep) << what;
    EXPECT_EQ(counted.firstStart, summed.firstStart) << what;
    EXPECT_EQ(counted.lastEnd, summed.lastEnd) << what;
    // Both sides must agree on whether there is a rate at all. This one is fatal, so the
    // dereferences below never meet an empty value on one side.
    ASSERT_EQ(counted.unitsPerHour.has_value(), summed.unitsPerHour.has_value()) << what;
    if (counted.unitsPerHour) {
        // The two rates may come from differently ordered floating-point arithmetic, so they are
        // allowed a tiny difference; the counts above must be equal.
        EXPECT_NEAR(*counted.unitsPerHour, *summed.unitsPerHour, 1e-9) << what;
    }
    // Units not verified are matched by serial alone, order included: the same units in another
    // order would fail.
    std::vector<std::string> countedSerials;
    std::vector<std::string> summedSerials;
    for (const auto& record : counted.notVerified) countedSerials.push_back(record.serial);
    for (const auto& record : summed.notVerified) summedSerials.push_back(record.serial);
    EXPECT_EQ(countedSerials, summedSerials) << what;
}

TEST_F(LineTotalsTest, TheDatabaseCountsWhatReadingEveryRecordWouldSum) {
    const std::vector<UnitOutcome> mix{UnitOutcome::Verified, UnitOutcome::Verified,  UnitOutcome::Failed,
                                       UnitOutcome::Verified, UnitOutcome::Unplugged, UnitOutcome::Interrupted};
    // The runs of east, west and north overlap in the morning, and west has a second run in the
    // afternoon, so its totals span two runs with a gap between them.
    StoreRun("east", "2026-12-16T08:00:00.000Z", 40, 2, mix);
    StoreRun("west", "2026-12-16T08:30:00.000Z", 30, 3, mix);
    StoreRun("west", "2026-12-16T14:00:00.000Z", 10, 1, {UnitOutcome::Verified});
    StoreRun("north", "2026-12-16T09:00:00.000Z", 25, 1, {UnitOutcome::Failed, UnitOutcome::Verified});
    // Three queries: everything, one hour, one station. The hour cuts through runs: east's units
    // end from 08:02 to 09:20 and west's first run from 08:33 to exactly 10:00, so both sides must
    // also agree on the edges of the window.
    for (const line::RecordQuery& query : std::vector<line::RecordQuery>{
             {},
             {std::string("2026-12-16T09:00:00Z"), std::string("2026-12-16T10:00:00Z"), std::nullopt, std::nullopt},
             {std::nullopt, std::nullopt, std::string("west"), std::nullopt},
         }) {
        Result<line::CountedLine> counted = line::CountLine(*db_, query);
        ASSERT_TRUE(counted) << counted.Failure().message;
        Result<line::FetchedRecords> fetched = line::FetchRecords(*db_, query);
        ASSERT_TRUE(fetched);
        const line::LineTotals summed = SummedFromEveryRecord(fetched->records);
        ExpectSameSummary(counted->totals.line, summed.line, "line");
        // Equal sizes, together with finding each summed station among the counted ones below,
        // mean the two sets of stations are the same.
        ASSERT_EQ(counted->totals.stations.size(), summed.stations.size());
        for (const auto& [host, summary] : summed.stations) {
            ExpectSameSummary(counted->totals.stations.at(host), summary, host);
        }
        // The unfiltered query has 47 units not verified (20 east, 15 west, 12 north). None may be
        // left out, or the lists of serials compared above would be incomplete.
        EXPECT_EQ(counted->totals.line.notVerifiedLeftOut, 0);
    }
}

TEST_F(LineTotalsTest, OnlyTheFirstUnitsNotVerifiedAreListedAndTheRestCounted) {
    StoreRun("east", "2026-12-16T08:00:00.000Z", 30, 1, {UnitOutcome::Failed});
    StoreRun("west", "2026-12-16T08:00:30.000Z", 20, 1, {UnitOutcome::Unplugged, UnitOutcome::Verified});
    // The third argument caps the units listed, not those counted. All 30 of east's units fail and
    // 10 of west's 20 are unplugged, so 40 are not verified: 12 are listed and 28 left out.
    Result<line::CountedLine> counted = line::CountLine(*db_, {}, 12);
    ASSERT_TRUE(counted);
    const station::RecordSummary& line = counted->totals.line;
    EXPECT_EQ(line.failed + line.unplugged, 40);
    ASSERT_EQ(line.notVerified.size(), 12u);
    EXPECT_EQ(line.notVerifiedLeftOut, 28);
    // The first by their end, whichever station they were at.
    EXPECT_EQ(line.notVerified[0].serial, "east-1");
    EXPECT_EQ(line.notVerified[1].serial, "east-2");
    // West starts 30 seconds later and its first unit is verified, so west-2 ends at 08:02:30,
    // after east-2 at 08:02:00 and before east-3 at 08:03:00.
    EXPECT_EQ(line.notVerified[2].serial, "west-2");
    // The cap is shared by the whole line rather than applied per station. The first twelve by end
    // are eight from east and four from west, which leaves 22 and 6 out.
    int listedAtStations = 0;
    int leftOutAtStations = 0;
    for (const auto& [host, summary] : counted->totals.stations) {
        listedAtStations += static_cast<int>(summary.notVerified.size());
        leftOutAtStations += summary.notVerifiedLeftOut;
        for (const auto& record : summary.notVerified) EXPECT_EQ(record.host, host);
    }
    EXPECT_EQ(listedAtStations, 12);
    EXPECT_EQ(leftOutAtStations, 28);
}

// A batch goes in as one statement of arrays: whatever a serial or a line
// holds (quotes, backslashes, braces, commas, a text that reads NULL) comes
// back as it went.
TEST_F(LineTotalsTest, ABatchStoresEveryTextAsItIs) {
    const std::vector<std::string> serials{R"(a"b\c{d},e)", "NULL", "", "{}", "\u00e9t\u00e9 \"quoted\"", "Kamera S\u00fcd",
                                           std::string(2000, '\\')};
    std::vector<line::LineRecord> records;
    for (std::size_t i = 0; i < serials.size(); ++i) {
        station::UnitRecord record;
        // The records share one run, so only their sequence number, 1 to 7, tells them apart.
        record.run = station::MakeRunId(*station::ParseUtc("2026-12-16T08:00:00.000Z"), "east", 9);
        record.host = "east";
        record.slot = "1-1";
        record.serial = serials[i];
        record.start = "2026-12-16T08:00:10.000Z";
        // An end that cannot be parsed must not make the batch fail: the record is stored with a
        // NULL in ended, while its line keeps the text.
        record.end = "not a time";
        records.push_back({static_cast<std::int64_t>(i + 1), station::ToJsonLine(record), record});
    }
    ASSERT_TRUE(line::StoreRecords(*db_, records));
    ASSERT_TRUE(line::StoreRecords(*db_, records));  // again: each is stored once
    Result<line::PgRows> rows = db_->Query("SELECT serial, line, ended IS NULL FROM kestrane_records ORDER BY seq");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), serials.size());
    for (std::size_t i = 0; i < serials.size(); ++i) {
        // Comparing with a filled optional tells an empty text from a NULL, which matters for the
        // serials "" and "NULL". Rows come back by seq, so row i belongs to serials[i].
        EXPECT_EQ(rows->rows[i][0], std::optional<std::string>(serials[i])) << i;
        EXPECT_EQ(rows->rows[i][1], std::optional<std::string>(records[i].line)) << i;
        // PostgreSQL writes a true boolean as "t" in its text format.
        EXPECT_EQ(rows->rows[i][2], std::optional<std::string>("t")) << i;
    }
}

// The shift's figures come from the hourly counts and the records of the
// hour the shift began in: a unit counts when it ended inside the shift,
// whichever hour it fell in and whoever inserted it.
TEST_F(LineTotalsTest, TheShiftsFiguresCountEveryUnitThatEndedInIt) {
    ASSERT_TRUE(db_->Run("INSERT INTO kestrane_runs (run, host) VALUES ('r', 'east')"));
    // One unit a minute going back ten hours, so the oldest two hours lie outside the eight-hour
    // shift and must not be counted. Every third unit fails at "verify", the others are verified.
    ASSERT_TRUE(db_->Run(
        "INSERT INTO kestrane_records (run, seq, line, serial, host, slot, outcome, failed_step, ended) "
        "SELECT 'r', m, '{}', 'S' || m, 'east', '1-1', CASE WHEN m % 3 = 0 THEN 'failed' ELSE 'verified' END, "
        "CASE WHEN m % 3 = 0 THEN 'verify' END, now() - make_interval(mins => m) FROM generate_series(1, 600) AS m"));
    // And some in a second statement, into hours the first already counted.
    ASSERT_TRUE(db_->Run(
        "INSERT INTO kestrane_records (run, seq, line, serial, host, slot, outcome, ended) "
        "SELECT 'r', 1000 + m, '{}', 'T' || m, 'east', '1-2', 'unplugged', now() - make_interval(mins => m, secs => 30) "
        "FROM generate_series(1, 600, 7) AS m"));
    Result<line::LineSnapshot> snapshot = line::ReadLineSnapshot(*db_, 8);
    ASSERT_TRUE(snapshot) << snapshot.Failure().message;
    // The expected figures are counted straight from the records. This query has its own now(),
    // but units lie at whole or half minutes, so a short delay between the two readings moves none
    // across the edge of the shift or of the last hour. The last figure takes verified units
    // alone.
    Result<line::PgRows> expected = db_->Query(
        "SELECT count(*) FILTER (WHERE outcome = 'verified'), count(*) FILTER (WHERE outcome = 'failed'), "
        "count(*) FILTER (WHERE outcome = 'unplugged'), count(*), "
        "count(*) FILTER (WHERE outcome = 'verified' AND ended >= now() - interval '1 hour') "
        "FROM kestrane_records WHERE ended >= now() - interval '8 hours'");
    ASSERT_TRUE(expected);
    const auto& row = expected->rows.at(0);
    EXPECT_EQ(snapshot->line.verified, line::WholeNumberCell(row[0]));
    EXPECT_EQ(snapshot->line.failed, line::WholeNumberCell(row[1]));
    EXPECT_EQ(snapshot->line.unplugged, line::WholeNumberCell(row[2]));
    EXPECT_EQ(snapshot->line.units, line::WholeNumberCell(row[3]));
    EXPECT_EQ(snapshot->line.lastHour, line::WholeNumberCell(row[4]));
    // "verify" is the one step any failure here names, so its count has to equal all failures of
    // the shift.
    ASSERT_EQ(snapshot->failedBySteps.size(), 1u);
    EXPECT_EQ(snapshot->failedBySteps[0].count, snapshot->line.failed);
    // Guards against both sides agreeing on nothing: about 480 units of the first insert and 69 of
    // the second fall inside the shift.
    EXPECT_GT(snapshot->line.units, 400);
}

// A line's database made by the kestrane before this one (schema 1) keeps
// every record through `records-db init`, and gains what /state reads from.
TEST_F(LineTotalsTest, AnUpgradeFromTheFirstSchemaKeepsEveryRecord) {
    // The new database is created over a separate connection to the server, since a connection
    // belongs to one database and cannot switch to another.
    std::unique_ptr<line::PgConnection> admin = Connect(server_->Conninfo());
    ASSERT_TRUE(admin->Run("CREATE DATABASE " + database_ + "_old"));
    // Appending to the connection string relies on it ending with the database name. From here
    // StoreRun writes to the old-schema database.
    db_ = Connect(Conninfo() + "_old");
    Result<line::SchemaChange> old = line::InitSchema(*db_, 1);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->to, 1);
    StoreRun("east", "2026-12-16T08:00:00.000Z", 30, 1, {UnitOutcome::Verified, UnitOutcome::Failed});
    // Counted before the upgrade, so the same query afterwards shows whether any record was lost
    // or changed.
    Result<line::CountedLine> before = line::CountLine(*db_, {});
    ASSERT_TRUE(before);
    // Schema 1 can still store and count records, yet the check must refuse it until the upgrade
    // has run.
    EXPECT_FALSE(line::CheckSchema(*db_));
    Result<line::SchemaChange> upgraded = line::InitSchema(*db_);
    ASSERT_TRUE(upgraded) << upgraded.Failure().message;
    EXPECT_EQ(upgraded->from, 1);
    EXPECT_EQ(upgraded->to, line::KnownSchemaVersion());
    EXPECT_TRUE(line::CheckSchema(*db_));
    Result<line::CountedLine> after = line::CountLine(*db_, {});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->totals.line.units, 30);
    ExpectSameSummary(after->totals.line, before->totals.line, "after the upgrade");
    Result<line::PgRows> indexes = db_->Query(
        "SELECT count(*) FROM pg_indexes WHERE tablename = 'kestrane_records' AND indexname LIKE "
        "'kestrane_records_ended_%'");
    ASSERT_TRUE(indexes);
    EXPECT_EQ(indexes->rows.at(0).at(0), std::optional<std::string>("2"));
}

}  // namespace
}  // namespace kestrane::testing
