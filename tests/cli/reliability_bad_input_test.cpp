// Bad input to the kestrane CLI: each case must end with a clear message and
// exit status 2, leave every file as it was and send nothing to the unit.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace kestrane::testing {
namespace {

namespace fs = std::filesystem;

// Makes a file of `size` zero bytes without writing them out. `resize_file` needs a file that
// exists, so an empty one is written first; where the file system keeps holes, even 100 MiB takes
// next to no disk space.
void Sparse(const fs::path& path, std::uintmax_t size) {
    WriteBytes(path, "");
    fs::resize_file(path, size);
}

// `Volumn` is the spelling the tool reads: station_cli_test.cpp gets a range refusal out of `Phone
// Volumn=0`. A tidied spelling would name another key.
const std::string kGoodIni =
    "[Parameters]\r\nDevice #1=Cam\r\nAudio Volumn=3\r\nPhone Volumn=4\r\nMic Volumn=5\r\nColor System=1\r\n"
    "Brightness=1\r\nContrast=2\r\nHue=3\r\nSatuation=4\r\n";

// gtest builds a new fixture for each test, so SetUp fills the folder again. The cases inside one
// test share it, and a case that changed a file would spoil the ones after it.
class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // Opening a FIFO to read waits for a writer, and none comes here, so a tool that opened it
        // unchecked would hang instead of failing.
        ASSERT_EQ(::mkfifo((folder / "fifo.ini").c_str(), 0600), 0);
#endif
        WriteBytes(folder / "plain", "x");
        std::string junk;
        // 131 is odd, so 256 steps in a row give each byte value once and 4096 give each 16 times.
        // That includes 0x81, which code page 1252 leaves undefined, and the second byte, 138
        // (0x8A), cannot start a UTF-8 character.
        for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) % 256);
        WriteBytes(folder / "junk.ini", junk);
        Sparse(folder / "huge.ini", 100u * 1024 * 1024);
        Sparse(folder / "huge.img", 20u * 1024 * 1024);
        // The firmware of the `--params junk.ini` case, where the complaint must be about the
        // parameter file and not about this one.
        WriteBytes(folder / "fine.bit", std::string(600, '\x5A'));
        WriteBytes(folder / "good.ini", kGoodIni);
        // Holds a known key under another heading, so only the missing section can be the cause.
        WriteBytes(folder / "other.ini", "[Other]\r\nDevice #1=Cam\r\n");
        WriteBytes(folder / "na\xC3\xAFve \xE6\x8D\x95.ini", kGoodIni);
        fs::create_directories(folder / "state");
    }

    // The state of the simulated unit, read before and after to show nothing changed.
    std::string UnitState() { return ReadBytes(folder / "state/unit-0.flash"); }

    ScratchFolder folder;
};

struct BadCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;  // part of what standard error must say
};

TEST_F(BadInput, EveryUnusableInputIsRefusedWithExitTwoAndTouchesNothing) {
    const std::vector<BadCase> cases{
        {"missing parameter file",
         {"write-params", "nothere.ini"},
         "cannot read nothere.ini: No such file or directory"},
        {"folder as parameter file", {"write-params", "."}, ". is a folder, not a file"},
#ifdef _WIN32  // Windows reports a file in the way as a path not found
        {"path under a regular file",
         {"write-params", "plain/x.ini"},
         "cannot read plain/x.ini: No such file or directory"},
#else
        {"path under a regular file", {"write-params", "plain/x.ini"}, "cannot read plain/x.ini: Not a directory"},
#endif
#ifndef _WIN32  // FIFOs and device nodes as POSIX systems have them
        {"FIFO as parameter file", {"write-params", "fifo.ini"}, "fifo.ini is not a regular file"},
        {"FIFO as boot image", {"image-check", "fifo.ini"}, "fifo.ini is not a regular file"},
        {"FIFO as boot image to load", {"boot", "--image", "fifo.ini"}, "fifo.ini is not a regular file"},
        {"device node as parameter file", {"params-check", "/dev/null"}, "/dev/null is not a regular file"},
#endif
#ifdef _WIN32  // Windows' 1252 gives every byte a character
        {"binary junk as parameter file", {"write-params", "junk.ini"}, "has no [Parameters] section"},
        {"junk given with --params", {"download", "fine.bit", "--params", "junk.ini"}, "has no [Parameters] section"},
#else
        {"binary junk as parameter file", {"write-params", "junk.ini"}, "is neither UTF-8 nor text in code page 1252"},
        {"junk given with --params",
         {"download", "fine.bit", "--params", "junk.ini"},
         "is neither UTF-8 nor text in code page 1252"},
#endif
        {"no [Parameters] section", {"params-check", "other.ini"}, "has no [Parameters] section"},
        {"100 MB parameter file", {"write-params", "huge.ini"}, "is larger than 4 MiB"},
        {"firmware larger than the flash can take", {"download", "huge.img"}, "would overwrite the parameter block"},
        {"percent signs in a missing path", {"write-params", "%s%n%x.ini"}, "cannot read %s%n%x.ini"},
        {"firmware set that is not there", {"download", "%n.img"}, "neither %n.img nor %n.bit can be read"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--simulate", "1", "--sim-dir", "state", "--echo-timeout-ms", "200"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Taken anew for each case, so a write shows up under the case that made it.
        const std::string before = UnitState();
        const std::string junkBefore = ReadBytes(folder / "junk.ini");
        const CliRun run = RunCli(arguments, folder.Path());
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(UnitState(), before) << "the unit was written";
        EXPECT_EQ(ReadBytes(folder / "junk.ini"), junkBefore);
        // Only the size is compared: reading the content would mean 100 MiB for every case.
        EXPECT_EQ(fs::file_size(folder / "huge.ini"), 100u * 1024 * 1024);
    }
}

// Non-ASCII names and % signs are plain names: the file is used as it is.
TEST_F(BadInput, NonAsciiAndPercentNamesAreUsedAsTheyAre) {
    // Taken as a printf format, this name would read arguments nobody passed, and `%n` would write
    // through one.
    fs::copy_file(folder / "good.ini", folder / "100%s%n.ini");
    for (const std::string name : {"na\xC3\xAFve \xE6\x8D\x95.ini", "100%s%n.ini"}) {
        SCOPED_TRACE(name);
        const CliRun run = RunCli({"--simulate", "1", "--sim-dir", "state", "write-params", name}, folder.Path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Parameter write to device success"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace kestrane::testing
