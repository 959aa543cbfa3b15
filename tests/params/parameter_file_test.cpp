#include "params/parameter_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/pacer.h"
#include "device/session.h"
#include "support/recording_operator.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

class ParameterFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kestrane-params-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    static void WriteBytes(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t EntriesInDir() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

ParameterSet FullSet() {
    return ParameterSet{std::string(32, 'A'), "  Cam \"two\" ", "\"quoted\"", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
                        "7", "128", "abc", "300", "-5", "+12", "0x10", 2};
}

TEST_F(ParameterFileTest, SaveThenLoadRestoresEveryField) {
    const std::string path = PathOf("my.ini");
    for (int colour : {-1, 0, 1, 2, 3}) {
        ParameterSet values = FullSet();
        values.colourSystem = colour;
        ASSERT_EQ(SaveParameterFile(path, values), std::nullopt);
        const ParameterFileRead read = ReadParameterFile(path);
        EXPECT_EQ(read.problem, "");
        EXPECT_EQ(read.values, values) << "colour " << colour;
    }
    ParameterSet empty;
    ASSERT_EQ(SaveParameterFile(path, empty), std::nullopt);
    EXPECT_EQ(LoadParameterFile(path), empty);
}

TEST_F(ParameterFileTest, NewFileListsTheTwelveKeysInOrderWithCrLf) {
    const std::string path = PathOf("new.ini");
    ParameterSet values;
    values.deviceName1 = "Cam";
    values.brightness = "-3";
    values.colourSystem = -1;
    ASSERT_EQ(SaveParameterFile(path, values), std::nullopt);
    EXPECT_EQ(ReadBytes(path),
              "[Parameters]\r\nDevice #1=Cam\r\nDevice #2=\r\nDevice #3=\r\nDevice #4=\r\nAudio Volumn=\r\n"
              "Phone Volumn=\r\nMic Volumn=\r\nColor System=-1\r\nBrightness=-3\r\nContrast=\r\nHue=\r\n"
              "Satuation=\r\n");
    EXPECT_EQ(EntriesInDir(), 1u) << "no temporary file is left behind";
}

const char* const kWindowsFile =
    "; written by hand\r\n"
    "[Other]\r\n"
    "Name = keep me\r\n"
    "\r\n"
    "[ PARAMETERS ]\r\n"
    "device #1 = \"  Front cam  \"  \r\n"
    "DEVICE #2=Side\r\n"
    "; a comment inside the section\r\n"
    "audio volumn =  5 \r\n"
    "Color System = 2\r\n"
    "Brightness=\"\"\r\n"
    "Extra=stays\r\n"
    "[Last]\r\n"
    "x=y\r\n"
    "; closing comment\r\n";

TEST_F(ParameterFileTest, WindowsStyleFileLoads) {
    const std::string path = PathOf("win.ini");
    WriteBytes(path, kWindowsFile);
    const ParameterFileRead read = ReadParameterFile(path);
    EXPECT_EQ(read.problem, "");
    ParameterSet expected;
    expected.deviceName1 = "  Front cam  ";
    expected.deviceName2 = "Side";
    expected.audioVolume = "5";
    expected.colourSystem = 2;
    EXPECT_EQ(read.values, expected);
}

TEST_F(ParameterFileTest, SavingOverAWindowsFileKeepsEverythingElse) {
    const std::string path = PathOf("win.ini");
    WriteBytes(path, kWindowsFile);
    ParameterSet values;
    values.deviceName2 = "New side";
    values.hue = "9";
    values.colourSystem = 1;
    ASSERT_EQ(SaveParameterFile(path, values), std::nullopt);

    const std::string text = ReadBytes(path);
    for (const char* kept : {"; written by hand\r\n", "[Other]\r\nName=keep me\r\n", "; a comment inside the section\r\n",
                             "Extra=stays\r\n", "[Last]\r\nx=y\r\n", "; closing comment\r\n"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\nin:\n" << text;
    }
    // Existing keys replaced where they stand (in their own spelling), new ones at the section's end.
    const auto at = [&](const char* s) { return text.find(s); };
    EXPECT_LT(at("device #1=\r\n"), at("DEVICE #2=New side\r\n"));
    EXPECT_LT(at("DEVICE #2=New side\r\n"), at("audio volumn=\r\n"));
    EXPECT_LT(at("Color System=1\r\n"), at("Extra=stays"));
    EXPECT_LT(at("Extra=stays"), at("Device #3=\r\n"));
    EXPECT_LT(at("Device #3=\r\n"), at("Hue=9\r\n"));
    EXPECT_LT(at("Satuation=\r\n"), at("[Last]"));
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
    EXPECT_EQ(LoadParameterFile(path), values);
}

TEST_F(ParameterFileTest, LfOnlyAndUtf8BomFilesLoad) {
    const std::string path = PathOf("lf.ini");
    WriteBytes(path, "\xEF\xBB\xBF[Parameters]\nDevice #1=Caf\xC3\xA9\nHue=-4\n");
    const ParameterSet values = LoadParameterFile(path);
    EXPECT_EQ(values.deviceName1, "Caf\xC3\xA9");
    EXPECT_EQ(values.hue, "-4");
}

TEST_F(ParameterFileTest, Utf16LeFileWithBomLoads) {
    const std::u16string text = u"[Parameters]\r\nDevice #1=Cam\u00E9ra \U0001F600\r\nContrast=77\r\nColor System=3\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    const std::string path = PathOf("utf16.ini");
    WriteBytes(path, bytes);
    const ParameterSet values = LoadParameterFile(path);
    EXPECT_EQ(values.deviceName1, "Cam\xC3\xA9ra \xF0\x9F\x98\x80");
    EXPECT_EQ(values.contrast, "77");
    EXPECT_EQ(values.colourSystem, 3);
}

TEST_F(ParameterFileTest, LongValuesKeepTheirFirst32Units) {
    const std::string path = PathOf("long.ini");
    const std::string smile = "\xF0\x9F\x98\x80";
    WriteBytes(path, "[Parameters]\r\nDevice #1=" + std::string(40, 'L') + "\r\nDevice #2=" + std::string(31, 'S') +
                         smile + "\r\nDevice #3=" + std::string(30, 'T') + smile + "Z\r\nBrightness=abc\r\n");
    const ParameterSet values = LoadParameterFile(path);
    EXPECT_EQ(values.deviceName1, std::string(32, 'L'));
    EXPECT_EQ(values.deviceName2, std::string(31, 'S')) << "a surrogate pair is never split";
    EXPECT_EQ(values.deviceName3, std::string(30, 'T') + smile);
    EXPECT_EQ(values.brightness, "abc") << "values are not checked on load";
}

struct ColourCase {
    const char* text;
    int expected;
};

class ColourSystemLoadTest : public ParameterFileTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourSystemLoadTest, SelectsTheIndexOrNothing) {
    const std::string path = PathOf("colour.ini");
    WriteBytes(path, std::string("[Parameters]\r\nColor System=") + GetParam().text + "\r\n");
    EXPECT_EQ(LoadParameterFile(path).colourSystem, GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Values, ColourSystemLoadTest,
                         ::testing::Values(ColourCase{"2", 2}, ColourCase{"0", 0}, ColourCase{"3", 3},
                                           ColourCase{"4", -1}, ColourCase{"17", -1}, ColourCase{"-1", -1},
                                           ColourCase{"abc", 0}, ColourCase{"", 0}, ColourCase{" 1x", 1},
                                           ColourCase{"99999999999999", -1}));

TEST_F(ParameterFileTest, MissingFileOrSectionReadsEmptyValues) {
    const ParameterFileRead missing = ReadParameterFile(PathOf("absent.ini"));
    EXPECT_EQ(missing.values, ParameterSet{});
    EXPECT_NE(missing.problem.find("No such file or directory"), std::string::npos) << missing.problem;

    const std::string path = PathOf("other.ini");
    WriteBytes(path, "[Something]\r\nDevice #1=x\r\n");
    const ParameterFileRead noSection = ReadParameterFile(path);
    EXPECT_EQ(noSection.values, ParameterSet{});
    EXPECT_NE(noSection.problem.find("[Parameters]"), std::string::npos);
}

TEST_F(ParameterFileTest, JunkAndHugeFilesLoadEmpty) {
    const std::string junk = PathOf("junk.ini");
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7919) & 0xFF);
    WriteBytes(junk, bytes);
    const ParameterFileRead junkRead = ReadParameterFile(junk);
    EXPECT_EQ(junkRead.values.deviceName1.size() <= 32 * 3, true);

    const std::string huge = PathOf("huge.ini");
    {
        std::ofstream out(huge, std::ios::binary);
        out << "[Parameters]\r\nDevice #1=big\r\n";
        out.seekp(100 * 1024 * 1024);  // a sparse 100 MB file
        out << 'x';
    }
    const ParameterFileRead hugeRead = ReadParameterFile(huge);
    EXPECT_EQ(hugeRead.values, ParameterSet{});
    EXPECT_NE(hugeRead.problem.find("larger than 4 MiB"), std::string::npos) << hugeRead.problem;

    // Saving over it is refused rather than rewriting what could not be read.
    const auto refused = SaveParameterFile(huge, FullSet());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(fs::file_size(huge), 100u * 1024 * 1024 + 1);
}

// Opening a FIFO for reading would wait for a writer forever.
TEST_F(ParameterFileTest, FifosAndFoldersAreNeitherReadNorReplaced) {
    const std::string fifo = PathOf("pipe.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir_.string()}) {
        const ParameterFileRead read = ReadParameterFile(path);
        EXPECT_EQ(read.values, ParameterSet{});
        EXPECT_NE(read.problem.find("not a regular file"), std::string::npos) << read.problem;
        EXPECT_TRUE(SaveParameterFile(path, FullSet()).has_value()) << path;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(ParameterFileTest, LineBreaksInValuesAreRefused) {
    const std::string path = PathOf("inject.ini");
    WriteBytes(path, "[Parameters]\r\nHue=1\r\n");
    const std::string before = ReadBytes(path);
    for (const char* text : {"x\r\n[Evil]\r\nk=v", "x\nAudio Volumn=7", "x\r"}) {
        ParameterSet values;
        values.deviceName3 = text;
        const auto refused = SaveParameterFile(path, values);
        ASSERT_TRUE(refused.has_value());
        EXPECT_NE(refused->find("\"Device #3\""), std::string::npos) << *refused;
        EXPECT_NE(refused->find("line break"), std::string::npos) << *refused;
        EXPECT_EQ(ReadBytes(path), before);
    }
}

TEST_F(ParameterFileTest, SaveUnderAFileInsteadOfAFolderFails) {
    const std::string blocker = PathOf("not-a-folder");
    WriteBytes(blocker, "plain file");
    const auto failed = SaveParameterFile(blocker + "/my.ini", FullSet());
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->find("could not be written"), std::string::npos) << *failed;
    EXPECT_NE(failed->find("Not a directory"), std::string::npos) << *failed;
    EXPECT_EQ(ReadBytes(blocker), "plain file");
}

TEST_F(ParameterFileTest, FailedWriteLeavesTheOldFileByteForByte) {
    const std::string path = PathOf("keep.ini");
    const std::string old = std::string(kWindowsFile);
    WriteBytes(path, old);

    // A file-size limit makes the write itself fail part way, even for root.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const auto failed = SaveParameterFile(path, FullSet());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->find("could not be written: File too large"), std::string::npos) << *failed;
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(EntriesInDir(), 1u) << "the temporary file is removed";
}

TEST_F(ParameterFileTest, SavingThroughALinkUpdatesItsTarget) {
    const std::string target = PathOf("real.ini");
    const std::string link = PathOf("link.ini");
    WriteBytes(target, "[Other]\r\na=1\r\n");
    fs::create_symlink(target, link);
    ASSERT_EQ(SaveParameterFile(link, FullSet()), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(LoadParameterFile(target), FullSet());
}

TEST_F(ParameterFileTest, LoadAndSaveButtons) {
    testing::RecordingOperator ui;
    struct NoHid : HidBackend {
        HidEnumeration Enumerate() override { return {}; }
        HidOpenResult Open(const std::string&, HidAccess) override { return {nullptr, ENODEV}; }
    } hid;
    VirtualPacer pacer;
    FixedClock clock(0);
    Session session(hid, ui, pacer, clock);

    const std::string path = PathOf("buttons.ini");
    ASSERT_EQ(SaveParameters(session, path, FullSet()), std::nullopt);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(session.iniPath, "") << "saving does not change the ini path";
    EXPECT_FALSE(session.parametersLoaded);

    ParameterSet controls;
    EXPECT_EQ(LoadParameters(session, path, controls), std::nullopt);
    EXPECT_EQ(controls, FullSet());
    EXPECT_EQ(session.iniPath, path);
    EXPECT_TRUE(session.parametersLoaded);

    const std::string broken = PathOf("file") + "/x.ini";
    WriteBytes(PathOf("file"), "");
    const auto failed = SaveParameters(session, broken, controls);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(ui.errors, std::vector<std::string>{*failed});
    EXPECT_TRUE(ui.log.empty());

    // Loading a file that is not there still empties the controls and sets the flag.
    Session fresh(hid, ui, pacer, clock);
    EXPECT_TRUE(LoadParameters(fresh, PathOf("absent.ini"), controls).has_value());
    EXPECT_EQ(controls, ParameterSet{});
    EXPECT_TRUE(fresh.parametersLoaded);
    EXPECT_EQ(fresh.iniPath, PathOf("absent.ini"));
}

}  // namespace
}  // namespace kestrane
