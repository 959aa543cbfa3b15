// Every way an operation can fail, as the command line reports it: the exit
// status, an `error:` line that says why on standard error, and the same
// reason in the JSON document's "errors".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "bootload/boot_image_builder.h"

namespace kestrane::testing {
namespace {

using ::testing::HasSubstr;

// Each row of the table is one way for the command line to fail, and the fixture lays out a
// scratch folder with the files the rows name. The parameterised test runs a row's arguments twice
// in that folder, first as plain text and then with `--json` in front, and expects the same exit
// status and reason from both. The last test stands apart from the table because it pins the exact
// JSON of a download whose set lacks one file.
struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string error;  // the first reason given, in full or its beginning
    std::vector<std::string> skipped;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is shown by its name
// instead of a dump of its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// An error here may be only the beginning of the message: "skipped " is completed by the file
// names in the last member. Names must stay different once punctuation has become underscores,
// because GoogleTest refuses duplicate test names.
const FailureCase kCases[] = {
    {"erase unanswered",
     {"--simulate", "1", "--sim-fault", "echo-fail:2", "erase"},
     1,
     "Send command 16 echo back error 5",
     {}},
    {"erase on no unit", {"--simulate", "0", "erase"}, 1, "No device found", {}},
    {"i2c value out of range",
     {"--simulate", "1", "i2c", "256", "0", "0"},
     1,
     "Chip Address can not be bigger than 255",
     {}},
    {"reset not written",
     {"--simulate", "1", "--sim-fault", "write-fail:1", "reset"},
     1,
     "Send command 255 error 5",
     {}},
    {"status timed out",
     {"--simulate", "1", "--sim-fault", "echo-timeout:1", "--echo-timeout-ms", "300", "status"},
     1,
     "Send command 0 echo back error 110",
     {}},
    {"write-params out of range",
     {"--simulate", "1", "write-params", "loud.ini"},
     1,
     "Audio volume can not bigger than 7",
     {}},
    {"write-params unplugged",
     {"--simulate", "1", "--sim-fault", "unplug:1", "write-params", "set.ini"},
     1,
     "Send command 21 error 19",
     {}},
    {"params-check out of range", {"params-check", "loud.ini"}, 1, "Audio volume can not bigger than 7", {}},
    {"download without its .img", {"--simulate", "1", "download", "half.bit"}, 1, "skipped ", {"half.img"}},
    {"download unanswered",
     {"--simulate", "1", "--sim-fault", "echo-fail:3", "download", "set.img"},
     1,
     "Send command 16 echo back error 5",
     {}},
    {"download without parameters",
     {"--simulate", "1", "download", "bare.img"},
     1,
     "Parameters has not been loaded",
     {}},
    {"batch losing a unit",
     {"--simulate", "2", "--sim-fault", "echo-fail:3@1", "batch", "set.img"},
     1,
     "Send command 16 echo back error 5",
     {}},
    {"parallel batch losing a unit",
     {"--simulate", "2", "--sim-fault", "echo-fail:3@1", "batch", "set.img", "--jobs", "2"},
     1,
     "Send command 16 echo back error 5",
     {}},
    {"batch on no unit", {"--simulate", "0", "batch", "set.img"}, 1, "No Device has been found ", {}},
    {"batch without its .img", {"--simulate", "2", "batch", "half.bit"}, 1, "skipped ", {"half.img"}},
    {"unit not listed",
     {"--simulate", "1", "--serial", "NOPE", "status"},
     1,
     "No unit with serial number NOPE is listed",
     {}},
};

class ExitStatus : public ::testing::TestWithParam<FailureCase> {
protected:
    // Runs before each row, on a new fixture object, so no row sees files that another row left
    // behind.
    void SetUp() override {
        const std::string parameters = "[Parameters]\r\nDevice #1=Line 4\r\nAudio Volumn=3\r\nPhone Volumn=100\r\n";
        Write("set.img", testing::FirmwareImageText(3000, 0x11));
        Write("set.bit", std::string(2000, '\x22'));
        Write("set.ini", parameters);
        // Audio 9 is above the limit of 7 while phone 64 raises no complaint, so the audio message
        // is the first reason given.
        Write("loud.ini", "[Parameters]\r\nPhone Volumn=64\r\nAudio Volumn=9\r\n");
        // The half set has a .bit and an .ini but no .img, which is the file its rows expect to
        // see skipped.
        Write("half.bit", std::string(2000, '\x33'));
        Write("half.ini", parameters);
        // The bare set has no .ini, so a download of it has no parameters to write.
        Write("bare.img", testing::FirmwareImageText(1000, 0x44));
        Write("bare.bit", std::string(1000, '\x55'));
    }
    void Write(const std::string& name, const std::string& bytes) { WriteBytes(folder / name, bytes); }
    ScratchFolder folder;
};

TEST_P(ExitStatus, EveryFailureSaysWhyOnStandardErrorAndInJson) {
    const FailureCase& c = GetParam();
    const CliRun text = RunCli(c.arguments, folder.Path());
    EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
    EXPECT_THAT(text.err, HasSubstr("error: " + c.error)) << text.out;

    // `--json` goes ahead of the row's own arguments because it is an option of the program, not
    // of the subcommand that follows.
    std::vector<std::string> arguments{"--json"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CliRun json = RunCli(arguments, folder.Path());
    EXPECT_EQ(json.exitCode, c.exitCode) << json.err;
    // Output that is not a single JSON document makes the parser throw, which GoogleTest reports
    // as a failure of this row.
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_FALSE(document["ok"]);
    // This has to be an ASSERT: the next check reads element 0, and a const JSON array does not
    // check its index.
    ASSERT_FALSE(document["errors"].empty()) << json.out;
    EXPECT_THAT(document["errors"][0].get<std::string>(), HasSubstr(c.error));
    // Rows with an empty list make no claim about "skipped" at all, not even that it is empty.
    if (!c.skipped.empty()) {
        // Equal sizes are required before the loop indexes both lists in step.
        ASSERT_EQ(document["skipped"].size(), c.skipped.size()) << json.out;
        for (std::size_t i = 0; i < c.skipped.size(); ++i) {
            EXPECT_THAT(document["skipped"][i].get<std::string>(), HasSubstr(c.skipped[i]));
            EXPECT_THAT(text.err, HasSubstr("error: skipped "));
            EXPECT_THAT(text.err, HasSubstr(c.skipped[i]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ExitStatus, ::testing::ValuesIn(kCases), [](const auto& test) {
    std::string name = test.param.name;
    // GoogleTest allows only letters, digits and underscores in a test name, so "download without
    // its .img" becomes "download_without_its__img". The cast matters because isalnum is undefined
    // for negative char values.
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

// A set file that is not there is named as skipped, and that alone fails the
// command: the unit did not get the set it was asked for. The rest of the set
// still goes down.
TEST(MissingSetFile, IsNamedAsSkippedAndFailsTheDownload) {
    // m.img is deliberately never written; the .bit and .ini beside it are what can still go down.
    ScratchFolder folder;
    WriteBytes(folder / "m.bit", std::string(2000, '\x33'));
    WriteBytes(folder / "m.ini", "[Parameters]\r\nAudio Volumn=3\r\nPhone Volumn=100\r\n");
    const CliRun run = RunCli({"--simulate", "1", "--json", "download", "m.bit"}, folder.Path());
    EXPECT_EQ(run.exitCode, 1);
    const auto document = nlohmann::json::parse(run.out);
    ASSERT_EQ(document["skipped"].size(), 1u);
    EXPECT_EQ(document["skipped"][0], "m.img: No such file or directory");
    // Compared as a whole array, so a second error would fail the test too.
    EXPECT_EQ(document["errors"], nlohmann::json::array({"skipped m.img: No such file or directory"}));
    EXPECT_THAT(document["done"].get<std::vector<std::string>>(),
                ::testing::ElementsAre("m.bit downloaded", "parameters written"));
}

}  // namespace
}  // namespace kestrane::testing
