/*
 * Runs the `records` command on a small record file and checks its report as text and as JSON. The
 * fixture writes the same three lines before each test: a verified unit, a failed one, and a line
 * cut off in the middle. The last test instead names paths that cannot be read as a file and
 * expects exit status 2.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"

namespace kestrane::testing {
namespace {

using ::testing::HasSubstr;

// Two records of one half-hour run and a third cut short by a crash.
constexpr const char* kRecords =
    R"({"run":"2026-12-16T08:00:00.000Z","start":"2026-12-16T08:00:05.000Z","end":"2026-12-16T08:10:00.000Z","host":"h","slot":"1-1","serial":"SN1","product":"p","programmed_again":false,"img":null,"bit":null,"parameters":null,"steps":[],"outcome":"verified"})"
    "\n"
    R"({"run":"2026-12-16T08:00:00.000Z","start":"2026-12-16T08:10:05.000Z","end":"2026-12-16T08:30:00.000Z","host":"h","slot":"1-2.4","serial":"SN2","product":"p","programmed_again":true,"img":null,"bit":null,"parameters":null,"steps":[{"step":"download","result":"failed","ms":20,"error":"Write data 512 error"}],"outcome":"failed","failed_step":"download","error":"Write data 512 error"})"
    "\n"
    R"({"run":"2026-12-16T08:00:00.000Z","start":"2026-12-16T08:3)";

class RecordsCommand : public ::testing::Test {
protected:
    ScratchFolder folder;
    void SetUp() override { WriteBytes(folder / "records.jsonl", kRecords); }
};

TEST_F(RecordsCommand, PrintsTotalsRateAndTheUnitsNotVerified) {
    const CliRun run = RunCli({"records", "records.jsonl"}, folder.Path());
    // A failed unit and a damaged line are findings of the report, not failures of the command, so
    // the status stays 0.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The rate counts verified units: 1 in the half hour from 08:00 to 08:30 gives 2.0, where
    // counting both units would give 4.0.
    EXPECT_EQ(run.out,
              "records.jsonl: 2 units, 2026-12-16T08:00:05.000Z to 2026-12-16T08:30:00.000Z\n"
              "verified: 1\n"
              "failed: 1 (download: 1)\n"
              "unplugged: 0\n"
              "interrupted: 0\n"
              "programmed again: 1\n"
              "units per hour: 2.0\n"
              "not verified:\n"
              "  2026-12-16T08:10:05.000Z  slot 1-2.4  serial SN2  failed at download: Write data 512 error\n"
              "line 3 skipped: not valid JSON (a line cut short?)\n");
}

TEST_F(RecordsCommand, JsonCarriesTheSameFigures) {
    const CliRun run = RunCli({"--json", "records", "records.jsonl"}, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["units"], 2);
    EXPECT_EQ(document["verified"], 1);
    EXPECT_EQ(document["failed_by_step"]["download"], 1);
    // Exact equality pins the start of the span to the "run" time. Measured from the first unit's
    // start, five seconds later, the rate would be about 2.006.
    EXPECT_DOUBLE_EQ(document["units_per_hour"].get<double>(), 2.0);
    EXPECT_EQ(document["not_verified"][0]["serial"], "SN2");
    // Lines are counted from 1, so the cut one is number 3.
    EXPECT_EQ(document["skipped_lines"][0]["line"], 3);
}

TEST_F(RecordsCommand, AFileThatCannotBeReadIsAUsageError) {
    const CliRun missing = RunCli({"records", "none.jsonl"}, folder.Path());
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_THAT(missing.err, HasSubstr("none.jsonl"));
    // A folder exists but holds no records, and it gets the same status as a missing file.
    EXPECT_EQ(RunCli({"records", "."}, folder.Path()).exitCode, 2);
}

}  // namespace
}  // namespace kestrane::testing
