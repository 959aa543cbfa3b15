/*
 * Runs the built command-line program as a child process in a scratch folder and checks its exit
 * code, its two output streams and the files it leaves. Simulated units stand in for hardware, and
 * a trace file records the backend calls; the helpers reduce that trace to operation names or
 * report payloads, which the tests compare with reports built by hand. Runs within one test share
 * the folder, so a test that traces twice removes the trace in between, and the test of kept state
 * passes the same unit folder to each run. Exit code 0 stands for success, 1 for an operation that
 * failed and 2 for input that could not be used.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "bootload/boot_image_builder.h"
#include "cli/cli_runner.h"

namespace kestrane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads one JSON document per line. A file that does not exist gives an empty vector, so a run
// that traced nothing looks like an empty trace; a line that is not JSON throws and fails the
// test.
std::vector<nlohmann::json> ReadTrace(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Gives the hex text of a 517-byte report that starts with head and is zero after it. Five head
// bytes give 10 digits and 2 * 512 = 1024 zeros, 1034 characters in all. The head must not be
// longer than 517, or the unsigned subtraction wraps.
std::string Report(std::initializer_list<int> head) {
    std::string hex;
    // Room for two digits and the closing null, so each value must lie in 0..255; a larger one
    // would be cut short by snprintf.
    char byte[3];
    for (int value : head) {
        std::snprintf(byte, sizeof byte, "%02x", value);
        hex += byte;
    }
    return hex + std::string(2 * (517 - head.size()), '0');
}

// Turns each trace line into its operation name, with the access mode added where there is one, as
// in "hid-open:write". The presence of "access" is asked first, because operator[] on a const JSON
// object must not be given a key that is absent.
std::vector<std::string> Ops(const std::vector<nlohmann::json>& trace) {
    std::vector<std::string> ops;
    for (const auto& line : trace)
        ops.push_back(line["op"].get<std::string>() +
                      (line.contains("access") ? ":" + line["access"].get<std::string>() : ""));
    return ops;
}

// Collects the payloads of the write operations in trace order. Writes that failed are included,
// and the fault tests count on that.
std::vector<std::string> Writes(const std::vector<nlohmann::json>& trace) {
    std::vector<std::string> writes;
    for (const auto& line : trace) {
        if (line["op"] == "hid-write") writes.push_back(line["data"]);
    }
    return writes;
}

class CliTest : public ::testing::Test {
protected:
    // Each test gets its own fixture object and so its own folder, but the runs inside one test
    // see each other's files.
    ScratchFolder folder;
    CliRun Run(std::vector<std::string> arguments) { return RunCli(arguments, folder.Path()); }
    // Reads the file afresh on each call, so it must follow the run it is about. The name matches
    // the --trace argument the tests pass.
    std::vector<nlohmann::json> Trace() { return ReadTrace(folder / "trace.jsonl"); }
};

TEST_F(CliTest, ListsUnitsInSortedPathOrderAsTextAndJson) {
    CliRun text = Run({"--simulate", "3", "list"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out,
              "sim:unit-00\tFX3 Capture Unit (simulated)\tSIM00\n"
              "sim:unit-01\tFX3 Capture Unit (simulated)\tSIM01\n"
              "sim:unit-02\tFX3 Capture Unit (simulated)\tSIM02\n");

    CliRun json = Run({"--simulate", "2", "--json", "list"});
    // An assertion that stops the test here, since parsing the output of a failed run would hide
    // the reason printed from stderr.
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_TRUE(document["ok"]);
    EXPECT_EQ(document["units"][1]["path"], "sim:unit-01");
    EXPECT_EQ(document["units"][1]["serial"], "SIM01");
    EXPECT_EQ(document["units"][0]["product"], "FX3 Capture Unit (simulated)");
    EXPECT_EQ(document["log"],
              "FX3 Capture Unit (simulated) << SIM00 >> Connected\r\n"
              "FX3 Capture Unit (simulated) << SIM01 >> Connected\r\n");
}

TEST_F(CliTest, EraseTraceHoldsExactlyTheChannelAndItsFiveReports) {
    CliRun run = Run({"--simulate", "1", "--trace", "trace.jsonl", "erase"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Erasing blocks .....\nEnd of erasing .....\n");
    const auto trace = Trace();
    // Two opens, five write and read pairs, two closes: 14 operations. Each report is answered
    // before the next is sent, and both handles are closed at the end.
    EXPECT_THAT(Ops(trace), ElementsAre("hid-open:write", "hid-open:read", "hid-write", "hid-read", "hid-write",
                                        "hid-read", "hid-write", "hid-read", "hid-write", "hid-read", "hid-write",
                                        "hid-read", "hid-close", "hid-close"));
    // The second byte counts the three middle reports 1, 2, 3 and goes on to 4 in the last; the
    // sixth byte of those three is 0, 7 and 32.
    EXPECT_THAT(Writes(trace), ElementsAre(Report({0x00, 0xF0, 0x15, 0, 0}), Report({0x00, 0x01, 0x10, 0, 2, 0, 1}),
                                           Report({0x00, 0x02, 0x10, 0, 2, 7, 1}),
                                           Report({0x00, 0x03, 0x10, 0, 2, 32, 1}), Report({0x00, 0x04, 0x16, 0, 0})));
    // The echo is the report's bytes 1..128 after the report-ID byte.
    EXPECT_EQ(trace[3]["data"], Report({0x00, 0xF0, 0x15, 0, 0}).substr(0, 2 * 129));
}

TEST_F(CliTest, I2cSendsTheRegisterOrRefusesWithoutSending) {
    CliRun run = Run({"--simulate", "1", "--trace", "trace.jsonl", "i2c", "80", "16", "200"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The decimal arguments appear as the last three bytes: 80 is 0x50, 16 is 0x10 and 200 is
    // 0xC8.
    EXPECT_THAT(Writes(Trace()), ElementsAre(Report({0x00, 0xF0, 0x19, 0x00, 0x03, 0x50, 0x10, 0xC8})));

    // Without this the second check could see operations of the first run.
    std::filesystem::remove(folder / "trace.jsonl");
    // 256 is the first value that does not fit in a byte. It is refused after the channel was
    // opened, so the trace shows opens and closes with no write between them, and the exit code is
    // 1, not the 2 of a usage error.
    CliRun refused = Run({"--simulate", "1", "--trace", "trace.jsonl", "i2c", "256", "0", "0"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "error: Chip Address can not be bigger than 255\n");
    EXPECT_THAT(Ops(Trace()), ElementsAre("hid-open:write", "hid-open:read", "hid-close", "hid-close"));
}

TEST_F(CliTest, StatusShowsTheWordsOnlyWhenTheEchoWasRead) {
    CliRun run = Run({"--simulate", "1", "status"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "status word 0: 0x00000001\nstatus word 1: 0x00000000\n");

    CliRun failed = Run({"--simulate", "1", "--sim-fault", "echo-fail:1", "--json", "status"});
    EXPECT_EQ(failed.exitCode, 1);
    const auto document = nlohmann::json::parse(failed.out);
    // The key must be absent, not zero, so that a reader of the JSON cannot take a failed read for
    // a status of 0.
    EXPECT_FALSE(document.contains("status"));
    EXPECT_THAT(document["errors"][0].get<std::string>(), HasSubstr("Send command 0 echo back error"));
}

// One way for the channel to fail: the options that bring it about and what the run must then
// show.
struct ChannelFailure {
    std::vector<std::string> options;
    // The text without the "error: " before it and the line end after it; the test adds both.
    std::string error;
    std::size_t writes;  // report writes tried before the operation ended
};

// GoogleTest finds this by the type's namespace and uses it to name the parameter in its messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const ChannelFailure& failure, std::ostream* out) {
    for (const std::string& option : failure.options) *out << option << ' ';
}

// Joins the fixture's Run and Trace with a parameter, so the body below runs once for each listed
// failure.
class CliChannelFailure : public CliTest, public ::testing::WithParamInterface<ChannelFailure> {};

TEST_P(CliChannelFailure, ShowsTheBoxClosesTheChannelAndSendsNothingMore) {
    std::vector<std::string> arguments = GetParam().options;
    // The global options go before the subcommand, which must stay last. The 300 ms limit keeps
    // the echo-timeout case short.
    arguments.insert(arguments.end(), {"--trace", "trace.jsonl", "--echo-timeout-ms", "300", "reset"});
    CliRun run = Run(arguments);
    EXPECT_EQ(run.exitCode, 1);
    // The error number is named on the terminal; the JSON and the window keep the box's own words.
    EXPECT_THAT(run.err, HasSubstr("error: " + GetParam().error + "\n"));
    const auto trace = Trace();
    // A count of one shows that nothing was sent after the first failure, and zero that no report
    // was tried.
    EXPECT_EQ(Writes(trace).size(), GetParam().writes);
    int opened = 0;
    int closed = 0;
    for (const auto& line : trace) {
        // Only opens that succeeded are counted, since a failed one leaves nothing to close. "ok"
        // is looked up just on open lines, thanks to the order of the two conditions.
        if (line["op"] == "hid-open" && line["ok"] == true) ++opened;
        if (line["op"] == "hid-close") ++closed;
    }
    EXPECT_EQ(opened, closed);
}

// With no unit the run ends before any report, so 0 writes are expected; each other fault strikes
// the first report, so 1. The numbers 5, 19 and 110 are the Linux errno values of the names beside
// them.
INSTANTIATE_TEST_SUITE_P(
    Faults, CliChannelFailure,
    ::testing::Values(
        ChannelFailure{{"--simulate", "0"}, "No device found", 0},
        ChannelFailure{{"--simulate", "1", "--sim-fault", "write-fail:1"}, "Send command 255 error 5 (EIO)", 1},
        ChannelFailure{{"--simulate", "1", "--sim-fault", "echo-fail:1"}, "Send command 255 echo back error 5 (EIO)", 1},
        ChannelFailure{{"--simulate", "1", "--sim-fault", "echo-timeout:1"}, "Send command 255 echo back error 110 (ETIMEDOUT)", 1},
        ChannelFailure{{"--simulate", "1", "--sim-fault", "unplug:1"}, "Send command 255 error 19 (ENODEV)", 1}));

TEST_F(CliTest, UnplugInMidSequenceEndsTheEraseAndClosesTheChannel) {
    // The fault counts writes from 1: with 3 the first two are answered and the third is the first
    // to be refused.
    CliRun run = Run({"--simulate", "1", "--sim-fault", "unplug:3", "--trace", "trace.jsonl", "erase"});
    EXPECT_EQ(run.exitCode, 1);
    // Erase goes on after a failed block; the vanished unit fails each of them.
    EXPECT_THAT(run.err, HasSubstr("error: Send command 16 error 19"));
    // Stdout reads the same as after a good erase, so the failure shows in stderr and the exit
    // code alone.
    EXPECT_EQ(run.out, "Erasing blocks .....\nEnd of erasing .....\n");
    // Two answered, then the three the vanished unit refused, each with its error.
    const auto trace = Trace();
    ASSERT_EQ(Writes(trace).size(), 5u);
    int refused = 0;
    // Each true condition adds 1, so the sum is the number of writes that carry an error.
    for (const auto& line : trace) refused += line["op"] == "hid-write" && line.contains("error");
    EXPECT_EQ(refused, 3);
}

TEST_F(CliTest, SimulatedUnitKeepsFlashAndStateAcrossRuns) {
    const std::string dir = (folder / "units").string();
    std::filesystem::create_directory(dir);
    {
        // The inner scope closes the file, and so flushes it, before a child process reads it.
        // Binary mode keeps the "\r\n" line ends as written on each platform.
        std::ofstream ini(folder / "set.ini", std::ios::binary);
        ini << "[Parameters]\r\nDevice #1=Line 4\r\nAudio Volumn=3\r\nPhone Volumn=100\r\n";
    }
    // 70000 bytes is more than 0x10000 (65536), so 4464 bytes lie past the first 64 KiB; the erase
    // check at the end needs them.
    const std::vector<std::uint8_t> pattern = testing::FirmwareImageOfSize(70000, 1);
    const std::string image(pattern.begin(), pattern.end());
    WriteBytes(folder / "set.img", image);
    WriteBytes(folder / "set.bit", std::string(3000, '\x5a'));

    EXPECT_EQ(Run({"--simulate", "1", "--sim-dir", dir, "i2c", "80", "16", "200"}).exitCode, 0);
    EXPECT_EQ(Run({"--simulate", "1", "--sim-dir", dir, "reset"}).exitCode, 0);
    // Only set.img is named, yet the flash below also holds the contents of set.bit: the files
    // belong together by their common stem, so they must keep the same name.
    CliRun download = Run({"--simulate", "1", "--sim-dir", dir, "download", "set.img"});
    EXPECT_EQ(download.exitCode, 0) << download.err;

    const std::string flash = ReadBytes(folder / "units" / "unit-0.flash");
    // The size is asserted first because substr throws when it starts past the end of the text.
    ASSERT_EQ(flash.size(), 16u * 1024 * 1024);
    EXPECT_EQ(flash.substr(0, image.size()), image);
    EXPECT_EQ(flash.substr(0x200100, 3000), std::string(3000, '\x5a'));
    EXPECT_EQ(flash.substr(0x070000, 4), "\xAA\x55\xFE\xAE");
    const auto state = nlohmann::json::parse(ReadBytes(folder / "units" / "unit-0.json"));
    // Registers are kept under decimal text keys, chip first: register 16 of chip 80 holds what
    // the separate i2c run wrote.
    EXPECT_EQ(state["i2c"]["80"]["16"], 200);
    EXPECT_EQ(state["resets"], 1);
    // This is the size of set.bit, not the 70000 bytes of set.img.
    EXPECT_EQ(state["image_size"], 3000);
    EXPECT_TRUE(state["violations"].empty()) << state["violations"];

    // The next run finds what the last one left.
    CliRun erase = Run({"--simulate", "1", "--sim-dir", dir, "erase"});
    EXPECT_EQ(erase.exitCode, 0);
    const std::string erased = ReadBytes(folder / "units" / "unit-0.flash");
    // The first 0x10000 bytes read as 0xFF after the erase, while the next check finds the image's
    // remaining 4464 bytes untouched. That also proves the flash was loaded from the earlier run
    // and not started blank.
    EXPECT_EQ(erased.substr(0, 0x10000), std::string(0x10000, '\xFF'));
    EXPECT_EQ(erased.substr(0x10000, image.size() - 0x10000), image.substr(0x10000));
    EXPECT_TRUE(nlohmann::json::parse(ReadBytes(folder / "units" / "unit-0.json"))["violations"].empty());
}

TEST_F(CliTest, UnusableInputIsAUsageErrorBeforeAnyUnitIsTouched) {
    // A folder with a parameter file's name exists but cannot be read as a file, so a mere test
    // for existence would let it through.
    std::filesystem::create_directory(folder / "folder.ini");
    // Files that are missing or are folders, an unknown fault name, i2c with two of its three
    // numbers, and an unknown command.
    const std::vector<std::vector<std::string>> cases = {
        {"write-params", "missing.ini"},
        {"write-params", "folder.ini"},
        {"params-check", "missing.ini"},
        {"download", "missing.img"},
        {"image-check", "missing.img"},
        {"boot", "--image", "missing.img"},
        {"--sim-fault", "melt:1", "reset"},
        {"i2c", "1", "2"},
        {"nonsense"},
    };
    for (const auto& command : cases) {
        std::vector<std::string> arguments = {"--simulate", "1", "--trace", "trace.jsonl"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        CliRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 2) << command[0] << ": " << run.err;
        EXPECT_FALSE(run.err.empty()) << command[0];
        // Tracing was asked for, so a missing trace file shows that the input was refused before
        // the backends were used. The file would stay for later cases if one made it, so the first
        // case to fail is the one to look at.
        EXPECT_FALSE(std::filesystem::exists(folder / "trace.jsonl")) << command[0];
    }
}

TEST_F(CliTest, VersionNamesTheRevisionAndTheLibrariesInUse) {
    CliRun run = Run({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // Qt is named only to say that the command-line tool runs without it.
    const std::regex shape(
        "kestrane [0-9]+\\.[0-9]+\\.[0-9]+\n"
        "revision: [^\n]+\n"
#ifndef _WIN32  // on Windows the backends use only the system's own libraries
        "hidapi: [0-9]+\\.[0-9]+\\.[0-9]+\n"
        "libusb: [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+[^\n]*\n"
#endif
        "Qt: not used [^0-9\n]*\n");
    // regex_match needs the whole output to fit, so an extra line or a changed order fails too.
    EXPECT_TRUE(std::regex_match(run.out, shape)) << run.out;
}

TEST_F(CliTest, UnitsAreChosenByPathOrSerial) {
    std::filesystem::remove(folder / "trace.jsonl");
    EXPECT_EQ(Run({"--simulate", "3", "--device", "sim:unit-02", "--trace", "trace.jsonl", "reset"}).exitCode, 0);
    // The first operation is enough to tell which unit was chosen. The trace must not be empty
    // here, as front() has no check of its own.
    EXPECT_EQ(Trace().front()["device"], "sim:unit-02");

    std::filesystem::remove(folder / "trace.jsonl");
    EXPECT_EQ(Run({"--simulate", "3", "--serial", "SIM01", "--trace", "trace.jsonl", "reset"}).exitCode, 0);
    EXPECT_EQ(Trace().front()["device"], "sim:unit-01");

    CliRun missing = Run({"--simulate", "3", "--serial", "NOPE", "reset"});
    // The command line itself is sound, so an unknown serial number counts as a failed operation
    // (1), not as a usage error (2).
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "error: No unit with serial number NOPE is listed\n");
}

TEST_F(CliTest, BatchProgramsEveryUnitAndReportsEach) {
    // Three files with one stem; the batch command is given set.bit alone.
    WriteBytes(folder / "set.img", testing::FirmwareImageText(5000, 0x11));
    WriteBytes(folder / "set.bit", std::string(7000, '\x22'));
    WriteBytes(folder / "set.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Bench\n");
    // As many jobs as units, so the four may be programmed side by side.
    CliRun run = Run({"--simulate", "4", "--json", "batch", "set.bit", "--jobs", "4"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto document = nlohmann::json::parse(run.out);
    ASSERT_EQ(document["units"].size(), 4u);
    for (const auto& unit : document["units"]) EXPECT_TRUE(unit["ok"]) << unit;

    CliRun refused = Run({"--simulate", "0", "batch", "set.bit"});
    EXPECT_EQ(refused.exitCode, 1);
    // The blank before the line end is part of the expected message.
    EXPECT_THAT(refused.err, HasSubstr("error: No Device has been found \n"));
}

}  // namespace
}  // namespace kestrane::testing

namespace kestrane::testing {
namespace {

std::string Bytes(const std::vector<std::uint8_t>& image) { return std::string(image.begin(), image.end()); }

// A boot image of our own: one section of `words` data words at 0x40000000.
std::string BootImage(std::uint32_t words, bool goodChecksum = true) {
    // A word is 4 bytes, so 600 words make a section of 2400 bytes, the length the image check
    // must report.
    const std::vector<TestSection> sections{{0x40000000, Pattern(words * 4)}};
    // With no value given the builder puts in the right checksum. The bad image gets the right sum
    // plus 1, so the checksum is the one thing wrong with it.
    return Bytes(BuildBootImage(
        sections, 0x40000000, goodChecksum ? std::nullopt : std::optional<std::uint32_t>(DataChecksum(sections) + 1)));
}

TEST_F(CliTest, BootStartsTheBootModeUnitAndWaitsForItToComeBack) {
    WriteBytes(folder / "demo.img", FirmwareShapedImage());
    // Starting with no HID units means that the one listed at the end can only be the boot-mode
    // unit come back.
    CliRun run =
        Run({"--simulate", "0", "--simulate-boot", "1", "--json", "boot", "--image", "demo.img", "--wait", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["log"], "\n\rFound 1 devices\n\r");
    EXPECT_EQ(document["devices"][0]["result"], 0);
    EXPECT_EQ(document["devices"][0]["port"], "1-1");
    ASSERT_EQ(document["units"].size(), 1u);
    EXPECT_EQ(document["units"][0]["path"], "sim:unit-00");

    // The unit is found but does not answer the probe. The device's failure is told on stdout,
    // beside the ordinary progress text, and the exit code is 1.
    CliRun stalled = Run({"--simulate-boot", "1", "--sim-fault", "probe-stall", "boot", "--image", "demo.img"});
    EXPECT_EQ(stalled.exitCode, 1);
    EXPECT_THAT(stalled.out, HasSubstr("Download firmware failed ....."));
    EXPECT_THAT(stalled.out, HasSubstr("did not answer the boot loader probe"));
}

TEST_F(CliTest, OneBootStartsEveryBootModeUnitWithOneCountLine) {
    WriteBytes(folder / "demo.img", FirmwareShapedImage());
    CliRun run = Run({"--simulate-boot", "3", "--json", "boot", "--image", "demo.img", "--wait", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto document = nlohmann::json::parse(run.out);
    // The whole log is compared, so a count line repeated for each unit would fail here.
    EXPECT_EQ(document["log"], "\n\rFound 3 devices\n\r");
    EXPECT_EQ(document["started"], 3);
    ASSERT_EQ(document["devices"].size(), 3u);
    for (const auto& device : document["devices"]) EXPECT_EQ(device["result"], 0) << device;
    EXPECT_EQ(document["units"].size(), 3u);

    // One pulled out mid-download fails alone.
    CliRun pulled = Run({"--simulate-boot", "3", "--sim-fault", "boot-unplug:4@1", "--json", "boot", "--image",
                         "demo.img", "--wait", "5"});
    EXPECT_EQ(pulled.exitCode, 1);
    const auto afterPull = nlohmann::json::parse(pulled.out);
    // Three units less the one pulled out. The fault "boot-unplug:4@1" strikes the device at index
    // 1, counted from 0, and the other two still start and come back as HID units.
    EXPECT_EQ(afterPull["started"], 2);
    EXPECT_EQ(afterPull["devices"][1]["result"], 1);
    EXPECT_EQ(afterPull["units"].size(), 2u);
}

TEST_F(CliTest, BootWaitSaysWhenAHungUnitDoesNotComeBack) {
    // The entry address 0x10000000 lies outside the RAM the sections load into, so the started
    // unit hangs and does not show up again.
    WriteBytes(folder / "hang.img", BuildBootImage(FirmwareShapedSections(), 0x10000000));
    // A short wait, because this test runs it to its end; the 2 comes back in the message as
    // "within 2 s".
    CliRun run = Run({"--simulate-boot", "1", "boot", "--image", "hang.img", "--wait", "2"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("did not come back as HID units within 2 s"));
}

TEST_F(CliTest, ImageCheckTellsWhatADownloadWouldGive) {
    WriteBytes(folder / "good.img", BootImage(600));
    WriteBytes(folder / "bad.img", BootImage(600, false));
    CliRun good = Run({"--json", "image-check", "good.img"});
    ASSERT_EQ(good.exitCode, 0) << good.err;
    const auto document = nlohmann::json::parse(good.out);
    EXPECT_EQ(document["sections"][0]["load_address"], "0x40000000");
    EXPECT_EQ(document["sections"][0]["length"], 2400);
    EXPECT_EQ(document["entry_address"], "0x40000000");
    EXPECT_TRUE(document["checksum_matches"]);

    CliRun bad = Run({"image-check", "bad.img"});
    // Exit code 1 makes a wrong checksum a refusal, unlike the header warnings in the next test.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_THAT(bad.out, HasSubstr("MISMATCH"));
    EXPECT_THAT(bad.out, HasSubstr("a download would give 11"));
}

TEST_F(CliTest, ImageCheckShowsTheHeaderBytesAndWarnsWithoutRefusing) {
    // Returns a copy of a good image with the byte at offset 3, bImageType, replaced. The runs
    // below still exit with 0, so this change does not upset the checksum.
    const auto withType = [](std::uint8_t type) {
        auto image = FirmwareShapedImage();
        image[3] = type;
        return image;
    };
    // The expected type is the lower-case text of the JSON field, while the warning writes the
    // same byte in upper case, as in 0xb2 and 0xB2. An empty list of parts means that no warning
    // may appear.
    const struct {
        const char* name;
        std::vector<std::uint8_t> image;
        const char* type;
        std::vector<std::string> warningParts;
    } cases[] = {
        {"firmware-shaped", FirmwareShapedImage(), "0xb0", {}},
        {"vid-pid record", withType(0xB2), "0xb2", {"bImageType is 0xB2, not 0xB0", "VID/PID record for I2C boot"}},
        {"type zero", withType(0x00), "0x00", {"bImageType is 0x00, not 0xB0"}},
        {"entry outside both RAMs",
         BuildBootImage(FirmwareShapedSections(), 0x10000000),
         "0xb0",
         {"the entry address 0x10000000 lies outside the I-TCM"}},
    };
    for (const auto& c : cases) {
        // Puts the case's name on each failure inside this pass of the loop.
        SCOPED_TRACE(c.name);
        WriteBytes(folder / "check.img", c.image);
        CliRun run = Run({"--json", "image-check", "check.img"});
        EXPECT_EQ(run.exitCode, 0) << "a warning is no refusal: " << run.err;
        const auto document = nlohmann::json::parse(run.out);
        EXPECT_EQ(document["image_control"], "0x1c");
        EXPECT_EQ(document["image_type"], c.type);
        // Asserted before the loop reads warnings[0]. However many parts a case lists, they belong
        // to a single warning.
        ASSERT_EQ(document["warnings"].size(), c.warningParts.empty() ? 0u : 1u);
        for (const std::string& part : c.warningParts) {
            EXPECT_THAT(document["warnings"][0].get<std::string>(), HasSubstr(part));
        }
    }
    // Reads the file the last pass left, the image with the entry outside both RAMs. The expected
    // type 0xb0 and the warning below depend on that case staying last.
    CliRun text = Run({"image-check", "check.img"});
    EXPECT_THAT(text.out, HasSubstr("bImageCTL: 0x1c\nbImageType: 0xb0 (normal firmware with checksum)\n"));
    EXPECT_THAT(text.out, HasSubstr("warning: the entry address 0x10000000"));
}

TEST_F(CliTest, ListPrintsTheDiagnosticLineOnlyWhenVerbose) {
    CliRun quiet = Run({"--simulate", "1", "list"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_THAT(quiet.err, Not(HasSubstr("ERROR_CODE")));
    CliRun verbose = Run({"--simulate", "1", "list", "--verbose"});
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_THAT(verbose.err, HasSubstr("ERROR_CODE = 0"));
    // The extra line goes to stderr, so a script that reads the list from stdout gets the same
    // text either way.
    EXPECT_EQ(verbose.out, quiet.out);
}

TEST_F(CliTest, ACommandLineThatCannotBeReadIsAnErrorAndHonoursJson) {
    // An unknown option before and after the subcommand, an unknown command, and no arguments at
    // all.
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option", "list"},
        {"list", "--no-such-option"},
        {"station"},
        {},
    };
    for (const auto& arguments : cases) {
        const CliRun text = Run(arguments);
        EXPECT_EQ(text.exitCode, 2);
        EXPECT_THAT(text.err, ::testing::StartsWith("error: "));
        std::vector<std::string> json = arguments;
        // Placed first so that it stands before the part that cannot be read; the error must come
        // out as JSON even though parsing the line fails.
        json.insert(json.begin(), "--json");
        const CliRun document = Run(json);
        EXPECT_EQ(document.exitCode, 2);
        const auto parsed = nlohmann::json::parse(document.out);
        EXPECT_EQ(parsed["ok"], false);
        ASSERT_EQ(parsed["errors"].size(), 1u);
        // Both forms must give the same message; the text form has "error: " in front of it.
        EXPECT_THAT(text.err, HasSubstr(parsed["errors"][0].get<std::string>()));
    }
}

}  // namespace
}  // namespace kestrane::testing
