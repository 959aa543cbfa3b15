/*
 * Runs the CLI's `station` command on simulated units and judges it from outside, by its exit
 * status, its output, the JSON record file and the exchange trace. The fixture lays out a firmware
 * set, an .img, a .bit and an .ini with the same stem, and each test runs the CLI in that folder
 * and parses what it left there. Tests that need a preloaded library, a file size limit or signals
 * start the program themselves through a shell or fork, which ties the code to POSIX. Exit status
 * 0 stands for all units verified, 1 for a run that went wrong, 2 for input refused beforehand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_runner.h"
#include "bootload/boot_image_builder.h"

namespace kestrane::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// The newline that ends the text adds no empty last element: "a\nb\n" gives two lines and an empty
// text none. A last line without a newline still counts.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// `parse` throws on a blank or half-written line, which fails the calling test, so reading the
// file also checks that each line is a whole JSON document.
std::vector<nlohmann::json> RecordLines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : Lines(ReadBytes(path))) records.push_back(nlohmann::json::parse(line));
    return records;
}

class StationCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The sizes 3000 and 5000 come back in the record checks below. The .img has to come from
        // the image builder, since a plain pattern of the same length is refused by the image
        // check.
        WriteBytes(folder / "line.img", testing::FirmwareImageOfSize(3000, 'a'));
        WriteBytes(folder / "line.bit", Pattern(5000, 'b'));
        // EveryRecordHoldsTheDigestOfTheParameterFilesBytes pins the SHA-256 of exactly these
        // bytes. Any edit here, even to a line ending, needs a new digest there.
        WriteBytes(folder / "line.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Line camera\n");
    }
    // Runs in one test share the folder, so a later run can read the records an earlier one left.
    // Without `--record` they go to kestrane-records.jsonl.
    CliRun Run(std::vector<std::string> arguments) { return RunCli(arguments, folder.Path()); }
    ScratchFolder folder;
};

TEST_F(StationCommand, OnceWorksEveryUnitAndRecordsEachOnItsOwnLine) {
    // Two units come from `--simulate` and a third is plugged in at 1-5 during the run, so 2 + 1 =
    // 3 is the count both in the summary and in the record file.
    const CliRun run = Run({"--simulate", "2", "--sim-plug", "20:unit=LATE@1-5", "station", "line.img", "--once"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, AllOf(HasSubstr("2-1: arrived: unit SIM00"), HasSubstr("1-5: step: download"),
                               HasSubstr("1-5: ended: verified"),
                               HasSubstr("station: verified 3, failed 0, unplugged 0, interrupted 0, working 0")));
    const auto records = RecordLines(folder / "kestrane-records.jsonl");
    ASSERT_EQ(records.size(), 3u);
    // Checks only what the three records have in common, so it does not matter which unit finished
    // first.
    for (const auto& record : records) {
        EXPECT_EQ(record["outcome"], "verified");
        EXPECT_EQ(record["img"]["name"], "line.img");
        EXPECT_EQ(record["img"]["size"], 3000);
        EXPECT_EQ(record["bit"]["size"], 5000);
        EXPECT_EQ(record["parameters"]["name"], "line.ini");
    }
    // The record file is what `records` reads.
    const CliRun summary = Run({"records", "kestrane-records.jsonl"});
    EXPECT_EQ(summary.exitCode, 0);
    EXPECT_THAT(summary.out, HasSubstr("verified: 3"));
}

TEST_F(StationCommand, NoImageCheckSendsAnImgThatIsNoFx3ImageAllTheSame) {
    // The set is complete, so the content of the .img is the only thing left to refuse.
    WriteBytes(folder / "raw.img", Pattern(3000, 'a'));
    WriteBytes(folder / "raw.bit", Pattern(5000, 'b'));
    WriteBytes(folder / "raw.ini", "[Parameters]\nPhone Volumn=64\n");
    // This run shows that the image is refused by default; without it the success below would not
    // prove that the flag did anything.
    EXPECT_EQ(Run({"--simulate", "1", "station", "raw.img", "--once"}).exitCode, 2);
    const CliRun sent = Run({"--simulate", "1", "station", "raw.img", "--once", "--no-image-check"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_THAT(sent.out, HasSubstr("ended: verified"));
}

// The block's digest changes with its write stamp; the file's lets a line
// compare the parameter files of runs and stations.
TEST_F(StationCommand, EveryRecordHoldsTheDigestOfTheParameterFilesBytes) {
    // Two runs of two units give four records in two files, and all four must carry the same
    // digest.
    for (const char* record : {"first.jsonl", "second.jsonl"}) {
        ASSERT_EQ(Run({"--simulate", "2", "station", "line.img", "--once", "--record", record}).exitCode, 0);
    }
    for (const char* record : {"first.jsonl", "second.jsonl"}) {
        for (const auto& line : RecordLines(folder / record)) {
            EXPECT_EQ(line["parameters"]["file_sha256"],
                      "c74aac2e381dc9e19689877a9e105e87033c490d7c84c90adce5c8612facafbc");
        }
    }
}

TEST_F(StationCommand, JsonIsOneObjectPerEventEndingInTheSummary) {
    // Names the set by its .bit, where other tests use the .img: either file leads to the whole
    // set. The injected write fault makes the only unit fail in its download.
    const CliRun run = Run({"--json", "--simulate", "1", "--sim-fault", "write-fail:3", "station", "line.bit", "--once",
                            "--record", "out.jsonl"});
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = Lines(run.out);
    ASSERT_GE(lines.size(), 3u);
    std::vector<std::string> events;
    // `parse` throws on a line that is not JSON and `value` on one that is not an object, so this
    // loop is itself the check of one object a line. An object without an `event` key is listed as
    // "document".
    for (const std::string& line : lines) events.push_back(nlohmann::json::parse(line).value("event", "document"));
    EXPECT_EQ(events.front(), "arrived");
    EXPECT_THAT(events, ::testing::Contains("ended"));
    const auto document = nlohmann::json::parse(lines.back());
    EXPECT_EQ(document["ok"], false);
    EXPECT_EQ(document["worked"], 1);
    EXPECT_EQ(document["verified"], 0);
    // `at(0)` throws when there is no record, so an empty file fails the test instead of being
    // read past its end.
    EXPECT_EQ(RecordLines(folder / "out.jsonl").at(0)["failed_step"], "download");
}

TEST_F(StationCommand, UnusableInputIsRefusedBeforeAnyUnitIsTouched) {
    // A folder under the name given to `--record`, so the path exists but cannot be opened as a
    // file.
    std::filesystem::create_directory(folder / "records");
    WriteBytes(folder / "bad-boot.img", "not a boot image");
    // The last three are simulation options that cannot be carried out: "soon" stands where a
    // number belongs, 2-1 is already the place of the first simulated unit, and nothing is plugged
    // in at 1-7 to be pulled out.
    const std::vector<std::vector<std::string>> cases = {
        {"--simulate", "1", "station", "none.img", "--once"},
        {"--simulate", "1", "station", "line.img", "--once", "--record", "records"},
        {"--simulate", "1", "station", "line.img", "--once", "--boot-image", "bad-boot.img"},
        {"--simulate", "1", "station", "line.img", "--once", "--params", "line.img"},
        {"--simulate", "1", "--sim-plug", "soon:unit", "station", "line.img", "--once"},
        {"--simulate", "1", "--sim-plug", "20:unit@2-1", "station", "line.img", "--once"},
        {"--simulate", "1", "--sim-unplug", "20@1-7", "station", "line.img", "--once"},
    };
    for (const auto& arguments : cases) {
        const CliRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments[4] << run.err;
        EXPECT_FALSE(run.err.empty());
    }
    // The first case names no other record file, so this also shows that the default one is not
    // created before the input has been checked.
    EXPECT_FALSE(std::filesystem::exists(folder / "kestrane-records.jsonl"));
}

// The disk fails to flush the first record: the station takes no more
// boards, and its summary names the ones it never took.
TEST_F(StationCommand, WhenRecordsCannotBeWrittenTheSummaryNamesTheBoardsNeverTaken) {
    // AddressSanitizer refuses to start when another library is loaded ahead of it, as LD_PRELOAD
    // does here. That check is switched off for the child, and options already set in the
    // environment are kept in front. `getenv` gives null when there are none.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string command =
        "cd " + ShellQuote(folder.Path().string()) + " && env LD_PRELOAD=" + ShellQuote(KESTRANE_FAILING_FSYNC_PATH) +
        " KESTRANE_FAIL_FSYNC_OF=/kestrane-records.jsonl KESTRANE_FAIL_FSYNC_AT=1 ASAN_OPTIONS=" +
        ShellQuote(std::string(asan ? asan : "") + ":verify_asan_link_order=0") + " " + ShellQuote(KESTRANE_CLI_PATH);
    // With one job a single unit is in progress when its record fails. Of the three units that
    // leaves 3 - 1 = 2 never taken, 2-2 and 2-3, as the summary must say.
    for (const char* argument : {"--simulate", "3", "station", "line.img", "--once", "--jobs", "1"}) {
        command += " " + ShellQuote(argument);
    }
    command += " >" + ShellQuote((folder / "out.txt").string()) + " 2>/dev/null";
    const int status = std::system(command.c_str());
    const std::string out = ReadBytes(folder / "out.txt");
    // `std::system` returns a wait status, not an exit code; WEXITSTATUS means something only once
    // WIFEXITED holds.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_THAT(out, HasSubstr(", not taken 2 (never worked: 2-2 SIM01, 2-3 SIM02)"));
}

// The real program under real signals: the first SIGINT lets the unit in
// progress finish, the second interrupts it. The .bit is large enough that
// its download takes seconds with the default pauses, so it is still running
// when the signals come.
TEST_F(StationCommand, TwoStageStopBySignals) {
    WriteBytes(folder / "line.bit", Pattern(1024 * 1024, 'c'));
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        // The child leaves by `_exit`, so it neither runs the test program's exit handlers nor
        // flushes its copied output buffers a second time. 99 and 98 tell a failed chdir from a
        // failed exec, and neither is a status expected of the station.
        if (::chdir(folder.Path().c_str()) != 0) ::_exit(99);
        ::execl(KESTRANE_CLI_PATH, "kestrane", "--simulate", "1", "--realistic-timing", "station", "line.img",
                static_cast<char*>(nullptr));
        ::_exit(98);
    }
    ::close(output[1]);
    // The parent has just closed its own copy of the write end. Otherwise the pipe would never
    // reach end of file and the loop below would hang after the child had gone.
    FILE* lines = ::fdopen(output[0], "r");
    std::string seen;
    char buffer[512];
    bool signalled = false;
    while (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
        seen += buffer;
        // Searches all output so far, since a line longer than the buffer arrives in pieces. The
        // two stages are one SIGINT and one SIGTERM: a second SIGINT sent while the first was
        // still pending would merge with it. There is no `--once` here, so it is the signals that
        // end the run.
        if (!signalled && seen.find("step: download") != std::string::npos) {
            ::kill(child, SIGINT);
            ::kill(child, SIGTERM);
            // The text searched for stays in `seen`, so without this flag each later line would
            // send both signals again.
            signalled = true;
        }
    }
    std::fclose(lines);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 1) << seen;
    EXPECT_THAT(seen, HasSubstr("2-1: ended: interrupted during download"));
    const auto records = RecordLines(folder / "kestrane-records.jsonl");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["outcome"], "interrupted");
}

// Each input the station cannot use ends the run before anything is sent:
// the trace of every exchange with the units stays empty.
TEST_F(StationCommand, EveryUnusableInputEndsWithExitTwoAndNoExchangeWithAnyUnit) {
    std::filesystem::create_directory(folder / "records");
    // A folder named like an image: the path exists, but reading it as a file fails.
    std::filesystem::create_directory(folder / "boot-folder.img");
    WriteBytes(folder / "bad-boot.img", "not a boot image");
    // The usual parameters plus one value out of range, so only that value can be the cause.
    WriteBytes(folder / "loud.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Line camera\nAudio Volumn=9\n");
    WriteBytes(folder / "quiet.ini", "[Parameters]\nPhone Volumn=0\n");
    // Each stem gets a full, good set except for the file its name says is missing. The three
    // writes after the loop then replace one good file each, so they have to stay below it.
    for (const char* name : {"no-bit", "no-img", "no-ini", "empty-img", "raw-img", "nameless"}) {
        const std::string base = folder.Path().string() + "/" + name;
        if (std::string(name) != "no-img") WriteBytes(base + ".img", testing::FirmwareImageOfSize(3000, 'a'));
        if (std::string(name) != "no-bit") WriteBytes(base + ".bit", Pattern(5000, 'b'));
        if (std::string(name) != "no-ini")
            WriteBytes(base + ".ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Line camera\n");
    }
    WriteBytes(folder / "empty-img.img", "");
    WriteBytes(folder / "raw-img.img", Pattern(3000, 'a'));
    WriteBytes(folder / "nameless.ini", "[Other]\nDevice #1=Line camera\n");
    struct Case {
        std::string what;
        std::vector<std::string> station;
    };
    // Each set is named by a file that does exist, such as no-img.bit for the set without its
    // .img, so the refusal must come from looking at the rest of the set. The status rule asks for
    // word 2, while the records hold only word0 and word1.
    const std::vector<Case> cases = {
        {"a parameter value out of range", {"line.img", "--params", "loud.ini"}},
        {"a set without its .bit", {"no-bit.img"}},
        {"a set without its .img", {"no-img.bit"}},
        {"a set without its .ini", {"no-ini.img"}},
        {"an empty .img", {"empty-img.bit"}},
        {"an .img that is no FX3 image", {"raw-img.bit"}},
        {"a parameter file without [Parameters]", {"nameless.bit"}},
        {"a phone volume below its range", {"line.img", "--params", "quiet.ini"}},
        {"a boot image that would not load", {"line.img", "--boot-image", "bad-boot.img"}},
        {"a boot image that cannot be read", {"line.img", "--boot-image", "boot-folder.img"}},
        {"a record path that cannot be written", {"line.img", "--record", "records"}},
        {"a status rule that makes no sense", {"line.img", "--expect-status", "2:0x1=0"}},
    };
    for (const Case& c : cases) {
        // A trace left by the case before would be blamed on this one.
        std::filesystem::remove(folder / "trace.jsonl");
        // One unit starts in boot mode, so the cases with a bad boot image have a unit it could
        // have been sent to.
        std::vector<std::string> arguments = {"--simulate", "2",           "--simulate-boot", "1",
                                              "--trace",    "trace.jsonl", "station"};
        arguments.insert(arguments.end(), c.station.begin(), c.station.end());
        arguments.push_back("--once");
        const CliRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 2) << c.what << ": " << run.out << run.err;
        EXPECT_FALSE(run.err.empty()) << c.what;
        // No trace file and an empty one both mean that nothing was exchanged.
        const std::string trace =
            std::filesystem::exists(folder / "trace.jsonl") ? ReadBytes(folder / "trace.jsonl") : std::string();
        EXPECT_EQ(trace, "") << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "kestrane-records.jsonl"));
}

TEST_F(StationCommand, WithoutABootImageBootModeBoardsAreRefusedAndSaidSoAtStart) {
    // One ordinary unit and one in boot mode: two records are expected, and the refused unit alone
    // is enough for exit status 1.
    const CliRun run = Run({"--simulate", "1", "--simulate-boot", "1", "station", "line.img", "--once"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("boards in boot mode will be refused"));
    const auto records = RecordLines(folder / "kestrane-records.jsonl");
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        // The boot-mode unit sits at 1-1; the ordinary unit's record is passed over.
        if (record["slot"] != "1-1") continue;
        EXPECT_EQ(record["failed_step"], "boot");
        EXPECT_THAT(record["error"].get<std::string>(), HasSubstr("refused: no boot image"));
    }
}

// Status words are recorded always, and fail a unit only by a rule given.
TEST_F(StationCommand, StatusWordsAreJudgedOnlyByTheRulesGiven) {
    struct Case {
        std::vector<std::string> rules;
        std::string outcome;
    };
    // Fresh from its reset, the simulated unit has executed one command (Read
    // Status itself) and seen no protocol violation.
    const std::vector<Case> cases = {
        {{}, "verified"},
        {{"--expect-status", "1:0x2=0"}, "verified"},
        {{"--expect-status", "1:0x2=0", "--expect-status", "0:0xffffffff=1"}, "verified"},
        {{"--expect-status", "0:0xFFFFFFFF=7"}, "failed"},
        {{"--expect-status", "1:2=2"}, "failed"},
    };
    for (const Case& c : cases) {
        // Starting without a record file means the single record found below can only be from this
        // run.
        std::filesystem::remove(folder / "out.jsonl");
        std::vector<std::string> arguments = {"--simulate", "1",        "station",  "line.img",
                                              "--once",     "--record", "out.jsonl"};
        arguments.insert(arguments.end(), c.rules.begin(), c.rules.end());
        const CliRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, c.outcome == "verified" ? 0 : 1) << run.err;
        const auto records = RecordLines(folder / "out.jsonl");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["outcome"], c.outcome) << records[0].dump();
        // Both words are expected in every case, whether or not a rule looked at them.
        EXPECT_EQ(records[0]["status"]["word0"], "0x00000001");
        EXPECT_EQ(records[0]["status"]["word1"], "0x00000000");
        if (c.outcome == "failed") {
            EXPECT_EQ(records[0]["failed_step"], "status");
        }
    }
}

// The record file stops taking lines (here: the size the process may write
// is used up): the units in progress finish, their records go to standard
// error, no more boards are taken, and the run fails.
TEST_F(StationCommand, ARecordFileThatCannotBeWrittenStopsTheStationTakingBoards) {
    // Past the limit a write raises SIGXFSZ, which would kill the program; ignored, the write
    // fails with an error the station can report. The ignored signal and the limit both survive
    // `exec`. The limit counts for each file the process writes, out.txt and err.txt included, so
    // much longer output would run into it too.
    const std::string command = "cd " + ShellQuote(folder.Path().string()) +
                                " && trap '' XFSZ && ulimit -f 3 && exec " + ShellQuote(KESTRANE_CLI_PATH) +
                                " --simulate 3 --sim-plug 30000:unit=LATE@1-9 station line.img --once --jobs 1"
                                " >out.txt 2>err.txt </dev/null";
    // Quoted a second time as a whole, because the shell of `std::system` must hand it to the
    // inner `sh -c` as one argument.
    const int status = std::system(("sh -c " + ShellQuote(command)).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = ReadBytes(folder / "err.txt");
    std::vector<nlohmann::json> kept;
    for (const std::string& line : Lines(err)) {
        const std::string prefix = "record not written: ";
        // `rfind` with position 0 can match only at the start of the line, so this is a prefix
        // test. What follows the prefix is the complete record as JSON.
        if (line.rfind(prefix, 0) == 0) kept.push_back(nlohmann::json::parse(line.substr(prefix.size())));
    }
    ASSERT_EQ(kept.size(), 1u) << err;
    EXPECT_EQ(kept[0]["outcome"], "verified");
    // One unit per job: none is taken after the record that failed.
    const std::string out = ReadBytes(folder / "out.txt");
    EXPECT_THAT(out, HasSubstr("record-error: cannot write to the record file"));
    EXPECT_THAT(out, HasSubstr("no more units are taken"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("2-3: step")));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("1-9: step")));
}

}  // namespace
}  // namespace kestrane::testing
