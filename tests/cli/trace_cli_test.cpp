/*
 * Records runs of the CLI with `--trace` and feeds the traces back in two ways: `--sim-replay`
 * repeats a command against the recorded exchanges instead of simulated units, and `trace-show`
 * prints them as a table or as JSON lines. Recording and reading are separate runs in one scratch
 * folder, joined only by the trace file, so the recording comes first and its exit status is
 * asserted before the trace is used. Two parameterised suites go through the commands; the other
 * tests change the firmware, the command or the trace itself to check divergence, refusal,
 * escaping and unreadable lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_runner.h"
#include "bootload/boot_image_builder.h"

namespace kestrane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A boot image of one section of `words` data words at 0x40000000, entry there.
std::string OneSectionBootImage(std::uint32_t words) {
    std::string image = "CY\x1c\xb0";
    // Writes the low byte first, whatever the byte order of the host: 0x40000000 becomes 00 00 00
    // 40.
    auto put = [&image](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) image += static_cast<char>(value >> shift);
    };
    put(words);
    put(0x40000000);
    // Adds up the data words only, not the lengths or addresses, and wraps modulo 2^32 as unsigned
    // arithmetic does.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < words; ++i) {
        // The multiplier is odd, so no two words of the section are equal and a chunk put in the
        // wrong place would not match.
        put(i * 2654435761u);
        sum += i * 2654435761u;
    }
    // A length of zero where the next section would begin ends the list; the entry address and the
    // checksum follow it. For 1500 words the image is 4 + 8 + 6000 + 12 = 6024 bytes.
    put(0);
    put(0x40000000);
    put(sum);
    return image;
}

// Takes `first` by value and appends to that copy, so the lists held by the test parameters stay
// as they are.
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class TraceCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table checks further down look for these values: 7000 bytes for the .bit, and "Desk"
        // and -20 from the .ini.
        WriteBytes(folder / "set.img", testing::FirmwareImageText(5000, 0x11));
        WriteBytes(folder / "set.bit", std::string(7000, '\x22'));
        WriteBytes(folder / "set.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Desk\nBrightness=-20\n");
        WriteBytes(folder / "boot.img", OneSectionBootImage(1500));
    }
    CliRun Run(const std::vector<std::string>& arguments) { return RunCli(arguments, folder.Path()); }

    ScratchFolder folder;
};

// A run recorded on simulated units, replayed from its trace alone.
struct ReplayCase {
    // Also becomes the gtest name of the case, so it must be unique and hold only letters, digits
    // and underscores.
    std::string name;
    std::vector<std::string> simulation;  // how the recorded units behaved
    // Given unchanged to both runs. An option that must also apply in the replay, such as
    // `--echo-timeout-ms`, belongs here and not in `simulation`.
    std::vector<std::string> command;
    int exitCode;
};

class ReplayTest : public TraceCliTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayTest, GivesTheSameBoxesLogAndExitStatusAsTheRecordedRun) {
    const ReplayCase& c = GetParam();
    const CliRun recorded = Run(Joined(Joined(c.simulation, {"--trace", "bug.jsonl"}), c.command));
    // Stops here if the recording did not go as planned, since matching a wrong run would prove
    // nothing.
    ASSERT_EQ(recorded.exitCode, c.exitCode) << recorded.err;
    // The simulation options are left out: faults and the number of units have to come from the
    // trace.
    const CliRun replayed = Run(Joined({"--sim-replay", "bug.jsonl"}, c.command));
    EXPECT_EQ(replayed.exitCode, recorded.exitCode) << replayed.err;
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(replayed.err, recorded.err);
}

// Three of the runs fail when recorded and must fail the same way when replayed. The boot case has
// a fault too, but a retry gets past it, so its exit status is 0.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReplayTest,
    ::testing::Values(
        ReplayCase{"CleanDownload", {"--simulate", "1"}, {"download", "set.img"}, 0},
        ReplayCase{"EchoFailure", {"--simulate", "1", "--sim-fault", "echo-fail:30"}, {"download", "set.img"}, 1},
        ReplayCase{"EchoTimeOutMidFile",
                   {"--simulate", "1", "--sim-fault", "echo-timeout:30"},
                   {"--echo-timeout-ms", "600000", "download", "set.img"},
                   1},
        ReplayCase{"Unplug", {"--simulate", "1", "--sim-fault", "unplug:20"}, {"download", "set.img"}, 1},
        ReplayCase{"BootWithARetriedChunk",
                   {"--simulate-boot", "1", "--sim-fault", "readback-corrupt:1"},
                   {"boot", "--image", "boot.img"},
                   0},
        ReplayCase{"StatusWords", {"--simulate", "1"}, {"--json", "status"}, 0},
        ReplayCase{"ListShowsTheRecordedUnits", {"--simulate", "2"}, {"list"}, 0},
        ReplayCase{"Batch", {"--simulate", "3"}, {"batch", "set.img"}, 0}),
    [](const auto& test) { return test.param.name; });

TEST_F(TraceCliTest, ReplayStopsWithTheDiffWhereTheToolSendsSomethingElse) {
    ASSERT_EQ(Run({"--simulate", "1", "--trace", "bug.jsonl", "download", "set.img"}).exitCode, 0);
    // The same file with one byte changed in its third data block.
    // Its checksum no longer holds, so it goes down only past the image check.
    std::string changed = testing::FirmwareImageText(5000, 0x11);
    // Offset 2 * 512 + 3 = 1027 lies in the third block, bytes 1024 to 1535. Flipping one bit
    // guarantees a different byte, whatever the value was.
    changed[2 * 512 + 3] ^= 1;
    WriteBytes(folder / "set.img", changed);
    // The flag was not given when recording. It does not disturb the comparison: the exchanges
    // still match up to the changed block.
    const CliRun replayed = Run({"--sim-replay", "bug.jsonl", "download", "set.img", "--no-image-check"});
    EXPECT_EQ(replayed.exitCode, 1);
    EXPECT_THAT(replayed.err, HasSubstr("error: replay stopped at exchange 15 (unit sim:unit-00): the tool now sends "
                                        "something else\n  recorded: exchange 15, command eftWriteData seq 6 "
                                        "sub-code 2: data firmware block"));
    EXPECT_THAT(replayed.err, HasSubstr("\n  sent:     command eftWriteData seq 6 sub-code 2"));
    EXPECT_THAT(replayed.err, HasSubstr("first difference at report byte 8"));

    // The other way to diverge is a different command. With `--json` the same explanation is
    // expected inside the document on standard output.
    ASSERT_EQ(Run({"--simulate", "1", "--trace", "reset.jsonl", "reset"}).exitCode, 0);
    const CliRun other = Run({"--sim-replay", "reset.jsonl", "--json", "status"});
    EXPECT_EQ(other.exitCode, 1);
    const auto document = nlohmann::json::parse(other.out);
    EXPECT_THAT(document["replay_divergence"].get<std::string>(),
                HasSubstr("recorded: exchange 3, command eftReset 0xF0\n  sent:     command eftReadStatus 0xF0"));
}

TEST_F(TraceCliTest, ReplayRefusesWhatCannotBeReplayed) {
    WriteBytes(folder / "broken.jsonl",
               "{\"op\":\"hid-open\",\"device\":\"x\",\"access\":\"write\",\"ok\":true}\n"
               "{\"op\":\"hid-write\",\"device\":\"x\",\"data\":\"0f0\"}\n");
    const CliRun broken = Run({"--sim-replay", "broken.jsonl", "reset"});
    EXPECT_EQ(broken.exitCode, 2);
    EXPECT_THAT(broken.err, HasSubstr("line 2 cannot be replayed: \"data\" has an odd number of hex digits"));
    // Uses the broken trace again, yet the complaint must be about the options that clash and not
    // about its second line.
    const CliRun mixed = Run({"--sim-replay", "broken.jsonl", "--simulate", "1", "reset"});
    EXPECT_EQ(mixed.exitCode, 2);
    EXPECT_THAT(mixed.err, HasSubstr("--sim-replay stands alone"));
}

// A trace is a file from outside: what it says a unit called itself must not
// act on the terminal that shows it, in the list or in trace-show's table.
TEST_F(TraceCliTest, ReplayedUnitNamesReachTheTerminalEscaped) {
    ASSERT_EQ(Run({"--simulate", "1", "--trace", "list.jsonl", "list"}).exitCode, 0);
    std::istringstream lines(ReadBytes(folder / "list.jsonl"));
    std::string crafted;
    // Changes only fields the recorder wrote, so the rest of each line stays a genuine record.
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json record = nlohmann::json::parse(line);
        // The literal is split because a hex escape takes in all the hex digits after it: "\x9b2J"
        // would be read as one escape, 0x9b2. C2 9B is the UTF-8 form of U+009B, which terminals
        // may treat like ESC [.
        if (record.contains("product"))
            record["product"] =
                "\x1b[31mRED\xC2\x9b"
                "2J";
        if (record.contains("serial")) record["serial"] = "SN\xC2\x85X\x07\t1";
        // `dump` throws on invalid UTF-8, so the control characters above U+007F have to be
        // written as proper two-byte sequences.
        crafted += record.dump() + "\n";
    }
    WriteBytes(folder / "list.jsonl", crafted);
    const CliRun listed = Run({"--sim-replay", "list.jsonl", "list"});
    const CliRun shown = Run({"trace-show", "list.jsonl"});
    for (const CliRun* run : {&listed, &shown}) {
        EXPECT_EQ(run->exitCode, 0) << run->err;
        const std::string text = run->out + run->err;
        EXPECT_THAT(text, HasSubstr("\\x1b[31mRED\\xc2\\x9b2J"));
        EXPECT_THAT(text, HasSubstr("SN\\xc2\\x85X\\x07"));
        // Finding the escaped text is not enough, as a raw copy could stand beside it; none of
        // these bytes may appear in either stream.
        for (const char* raw : {"\x1b", "\xC2\x9b", "\xC2\x85", "\x07"}) EXPECT_THAT(text, Not(HasSubstr(raw)));
    }
    EXPECT_THAT(listed.out, HasSubstr("SN\\xc2\\x85X\\x07\\x091\n")) << "a tab in a field cannot make a column";
}

// trace-show on the trace of each command: every exchange is a row, with the
// names of what went over the wire.
struct ShowCase {
    std::string name;
    std::vector<std::string> run;
    std::vector<std::string> expected;  // in the table
};

class TraceShowTest : public TraceCliTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(TraceShowTest, PrintsAReadableTableAndTheSameRowsAsJson) {
    // `--trace` goes in front of the whole command line, so the parameters can hold their own
    // simulation options.
    ASSERT_EQ(Run(Joined({"--trace", "t.jsonl"}, GetParam().run)).exitCode, 0);
    const CliRun table = Run({"trace-show", "t.jsonl"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr("device"));
    for (const std::string& text : GetParam().expected) EXPECT_THAT(table.out, HasSubstr(text));
    EXPECT_THAT(table.out, Not(HasSubstr("!!"))) << "a run of the tool breaks no rule";

    const CliRun json = Run({"trace-show", "t.jsonl", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::istringstream lines(json.out);
    std::size_t rows = 0;
    // `rows` goes up in the loop header, so a line that fails its check is still counted.
    for (std::string line; std::getline(lines, line); ++rows) {
        const auto row = nlohmann::json::parse(line);
        EXPECT_TRUE(row.contains("exchange") && row.contains("kind") && row.contains("time_us")) << line;
    }
    // Compares rows with the lines of the trace file, so an exchange that is dropped or shown
    // twice is noticed even if the expected texts are found.
    std::ifstream trace(folder / "t.jsonl");
    std::size_t traced = 0;
    for (std::string line; std::getline(trace, line);) ++traced;
    EXPECT_EQ(rows, traced);
}

// Some texts are the arguments in another form: I2C chip 80 is 0x50, and block 32 at 0x200000
// means blocks of 0x10000 bytes. The status word shows one command because reading the status
// counts itself.
INSTANTIATE_TEST_SUITE_P(
    Commands, TraceShowTest,
    ::testing::Values(
        ShowCase{
            "List", {"--simulate", "2", "list"}, {"open", "access read, product \"FX3 Capture Unit (simulated)\""}},
        ShowCase{"Erase", {"--simulate", "1", "erase"}, {"eftFlashBegin", "block 32, address 0x200000", "eftFlashEnd"}},
        ShowCase{"I2c", {"--simulate", "1", "i2c", "80", "16", "200"}, {"eftWriteI2C", "chip 0x50 (80)"}},
        ShowCase{"Reset", {"--simulate", "1", "reset"}, {"eftReset"}},
        ShowCase{"Status", {"--simulate", "1", "status"}, {"eftReadStatus", "word 0 0x00000001 (1 commands)"}},
        ShowCase{"WriteParams",
                 {"--simulate", "1", "write-params", "set.ini"},
                 {"device #1 \"Desk\"", "brightness -20", "colour system 0 BT_709_FULL"}},
        ShowCase{"Download",
                 {"--simulate", "1", "download", "set.img"},
                 {"eftSetFlashAddress", "address 0x200100", "file size 7000 bytes", "data firmware block"}},
        ShowCase{"Batch", {"--simulate", "2", "batch", "set.img", "--jobs", "2"}, {"sim:unit-01", "eftReset"}},
        ShowCase{"Boot",
                 {"--simulate-boot", "1", "boot", "--image", "boot.img"},
                 {"probe", "write", "read-back matches the write", "entry", "address 0x40000000"}}),
    [](const auto& test) { return test.param.name; });

TEST_F(TraceCliTest, TraceShowMarksLinesItCannotRead) {
    ASSERT_EQ(Run({"--simulate", "1", "--trace", "t.jsonl", "reset"}).exitCode, 0);
    // The temporary stream closes at the end of this statement, so the cut-off line is on disk
    // before the next run reads the file.
    std::ofstream(folder / "t.jsonl", std::ios::app) << "{\"op\":\n";
    const CliRun shown = Run({"trace-show", "t.jsonl"});
    // A trace that can be read in part is still shown, with exit status 1. The folder and the file
    // without a single trace line, below, give 2.
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_THAT(shown.out, HasSubstr("eftReset"));
    EXPECT_THAT(shown.out, HasSubstr("(not read: not a JSON object)"));
    EXPECT_THAT(shown.err, HasSubstr("is not a trace line"));

    EXPECT_EQ(Run({"trace-show", "."}).exitCode, 2);
    WriteBytes(folder / "junk.jsonl", "junk\n");
    EXPECT_EQ(Run({"trace-show", "junk.jsonl"}).exitCode, 2);
}

}  // namespace
}  // namespace kestrane::testing
