// Another program holding a unit is made here with fork and flock.
#ifndef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"
#include "support/lock_holder_process.h"
#include "bootload/boot_image_builder.h"

namespace kestrane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The kernel separates the arguments in /proc/self/cmdline with NUL bytes, so taking c_str() cuts
// the text after argv[0]. Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which
// keeps the whole name.
std::string ProgramOfThisTest() {
    const std::string argv0 = ReadBytes("/proc/self/cmdline").c_str();
    return argv0.substr(argv0.find_last_of('/') + 1);
}

class UnitInUseTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(folder / "set.img", image);
        WriteBytes(folder / "set.bit", std::string(3000, '\x5a'));
        WriteBytes(folder / "set.ini", "[Parameters]\r\nAudio Volumn=3\r\nPhone Volumn=100\r\n");
    }
    // The simulator options go before the command, and units is a relative folder, so the runs of
    // one test share the same unit state and lock files.
    CliRun Run(std::vector<std::string> arguments) {
        std::vector<std::string> all = {"--simulate", "1", "--sim-dir", "units"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunCli(all, folder.Path());
    }
    // The file exists only once a run has made the units folder, which is why tests that lock it
    // themselves start with a status run.
    std::string LockFile() const { return (folder / "units" / "unit-0.lock").string(); }

    ScratchFolder folder;
    const std::vector<std::uint8_t> image = testing::FirmwareImageOfSize(120000, 13);
};

// The first download is stopped halfway by its own trace: it writes into a
// FIFO that the test stops reading once the download has begun, so the
// second one certainly runs while the first holds the unit.
TEST_F(UnitInUseTest, OfTwoDownloadsOnOneUnitOneProgramsItAndTheOtherSendsNothing) {
    const auto fifo = folder / "first.trace";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The echo saves the exit code of the program itself, since pclose would report that of the
    // last shell command. The closing 1<> opens the FIFO for reading and writing, which does not
    // block on Linux. If the program ends before opening its trace, this still wakes the reader,
    // and the test fails instead of hanging.
    const std::string first = "cd " + ShellQuote(folder.Path().string()) + " && " + ShellQuote(KESTRANE_CLI_PATH) +
                              " --simulate 1 --sim-dir units --trace first.trace download set.img"
                              " >first.out 2>first.err; echo $? >first.exit; : 1<>first.trace";
    std::FILE* running = ::popen(first.c_str(), "r");
    ASSERT_NE(running, nullptr);
    // Opening a FIFO for reading blocks until some process opens it for writing.
    std::FILE* trace = std::fopen(fifo.c_str(), "r");
    ASSERT_NE(trace, nullptr);
    char line[4096];
    bool writing = false;
    // Reading stops at the first report written. From then on the pipe fills up and the first
    // program blocks in its trace output, still holding the unit. An end of file before that
    // leaves writing false.
    while (!writing && std::fgets(line, sizeof line, trace) != nullptr) {
        writing = std::string(line).find("\"op\":\"hid-write\"") != std::string::npos;
    }
    ASSERT_TRUE(writing) << ReadBytes(folder / "first.err");

    const CliRun second = Run({"--trace", "second.jsonl", "download", "set.img"});

    // Draining the FIFO lets the first download run to its end. It has to come before pclose,
    // which would otherwise wait for a process that is itself stuck on a full pipe.
    while (std::fgets(line, sizeof line, trace) != nullptr) {}
    std::fclose(trace);
    ::pclose(running);
    EXPECT_EQ(ReadBytes(folder / "first.exit"), "0\n") << ReadBytes(folder / "first.err");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_THAT(second.err, HasSubstr("error: sim:unit-00 is in use by kestrane (pid "));
    EXPECT_THAT(second.err, HasSubstr("--wait-for-unit"));
    // The refusal comes before the unit is touched, so the trace of the second run has no HID
    // operation at all.
    EXPECT_THAT(ReadBytes(folder / "second.jsonl"), Not(HasSubstr("hid-")));

    const CliRun status = Run({"status"});
    EXPECT_THAT(status.out, HasSubstr("status word 1: 0x00000000"));
    const std::string flash = ReadBytes(folder / "units" / "unit-0.flash");
    // The image lies at the start of the flash. Only its own length is compared, as the flash file
    // may go on after it.
    EXPECT_EQ(flash.substr(0, image.size()), std::string(image.begin(), image.end()));
    EXPECT_TRUE(nlohmann::json::parse(ReadBytes(folder / "units" / "unit-0.json"))["violations"].empty());
}

TEST_F(UnitInUseTest, RefusedAtOnceOrWaitedForWithWaitForUnit) {
    ASSERT_EQ(Run({"status"}).exitCode, 0);  // makes the state folder
    LockHolderProcess holder(LockFile());
    ASSERT_TRUE(holder.Held());
    // The holder is a fork of this test, so the message names the test's program and the holder's
    // process id.
    const std::string named =
        "sim:unit-00 is in use by " + ProgramOfThisTest() + " (pid " + std::to_string(holder.Pid()) + ")";

    const CliRun refused = Run({"reset"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr("error: " + named + "\n"));

    // With --json the error and the waiting line arrive in the document on standard output. The
    // hint is left out because the option it recommends was already given.
    const CliRun waitedInVain = Run({"--wait-for-unit", "0.2", "--json", "reset"});
    EXPECT_EQ(waitedInVain.exitCode, 1);
    const auto document = nlohmann::json::parse(waitedInVain.out);
    EXPECT_EQ(document["errors"], nlohmann::json::array({named}));
    EXPECT_THAT(document["log"].get<std::string>(), HasSubstr(named + ", waiting for it"));
    EXPECT_THAT(waitedInVain.err, Not(HasSubstr("hint: --wait-for-unit")));

    // The wait ends when the holder lets go: released once the waiting run says it waits.
    const std::string waiting = "cd " + ShellQuote(folder.Path().string()) + " && " + ShellQuote(KESTRANE_CLI_PATH) +
                                " --simulate 1 --sim-dir units --wait-for-unit 600 reset 2>&1";
    std::FILE* output = ::popen(waiting.c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::string text;
    char line[1024];
    // The text is tested before the next read. Once the waiting line is in, another fgets would
    // block, because the program prints nothing more while the holder keeps the lock.
    while (text.find("waiting for it") == std::string::npos && std::fgets(line, sizeof line, output) != nullptr) {
        text += line;
    }
    holder.Release();
    while (std::fgets(line, sizeof line, output) != nullptr) text += line;
    // The shell command is a chain of &&, so its status is that of the program.
    const int status = ::pclose(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_THAT(text, HasSubstr(named + ", waiting for it"));
}

TEST_F(UnitInUseTest, AKilledHolderDoesNotBlockTheNextRun) {
    ASSERT_EQ(Run({"status"}).exitCode, 0);
    LockHolderProcess holder(LockFile());
    ASSERT_TRUE(holder.Held());
    // The kernel drops a flock when the process that holds it dies, so the lock file needs no
    // cleaning up before the next run.
    holder.Kill();
    EXPECT_EQ(Run({"reset"}).exitCode, 0);
}

TEST_F(UnitInUseTest, ABatchRecordsAUnitInUseAsBusyAndProgramsTheOthers) {
    // The state folder must exist for three units before unit 1 can be locked from outside.
    ASSERT_EQ(RunCli({"--simulate", "3", "--sim-dir", "units", "status"}, folder.Path()).exitCode, 0);
    LockHolderProcess holder((folder / "units" / "unit-1.lock").string());
    ASSERT_TRUE(holder.Held());
    // One job takes the units in turn and three run them side by side. The holder stays alive
    // through both rounds.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const CliRun batch = RunCli(
            {"--simulate", "3", "--sim-dir", "units", "--json", "batch", "set.img", "--jobs", jobs}, folder.Path());
        EXPECT_EQ(batch.exitCode, 1);
        const auto units = nlohmann::json::parse(batch.out)["units"];
        ASSERT_EQ(units.size(), 3u);
        EXPECT_EQ(units[0]["ok"], true);
        EXPECT_EQ(units[1]["busy"], true);
        EXPECT_EQ(units[2]["ok"], true);
        EXPECT_THAT(batch.err, HasSubstr("sim:unit-01 is in use by "));
    }
}

}  // namespace
}  // namespace kestrane::testing

#endif
