#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_runner.h"

namespace kestrane::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<nlohmann::json> RecordLines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : Lines(ReadBytes(path))) records.push_back(nlohmann::json::parse(line));
    return records;
}

class StationCommand : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(folder / "line.img", Pattern(3000, 'a'));
        WriteBytes(folder / "line.bit", Pattern(5000, 'b'));
        WriteBytes(folder / "line.ini", "[Parameters]\nDevice #1=Line camera\n");
    }
    CliRun Run(std::vector<std::string> arguments) { return RunCli(arguments, folder.Path()); }
    ScratchFolder folder;
};

TEST_F(StationCommand, OnceWorksEveryUnitAndRecordsEachOnItsOwnLine) {
    const CliRun run = Run({"--simulate", "2", "--sim-plug", "20:unit=LATE@1-5", "station", "line.img", "--once"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, AllOf(HasSubstr("2-1: arrived: unit SIM00"), HasSubstr("1-5: step: download"),
                               HasSubstr("1-5: ended: verified"),
                               HasSubstr("station: verified 3, failed 0, unplugged 0, interrupted 0, working 0")));
    const auto records = RecordLines(folder / "kestrane-records.jsonl");
    ASSERT_EQ(records.size(), 3u);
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

TEST_F(StationCommand, JsonIsOneObjectPerEventEndingInTheSummary) {
    const CliRun run = Run({"--json", "--simulate", "1", "--sim-fault", "write-fail:3", "station", "line.bit", "--once",
                            "--record", "out.jsonl"});
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = Lines(run.out);
    ASSERT_GE(lines.size(), 3u);
    std::vector<std::string> events;
    for (const std::string& line : lines) events.push_back(nlohmann::json::parse(line).value("event", "document"));
    EXPECT_EQ(events.front(), "arrived");
    EXPECT_THAT(events, ::testing::Contains("ended"));
    const auto document = nlohmann::json::parse(lines.back());
    EXPECT_EQ(document["ok"], false);
    EXPECT_EQ(document["worked"], 1);
    EXPECT_EQ(document["verified"], 0);
    EXPECT_EQ(RecordLines(folder / "out.jsonl").at(0)["failed_step"], "download");
}

TEST_F(StationCommand, UnusableInputIsRefusedBeforeAnyUnitIsTouched) {
    std::filesystem::create_directory(folder / "records");
    WriteBytes(folder / "bad-boot.img", "not a boot image");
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
    EXPECT_FALSE(std::filesystem::exists(folder / "kestrane-records.jsonl"));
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
        if (::chdir(folder.Path().c_str()) != 0) ::_exit(99);
        ::execl(KESTRANE_CLI_PATH, "kestrane", "--simulate", "1", "--realistic-timing", "station", "line.img",
                static_cast<char*>(nullptr));
        ::_exit(98);
    }
    ::close(output[1]);
    FILE* lines = ::fdopen(output[0], "r");
    std::string seen;
    char buffer[512];
    bool signalled = false;
    while (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
        seen += buffer;
        if (!signalled && seen.find("step: download") != std::string::npos) {
            ::kill(child, SIGINT);
            ::kill(child, SIGTERM);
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

}  // namespace
}  // namespace kestrane::testing
