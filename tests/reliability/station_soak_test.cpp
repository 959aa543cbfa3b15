// The station on a long run of boards plugged in and pulled out at random
// ports and moments, some with faults, each unit's drop after its reset
// lagging its answer, killed with SIGKILL part way and run again on the
// boards left: every board has exactly one record across the
// two runs, and every line of the record file is a record.
//
// KESTRANE_SOAK_SEED repeats a run; KESTRANE_SOAK_BOARDS makes it longer;
// KESTRANE_SOAK_REALISTIC=1 runs it on real time (scripts/soak).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "line_store/pg_connection.h"
#include "line_store/schema.h"
#include "station/record_file.h"
#include "support/killed_child.h"
#include "support/private_postgres.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"
#include "bootload/boot_image_builder.h"

namespace kestrane::station {
namespace {

constexpr int kPorts = 16;

struct Board {
    std::string serial;
    int port = 1;
    long long pluggedMs = 0;
    long long pulledMs = 0;
    std::string fault;  // KIND:N, or empty
};

unsigned SeedFromEnvironment() {
    if (const char* text = std::getenv("KESTRANE_SOAK_SEED"))
        return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    return std::random_device{}();
}

// KESTRANE_SOAK_REALISTIC=1: the units take real units' time, on real time.
bool RealisticFromEnvironment() {
    const char* text = std::getenv("KESTRANE_SOAK_REALISTIC");
    return text != nullptr && std::string_view(text) == "1";
}

int BoardsFromEnvironment() {
    if (const char* text = std::getenv("KESTRANE_SOAK_BOARDS")) return std::max(1, std::atoi(text));
    return 1000;
}

// Each port takes one board after another: each stays from a few
// milliseconds (pulled in the middle of its job) to long enough to be worked
// through, and the next goes in a moment after it was pulled. No two boards
// go in at the same millisecond, so the order they are plugged in, and with
// it the units' numbers, is the same in any run of a subset of them.
std::vector<Board> MakeBoards(std::mt19937& random, int count) {
    std::uniform_int_distribution<int> portOf(1, kPorts);
    std::uniform_int_distribution<int> stay(5, 4000);
    std::uniform_int_distribution<int> gap(1, 400);
    std::uniform_int_distribution<int> faulty(0, 9);
    std::uniform_int_distribution<int> report(1, 40);
    const std::vector<std::string> kinds = {"write-fail", "echo-fail", "echo-timeout", "unplug"};
    std::uniform_int_distribution<std::size_t> kindOf(0, kinds.size() - 1);
    std::vector<long long> freeAt(kPorts + 1, 0);
    std::set<long long> plugTimes;
    std::vector<Board> boards;
    for (int i = 0; i < count; ++i) {
        Board board;
        char serial[16];
        std::snprintf(serial, sizeof serial, "SN%05d", i);
        board.serial = serial;
        board.port = portOf(random);
        board.pluggedMs = freeAt[static_cast<std::size_t>(board.port)] + gap(random);
        while (!plugTimes.insert(board.pluggedMs).second) ++board.pluggedMs;
        board.pulledMs = board.pluggedMs + stay(random);
        freeAt[static_cast<std::size_t>(board.port)] = board.pulledMs;
        if (faulty(random) == 0) board.fault = kinds[kindOf(random)] + ":" + std::to_string(report(random));
        boards.push_back(board);
    }
    return boards;
}

// The command line for these boards, their times counted from the start of
// this run; the simulator numbers units in the order they are plugged in.
std::vector<std::string> StationArguments(std::vector<Board> boards) {
    std::sort(boards.begin(), boards.end(), [](const Board& a, const Board& b) { return a.pluggedMs < b.pluggedMs; });
    const long long start = boards.empty() ? 0 : boards.front().pluggedMs;
    std::vector<std::string> arguments = {KESTRANE_CLI_PATH, "--simulate", "0"};
    if (RealisticFromEnvironment()) arguments.push_back("--realistic-timing");
    int unit = 0;
    for (const Board& board : boards) {
        const long long at = board.pluggedMs - start;
        const std::string port = "4-" + std::to_string(board.port);
        arguments.push_back("--sim-plug");
        arguments.push_back(std::to_string(at) + ":unit=" + board.serial + "@" + port);
        arguments.push_back("--sim-unplug");
        arguments.push_back(std::to_string(at + board.pulledMs - board.pluggedMs) + "@" + port);
        if (!board.fault.empty()) {
            arguments.push_back("--sim-fault");
            arguments.push_back(board.fault + "@" + std::to_string(unit));
        }
        ++unit;
    }
    // Each unit's drop off the bus lags its answer to the reset, as on hardware.
    arguments.insert(arguments.end(), {"--sim-reset-drop-ms", "7"});
    for (const char* argument : {"station", "line.img", "--once", "--idle-exit", "5", "--jobs", "16"}) {
        arguments.push_back(argument);
    }
    return arguments;
}

// Runs the station in a child process; with `killAfterLines`, kills it with
// SIGKILL once it has printed that many lines.
int RunStation(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
               std::optional<int> killAfterLines) {
    int seen = 0;
    return testing::RunChildKilledAt(folder, arguments,
                                     [&](std::string_view) { return killAfterLines && ++seen == *killAfterLines; });
}

std::map<std::string, int> RecordsBySerial(const RecordFileContents& contents) {
    std::map<std::string, int> count;
    for (const UnitRecord& record : contents.records) ++count[record.serial];
    return count;
}

TEST(StationSoak, EveryBoardHasOneRecordAcrossAKillAndASecondRun) {
    const unsigned seed = SeedFromEnvironment();
    std::cout << "station soak seed " << seed << " (KESTRANE_SOAK_SEED=" << seed << " repeats it)\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "line.img", testing::FirmwareImageOfSize(3000, 1));
    testing::WriteBytes(folder / "line.bit", testing::Pattern(5000, 2));
    testing::WriteBytes(folder / "line.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Line camera\n");

    const std::vector<Board> boards = MakeBoards(random, BoardsFromEnvironment());
    // Each board prints a few lines (arrived, its steps, ended, left): the
    // kill comes somewhere in the first half of the run.
    std::uniform_int_distribution<int> killAt(1, static_cast<int>(boards.size()) * 2);
    const int killLine = killAt(random);
    const int first = RunStation(folder.Path(), StationArguments(boards), killLine);
    EXPECT_EQ(first, -SIGKILL) << "the first run ended before line " << killLine;

    // The second run gets every board the first left without a record, as
    // the line would plug them in again.
    const RecordFileContents afterKill = ReadRecordFile((folder / kDefaultRecordFile).string());
    ASSERT_EQ(afterKill.error, "");
    EXPECT_LE(afterKill.skipped.size(), 1u) << "more than the one line a kill can cut";
    const std::map<std::string, int> firstRecords = RecordsBySerial(afterKill);
    std::vector<Board> left;
    for (const Board& board : boards) {
        if (!firstRecords.contains(board.serial)) left.push_back(board);
    }
    ASSERT_FALSE(left.empty());
    const int second = RunStation(folder.Path(), StationArguments(left), std::nullopt);
    EXPECT_TRUE(second == 0 || second == 1) << second;

    const RecordFileContents contents = ReadRecordFile((folder / kDefaultRecordFile).string());
    EXPECT_EQ(contents.skipped.size(), afterKill.skipped.size()) << "the second run cut a line";
    const std::map<std::string, int> records = RecordsBySerial(contents);
    int missing = 0;
    int twice = 0;
    for (const Board& board : boards) {
        const auto found = records.find(board.serial);
        if (found == records.end()) {
            ++missing;
            ADD_FAILURE() << board.serial << " has no record: port 4-" << board.port << ", plugged " << board.pluggedMs
                          << " ms for " << board.pulledMs - board.pluggedMs << " ms, fault '" << board.fault << "'";
        } else if (found->second != 1) {
            ++twice;
            for (const UnitRecord& record : contents.records) {
                if (record.serial != board.serial) continue;
                ADD_FAILURE() << board.serial << " at " << record.slot << " plugged " << board.pluggedMs << " ms for "
                              << board.pulledMs - board.pluggedMs << " ms, fault '" << board.fault
                              << "': " << UnitOutcomeName(record.outcome) << " " << record.failedStep << record.reached
                              << " " << record.start << " " << record.end;
            }
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(contents.records.size(), boards.size()) << "a record names a board never plugged in";
    // Boards pulled out at random moments: the run saw every outcome a pull can give.
    std::map<UnitOutcome, int> outcomes;
    for (const UnitRecord& record : contents.records) ++outcomes[record.outcome];
    EXPECT_GT(outcomes[UnitOutcome::Verified], 0);
    EXPECT_GT(outcomes[UnitOutcome::Unplugged], 0);
}

// The line's database through everything a shift can do to it: the server
// stopped and started again in the middle of a run, a failed fsync of the
// record file, a kill -9 and a second run. Every board has exactly one
// record in the file and exactly one row in the database.
TEST(StationSoak, EveryBoardHasOneRowInTheLinesDatabaseThroughARestartAFailedFsyncAndAKill) {
    const unsigned seed = SeedFromEnvironment();
    std::cout << "station soak seed " << seed << " (KESTRANE_SOAK_SEED=" << seed << " repeats it)\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    ::setenv("PGPASSWORD", testing::PrivatePostgres::kPassword, 1);
    testing::PrivatePostgres server;
    ASSERT_EQ(server.Error(), "");
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string conninfo = server.Conninfo();
    {
        Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(conninfo);
        ASSERT_TRUE(db) << db.Failure().message;
        ASSERT_TRUE(line::InitSchema(**db));
    }
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "line.img", testing::FirmwareImageOfSize(3000, 1));
    testing::WriteBytes(folder / "line.bit", testing::Pattern(5000, 2));
    testing::WriteBytes(folder / "line.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Line camera\n");
    const auto withDatabase = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--record-db", conninfo, "--station-name", "soak"});
        return arguments;
    };

    // A few hundred boards. The first run loses the server early and gets
    // it back, and is killed; the second has one fsync of its record file
    // fail, which stops it; the third works the boards left.
    // CI's short form; scripts/soak gives KESTRANE_SOAK_BOARDS.
    const int count = std::getenv("KESTRANE_SOAK_BOARDS") != nullptr ? BoardsFromEnvironment() : 300;
    const std::vector<Board> boards = MakeBoards(random, count);
    const int lines = static_cast<int>(boards.size()) * 3;
    std::uniform_int_distribution<int> killAt(lines / 3, lines / 2);
    const int killLine = killAt(random);
    int seen = 0;
    bool stopped = false;
    bool lost = false;
    const int first = testing::RunChildKilledAt(folder.Path(), withDatabase(StationArguments(boards)),
                                                [&](std::string_view line) {
                                                    ++seen;
                                                    lost = lost || line.find("database-lost") != std::string_view::npos;
                                                    if (seen == lines / 12) stopped = server.Stop();
                                                    if (seen == lines / 6 && stopped) stopped = !server.Start();
                                                    return seen == killLine;
                                                });
    if (stopped) {
        ASSERT_TRUE(server.Start());
    }
    EXPECT_EQ(first, -SIGKILL) << "the first run ended before line " << killLine;
    EXPECT_TRUE(lost) << "the station did not notice the server go";
    const auto boardsLeft = [&] {
        const std::map<std::string, int> done = RecordsBySerial(ReadRecordFile((folder / kDefaultRecordFile).string()));
        std::vector<Board> left;
        for (const Board& board : boards) {
            if (!done.contains(board.serial)) left.push_back(board);
        }
        return left;
    };
    std::vector<Board> left = boardsLeft();
    ASSERT_FALSE(left.empty());
    std::uniform_int_distribution<int> fsyncAt(2, std::max(2, static_cast<int>(left.size()) / 2));
    ::setenv("LD_PRELOAD", KESTRANE_FAILING_FSYNC_PATH, 1);
    ::setenv("KESTRANE_FAIL_FSYNC_OF", kDefaultRecordFile, 1);
    ::setenv("KESTRANE_FAIL_FSYNC_AT", std::to_string(fsyncAt(random)).c_str(), 1);
    const int second = testing::RunChildKilledAt(folder.Path(), withDatabase(StationArguments(left)),
                                                 [](std::string_view) { return false; });
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("KESTRANE_FAIL_FSYNC_OF");
    ::unsetenv("KESTRANE_FAIL_FSYNC_AT");
    EXPECT_EQ(second, 1) << "the failed fsync did not fail the run";
    left = boardsLeft();
    if (!left.empty()) {
        const int third = testing::RunChildKilledAt(folder.Path(), withDatabase(StationArguments(left)),
                                                    [](std::string_view) { return false; });
        EXPECT_TRUE(third == 0 || third == 1) << third;
    }

    const std::map<std::string, int> inFile = RecordsBySerial(ReadRecordFile((folder / kDefaultRecordFile).string()));
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(conninfo);
    ASSERT_TRUE(db) << db.Failure().message;
    Result<line::PgRows> rows = (*db)->Query("SELECT serial, count(*) FROM kestrane_records GROUP BY serial");
    ASSERT_TRUE(rows);
    std::map<std::string, int> inDatabase;
    for (const auto& row : rows->rows) inDatabase[row[0].value_or("")] = std::stoi(row[1].value_or("0"));
    int wrong = 0;
    for (const Board& board : boards) {
        const int file = inFile.contains(board.serial) ? inFile.at(board.serial) : 0;
        const int database = inDatabase.contains(board.serial) ? inDatabase.at(board.serial) : 0;
        if (file != 1 || database != 1) {
            ++wrong;
            ADD_FAILURE() << board.serial << ": " << file << " records in the file, " << database
                          << " rows in the database (port 4-" << board.port << ", fault '" << board.fault << "')";
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(rows->rows.size(), boards.size()) << "a row names a board never plugged in";
}

}  // namespace
}  // namespace kestrane::station
