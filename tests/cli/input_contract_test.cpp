// What the command line makes of the files technicians bring from Windows
// (parameter files in an ANSI code page, firmware sets that are not whole)
// and of options a command cannot honour: read as Windows reads them, or
// refused before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bootload/boot_image_builder.h"
#include "cli/cli_runner.h"

namespace kestrane::testing {
namespace {

using ::testing::HasSubstr;

// The other keys of a parameter file that passes every check.
const char* const kPassingKeys = "Phone Volumn=64\r\nAudio Volumn=3\r\n";

// The name's bytes go in unchanged, without any conversion, which lets the code page test store
// names that are not valid UTF-8.
std::string IniNamed(const std::string& name) { return "[Parameters]\r\nDevice #1=" + name + "\r\n" + kPassingKeys; }

// The parameter block as params-check prints it, and the first name field
// in it: UTF-16LE, in hex.
std::string NameField(const nlohmann::json& document) {
    // The block is hex, two digits a byte: the name starts after 40 digits (20 bytes) and fills
    // 128 digits (64 bytes, or 32 UTF-16 units). A block under 168 digits is returned whole, so a
    // failed comparison shows what was printed.
    const std::string block = document.value("block", "");
    return block.size() >= 64 * 2 + 40 ? block.substr(40, 128) : block;
}

// Gives the low byte of each unit first, to match the block: U+00FC becomes "fc00" and U+20AC
// becomes "ac20".
std::string Utf16Hex(std::u16string_view text) {
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (char16_t unit : text) {
        for (const int byte : {unit & 0xFF, unit >> 8}) {
            hex += digits[byte >> 4];
            hex += digits[byte & 0xF];
        }
    }
    return hex;
}

// Gives every test its own folder of parameter files and one complete firmware set, plus helpers
// to run the program there and to count what a run sent.
class InputContract : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(folder / "set.img", FirmwareImageText(3000, 1));
        WriteBytes(folder / "set.bit", std::string(2000, '\x22'));
        WriteBytes(folder / "set.ini", IniNamed("Cam"));
        WriteBytes(folder / "good.ini", IniNamed("Good"));
        // Audio Volumn stands here twice, first 9 and then 3 from the passing keys. The tests
        // expect the complaint about 9, so they rely on the first occurrence being the one that
        // counts.
        WriteBytes(folder / "loud.ini", "[Parameters]\r\nAudio Volumn=9\r\n" + std::string(kPassingKeys));
        // Phone volume 0 lies just under the lowest accepted value, 1.
        WriteBytes(folder / "quiet.ini", "[Parameters]\r\nPhone Volumn=0\r\n");
        // The key is a familiar one but its section is not, so this file tests the missing
        // [Parameters] section alone.
        WriteBytes(folder / "other.ini", "[Other]\r\nDevice #1=Cam\r\n");
        WriteBytes(folder / "cyfxuvc.img", FirmwareImageText(600, 9));
    }
    CliRun Run(const std::vector<std::string>& arguments) { return RunCli(arguments, folder.Path()); }
    // The reports a run sent to the units, from its trace.
    std::size_t WritesIn(const std::string& trace) {
        // Each trace line holding the quoted word "hid-write" adds one, since the comparison
        // converts to 0 or 1. The trace is read from disk, so call this only after the run that
        // writes it has ended.
        std::size_t writes = 0;
        std::istringstream lines(ReadBytes(folder / trace));
        for (std::string line; std::getline(lines, line);) writes += line.find("\"hid-write\"") != std::string::npos;
        return writes;
    }
    ScratchFolder folder;
};

struct CodePageCase {
    const char* name;
    std::vector<std::string> options;
    std::string nameBytes;  // as the file holds it
    std::u16string expected;
};

// The old tool's files hold names in the system's ANSI code page; the block
// must carry the characters they are, never U+FFFD.
TEST_F(InputContract, NamesInAnAnsiCodePageReachTheBlockAsTheirCharacters) {
    // The literals are split before "d" because a hex escape takes every hex digit that follows:
    // "\xFCd" would be one oversized character. In the Japanese name the second byte, 0x5C, is a
    // backslash in ASCII, so reading it byte by byte would break the character. The last case
    // holds valid UTF-8 and must be read as such even though 932 is asked for.
    const std::vector<CodePageCase> cases{
        {"western, the default",
         {},
         "Kamera S\xFC"
         "d",
         u"Kamera S\u00FCd"},
        {"western, named", {"--ini-codepage", "1252"}, "Caf\xE9 \x80", u"Caf\u00E9 \u20AC"},
        {"cyrillic", {"--ini-codepage", "1251"}, "\xCA\xE0\xEC\xE5\xF0\xE0", u"\u041A\u0430\u043C\u0435\u0440\u0430"},
        {"japanese", {"--ini-codepage", "932"}, "\x95\x5C\x8E\xA6", u"\u8868\u793A"},
        {"utf-8 whatever the code page",
         {"--ini-codepage", "932"},
         "Kamera S\xC3\xBC"
         "d",
         u"Kamera S\u00FCd"},
    };
    for (const CodePageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is overwritten for each case, so the run must follow within the same pass
        // of the loop.
        WriteBytes(folder / "ansi.ini", IniNamed(c.nameBytes));
        std::vector<std::string> arguments = c.options;
        for (const char* argument : {"--json", "params-check", "ansi.ini"}) arguments.push_back(argument);
        const CliRun run = Run(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const nlohmann::json document = nlohmann::json::parse(run.out);
        const std::string expected = Utf16Hex(c.expected);
        // The field is checked in two parts, the name and then zero padding to its end. "Kamera
        // Süd" has 10 units, so 40 digits of text are followed by 88 zeros.
        EXPECT_EQ(NameField(document).substr(0, expected.size()), expected);
        EXPECT_EQ(NameField(document).substr(expected.size()), std::string(128 - expected.size(), '0'));
    }
}

TEST_F(InputContract, ACodePageTheSystemCannotConvertIsAUsageError) {
    // Exit status 2 marks a usage error, against 1 for an operation that failed, although set.ini
    // itself is a good file.
    const CliRun run = Run({"--ini-codepage", "4", "params-check", "set.ini"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("--ini-codepage 4: code page 4 is not"));
}

// The error is looked for in full on standard error, but only its first 20 characters are looked
// for in the JSON, so those should already tell the case apart.
struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
};

// Exit 2 and not one report sent, whatever the command would have sent first.
TEST_F(InputContract, InputsThatCannotBeUsedAreRefusedBeforeAnythingIsSent) {
    // Each set built below has all three files and one fault in it, so a refusal can't come from a
    // missing file. The folder UP stays empty because only its being a folder matters.
    std::filesystem::create_directory(folder / "UP");
    WriteBytes(folder / "empty.img", "");
    WriteBytes(folder / "empty.bit", "x");
    WriteBytes(folder / "empty.ini", IniNamed("Cam"));
    WriteBytes(folder / "junk.img", std::string(3000, '\x11'));
    WriteBytes(folder / "junk.bit", "x");
    WriteBytes(folder / "junk.ini", IniNamed("Cam"));
    WriteBytes(folder / "bad.img", FirmwareImageText(3000, 1));
    WriteBytes(folder / "bad.bit", "x");
    // As in loud.ini, the bad value comes first and a passing value for the same key follows it.
    WriteBytes(folder / "bad.ini", "[Parameters]\r\nAudio Volumn=-1\r\n" + std::string(kPassingKeys));
    const std::vector<RefusalCase> cases{
        {"params-check without [Parameters]", {"params-check", "other.ini"}, "has no [Parameters] section"},
        {"write-params without [Parameters]", {"write-params", "other.ini"}, "has no [Parameters] section"},
        {"--params that would not pass",
         {"download", "set.img", "--params", "loud.ini"},
         "loud.ini would not pass Write Parameters: Audio volume can not bigger than 7"},
        {"--params without [Parameters]", {"download", "set.img", "--params", "other.ini"}, "no [Parameters] section"},
        {"the set's own .ini below a range", {"download", "bad.img"}, "Audio volume can not smaller than 0"},
        {"a batch's --params that would not pass",
         {"batch", "set.img", "--params", "quiet.ini"},
         "Phone volume can not smaller than 1"},
        {"an empty .img", {"download", "empty.bit"}, "empty.img is empty"},
        {"an .img that is no FX3 image", {"batch", "junk.img"}, "junk.img is no FX3 image the unit could start from"},
        {"--serial with batch", {"--serial", "SIM01", "batch", "set.img"}, "--serial chooses one unit, but batch"},
        {"--device with batch", {"--device", "sim:unit-01", "batch", "set.img"}, "--device chooses one unit"},
        {"--device with boot", {"--device", "1-1", "boot"}, "but boot works every unit"},
        {"a boot image that is no CY image", {"boot", "--image", "junk.img"}, "junk.img would not load"},
        {"an empty boot image", {"boot", "--image", "empty.img"}, "empty.img"},
        {"a folder for the set", {"download", "UP"}, "UP is a folder, not a file"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two units and one in boot mode are simulated so that every command, boot included, would
        // have something to send to. A count of zero reports then comes from the refusal and not
        // from a lack of units.
        std::vector<std::string> arguments{"--simulate",    "2",     "--simulate-boot", "1", "--trace",
                                           "refused.jsonl", "--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.error));
        const nlohmann::json document = nlohmann::json::parse(run.out);
        EXPECT_FALSE(document.at("ok").get<bool>());
        // The array is searched as dumped text, so the reason may stand in any of its entries. For
        // the first loud.ini case the part searched for is "loud.ini would not p"; a shorter error
        // such as "empty.img" is used whole.
        EXPECT_THAT(document.at("errors").dump(), HasSubstr(c.error.substr(0, 20)));
        EXPECT_EQ(WritesIn("refused.jsonl"), 0u) << "a report was sent";
    }
}

TEST_F(InputContract, NoImageCheckSendsAnEmptyOrUnusualImageAllTheSame) {
    WriteBytes(folder / "raw.img", std::string(3000, '\x11'));
    WriteBytes(folder / "raw.bit", "x");
    WriteBytes(folder / "raw.ini", IniNamed("Raw"));
    // The plain run comes first to show that this image really is refused; without it the second
    // run would prove nothing about the option.
    const CliRun refused = Run({"--simulate", "1", "download", "raw.img"});
    EXPECT_EQ(refused.exitCode, 2);
    const CliRun sent = Run({"--simulate", "1", "--trace", "raw.jsonl", "download", "raw.img", "--no-image-check"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    // A lower bound is enough to show that the image went out, and it leaves the test independent
    // of the exact number of reports.
    EXPECT_GT(WritesIn("raw.jsonl"), 10u);
}

#ifndef _WIN32  // where the file system itself ignores case, there is nothing to find
// A set copied from a Windows share, as the share names its files.
TEST_F(InputContract, ASetWithUpperCaseNamesIsFoundAndTwoCandidatesAreRefused) {
    std::filesystem::create_directory(folder / "UP");
    WriteBytes(folder / "UP" / "CAM.IMG", FirmwareImageText(3000, 1));
    WriteBytes(folder / "UP" / "CAM.BIT", std::string(2000, '\x22'));
    WriteBytes(folder / "UP" / "CAM.INI", IniNamed("Share"));
    // The image is named exactly as it is on disk, so what has to be found regardless of case are
    // its .BIT and .INI companions. The JSON must give the names as the folder holds them.
    const CliRun run = Run({"--simulate", "1", "--json", "download", "UP/CAM.IMG"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document.at("img"), "UP/CAM.IMG");
    EXPECT_EQ(document.at("bit"), "UP/CAM.BIT");
    EXPECT_EQ(document.at("ini"), "UP/CAM.INI");
    EXPECT_THAT(document.at("done").dump(), HasSubstr("UP/CAM.BIT downloaded"));

    // Now CAM.BIT and Cam.Bit both fit the set. The program must refuse with exit status 2 instead
    // of picking one, even though CAM.BIT matches the image's own spelling.
    WriteBytes(folder / "UP" / "Cam.Bit", std::string(2000, '\x22'));
    const CliRun ambiguous = Run({"--simulate", "1", "download", "UP/CAM.IMG"});
    EXPECT_EQ(ambiguous.exitCode, 2);
    EXPECT_THAT(ambiguous.err, HasSubstr("differ only in case"));
}
#endif

#ifndef _WIN32  // /dev/full, the disk that is always full
// What a command prints is its result: output it could not write is a failure,
// never an empty rule file or trace that exits 0.
TEST_F(InputContract, OutputThatCannotBeWrittenFailsTheCommandWithTheReason) {
    // Records the trace that the trace-show case reads back, so the test stops here if this run
    // fails.
    ASSERT_EQ(Run({"--simulate", "1", "--trace", "kept.jsonl", "status"}).exitCode, 0);
    struct OutputCase {
        const char* name;
        // The redirection is part of the text, so these cases go through a shell and not through
        // RunCli.
        std::string command;  // after the program's name, in the scratch folder
        std::string reason;
    };
    const std::vector<OutputCase> cases{
        {"udev rules", "udev-rules >/dev/full", "standard output could not be written: No space left on device"},
        {"list", "--simulate 2 list >/dev/full", "standard output could not be written"},
        {"list --json", "--simulate 2 --json list >/dev/full", "standard output could not be written"},
        {"trace-show", "trace-show kept.jsonl >/dev/full", "standard output could not be written"},
        {"--trace", "--simulate 1 --trace /dev/full status >/dev/null",
         "the trace file '/dev/full' could not be written: No space left on device"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string err = (folder / "full.err").string();
        // Standard error goes to a file of its own, which keeps the reason readable while standard
        // output is full. That path is built from the scratch folder and quoted like the others,
        // so spaces in it do no harm. Each case truncates the file, so an older reason cannot
        // satisfy a later check.
        const std::string command = "cd " + ShellQuote(folder.Path().string()) + " && " +
                                    ShellQuote(KESTRANE_CLI_PATH) + " " + c.command + " 2>" + ShellQuote(err);
        const int status = std::system(command.c_str());
        // std::system returns a wait status, and WEXITSTATUS means something only when the process
        // ended by exiting.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_THAT(ReadBytes(err), HasSubstr("error: " + c.reason));
    }
}
#endif

TEST_F(InputContract, AnEmptyListSaysWhetherUnitsAreInBootMode) {
    // Finding no units is not a failure: the status is 0, standard output stays empty for scripts
    // that read it, and the explanation goes to standard error.
    const CliRun none = Run({"--simulate", "0", "list"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "no units found\n");
    const CliRun boot = Run({"--simulate", "0", "--simulate-boot", "2", "list"});
    EXPECT_EQ(boot.exitCode, 0);
    EXPECT_THAT(boot.err, HasSubstr("2 units are in boot mode: `kestrane boot` loads"));
    // In JSON the units in boot mode are a count under their own key; `at` throws if that key is
    // absent.
    const CliRun json = Run({"--simulate", "0", "--simulate-boot", "2", "--json", "list"});
    EXPECT_EQ(nlohmann::json::parse(json.out).at("boot_mode_units"), 2);
}

// The refusal keeps the window's text, which speaks of "bigger" for -1 too; the value read is told beside it.
TEST_F(InputContract, ARegisterValueOutOfRangeIsShownAsRead) {
    // `--` ends the options, so -1 is taken as a value. The later runs pass -5 without it, which
    // covers both ways of writing a negative number. The whole of standard error is compared here,
    // so the note must come before the error.
    const CliRun negative = Run({"--simulate", "1", "i2c", "--", "-1", "12", "5"});
    EXPECT_EQ(negative.exitCode, 1);
    EXPECT_EQ(negative.err, "note: CHIP \"-1\" reads as -1, below 0\nerror: Chip Address can not be bigger than 255\n");
    const CliRun value = Run({"--simulate", "1", "i2c", "80", "12", "-5"});
    EXPECT_THAT(value.err, HasSubstr("note: VALUE \"-5\" reads as -5, below 0\n"));
    // Both the register (256) and the value (-5) are out of range. The exact comparison shows that
    // only the register is reported and that the bad value adds no note.
    const CliRun big = Run({"--simulate", "1", "i2c", "80", "256", "-5"});
    EXPECT_EQ(big.err, "error: Register address can not be bigger than 255\n") << "256 is told right already";
}

TEST_F(InputContract, TheJsonNamesTheParameterFileThatWasSent) {
    // set.img has a set.ini beside it, so the JSON must show that the file given with `--params`
    // took its place.
    const CliRun run = Run({"--simulate", "1", "--json", "download", "set.img", "--params", "good.ini"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out).at("ini"), "good.ini");
}

TEST_F(InputContract, ACommandOfOneUnitStillTakesTheUnitsSerial) {
    // The counterpart of the refused `--serial` with batch: the same serial is accepted where the
    // command works on one unit, here with two units to choose from.
    const CliRun run = Run({"--simulate", "2", "--serial", "SIM01", "--json", "write-params", "good.ini"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
}  // namespace kestrane::testing
