/*
 * Checks that control values survive a trip through an INI file and that saving disturbs nothing
 * else in it. The file functions work on a path, and the text functions run the same kind of read
 * and save on bytes in memory. A read returns the values together with a problem text that is
 * empty on success, while a save returns nullopt on success or the reason it was refused. Tests on
 * disk share a fixture with a scratch folder, and refusals are followed by a look at the old
 * bytes. The last part goes through the panel functions, which also report errors to the user
 * interface.
 */
#include "params/parameter_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <process.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_path.h"
#include "base/pacer.h"
#include "device/session.h"
#include "support/recording_sink.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"
#include "support/code_pages.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

// Code page for the tests that do not vary it. It matters for 8-bit files that are not UTF-8,
// since ASCII, UTF-8 and marked UTF-16 files read the same without it.
const CodePage& Ansi() { return testing::Windows1252(); }

class ParameterFileTest : public ::testing::Test {
protected:
    // Counts what lies directly in the scratch folder, so a temporary file left over from a save
    // shows up as an extra entry.
    std::size_t EntriesInDir() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()));
    }

    // gtest builds a new fixture object for every test, so files of one test are not seen by the
    // next.
    testing::ScratchFolder folder_;
};

// Writes the low byte of a unit first, so U+00FC becomes FC 00. It works on code units, so a
// character beyond the BMP goes out as its two surrogates in turn.
std::string Utf16LeWithBom(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Values that a careless writer would damage: a name of full length, outer blanks with quotes
// inside, a value wholly in quotes, and characters beyond ASCII. Brightness 300 and contrast -5
// lie outside the accepted ranges on purpose, because saving and loading do not check values.
ParameterSet FullSet() {
    return ParameterSet{std::string(32, 'A'),
                        "  Cam \"two\" ",
                        "\"quoted\"",
                        "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
                        "7",
                        "128",
                        "abc",
                        "300",
                        "-5",
                        "+12",
                        "0x10",
                        2};
}

TEST_F(ParameterFileTest, SaveThenLoadRestoresEveryField) {
    const std::string path = folder_.File("my.ini");
    // The first pass creates the file and the later ones save into it, so both ways of saving are
    // covered. -1 stands for no selection and has to come back as -1.
    for (int colour : {-1, 0, 1, 2, 3}) {
        ParameterSet values = FullSet();
        values.colourSystem = colour;
        ASSERT_EQ(SaveParameterFile(path, values, Ansi()), std::nullopt);
        const ParameterFileRead read = ReadParameterFile(path, Ansi());
        EXPECT_EQ(read.problem, "");
        EXPECT_EQ(read.values, values) << "colour " << colour;
    }
    // Saving empty values over filled ones must blank the keys. If they were skipped as having
    // nothing to write, the old values would be loaded again.
    ParameterSet empty;
    ASSERT_EQ(SaveParameterFile(path, empty, Ansi()), std::nullopt);
    EXPECT_EQ(LoadParameterFile(path, Ansi()), empty);
}

// The same bytes on Linux and on Windows, where this test runs too: a file
// saved on either reads the same on the other. The folder's name is not
// ASCII, as a technician's user folder may not be.
TEST_F(ParameterFileTest, AFileSavedOnEitherSystemHasTheSameBytes) {
    const fs::path folder = folder_ / ("M\xC3\xBCller \xE6\x8D\x95");
    fs::create_directories(folder);
    // The parameter file functions take paths as UTF-8 strings, so the native path is converted
    // before it is handed over.
    const std::string path = Utf8FromFilePath(folder / "station.ini");
    // Follows the member order of ParameterSet, where the colour system comes last. In the file
    // its key stands between the mic volume and the brightness.
    const ParameterSet values{
        "Kamera S\xC3\xBC"
        "d",
        "\xE6\x8D\x95\xE8\x8E\xB7 2",
        "Cam \xF0\x9F\x98\x80",
        "",
        "5",
        "64",
        "200",
        "-12",
        "128",
        "7",
        "99",
        1};
    ASSERT_EQ(SaveParameterFile(path, values, Ansi()), std::nullopt);
    // Names beyond ASCII make a new file UTF-16LE with its mark, which the old tool reads exactly.
    const std::string expected = Utf16LeWithBom(
        u"[Parameters]\r\nDevice #1=Kamera S\u00FCd\r\nDevice #2=\u6355\u83B7 2\r\n"
        u"Device #3=Cam \U0001F600\r\nDevice #4=\r\nAudio Volumn=5\r\nPhone Volumn=64\r\nMic Volumn=200\r\n"
        u"Color System=1\r\nBrightness=-12\r\nContrast=128\r\nHue=7\r\nSatuation=99\r\n");
    EXPECT_EQ(ReadBytes(folder / "station.ini"), expected);
    const ParameterFileRead read = ReadParameterFile(path, Ansi());
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.values, values);
}

TEST_F(ParameterFileTest, NewFileListsTheTwelveKeysInOrderWithCrLf) {
    const std::string path = folder_.File("new.ini");
    ParameterSet values;
    values.deviceName1 = "Cam";
    values.brightness = "-3";
    values.colourSystem = -1;
    // The values are plain ASCII, so the file gets no byte order mark, unlike a new file holding a
    // name beyond ASCII.
    ASSERT_EQ(SaveParameterFile(path, values, Ansi()), std::nullopt);
    EXPECT_EQ(ReadBytes(path),
              "[Parameters]\r\nDevice #1=Cam\r\nDevice #2=\r\nDevice #3=\r\nDevice #4=\r\nAudio Volumn=\r\n"
              "Phone Volumn=\r\nMic Volumn=\r\nColor System=-1\r\nBrightness=-3\r\nContrast=\r\nHue=\r\n"
              "Satuation=\r\n");
    EXPECT_EQ(EntriesInDir(), 1u) << "no temporary file is left behind";
}

// Exercises the loose spelling a reader has to accept: blanks inside the section brackets, keys in
// other case, blanks around the equals sign, quoted values and comments between keys. The failed
// write test reuses it as the old content that must survive.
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
    const std::string path = folder_.File("win.ini");
    WriteBytes(path, kWindowsFile);
    const ParameterFileRead read = ReadParameterFile(path, Ansi());
    EXPECT_EQ(read.problem, "");
    // Quotes keep the outer blanks of the first name, while the unquoted " 5 " is trimmed to "5".
    // Keys the file lacks stay at their defaults, and the unknown key Extra is ignored.
    ParameterSet expected;
    expected.deviceName1 = "  Front cam  ";
    expected.deviceName2 = "Side";
    expected.audioVolume = "5";
    expected.colourSystem = 2;
    EXPECT_EQ(read.values, expected);
}

// Files as other tools leave them. Each save changes "Device #1", "Color
// System" and "Hue" (the other values are those the file already holds), so
// the file must come back with exactly those values replaced.
ParameterSet OldValues() {
    return ParameterSet{"Cam A", "Cam B", "", "", "5", "64", "128", "-10", "128", "5", "100", 1};
}
// Differs from OldValues in three members only. The rest has to stay equal, or more lines of the
// expected files would change.
ParameterSet NewValues() {
    ParameterSet values = OldValues();
    values.deviceName1 = "New A";
    values.hue = "-3";
    values.colourSystem = 2;
    return values;
}

struct SaveCase {
    const char* name;
    std::string before;
    std::string after;
    // A case that gives only a name and two texts saves NewValues and is expected to hold
    // OldValues beforehand.
    ParameterSet saved = NewValues();
    // nullopt marks files that lack some keys. Their content cannot equal a full set of old
    // values, so the load before the save is left out.
    std::optional<ParameterSet> held = OldValues();  // what the file gives before the save, when it holds every key
};

// A save replaces just the characters of a changed value: device #1 = "Cam A" followed by two
// blanks becomes device #1 = New A with the same two blanks, while the quotes around the unchanged
// -10 remain. Of duplicate keys, the first is both read and changed. Missing keys go in after the
// section's last entry, ahead of a trailing comment, and use the line break the file already has.
// If the section is missing, it is added at the end, after a line break for an unfinished last
// line.
std::vector<SaveCase> SaveCases() {
    return {
        {"windows_crlf_comments_other_sections_odd_spacing",
         "; written by hand\r\n[Other]\r\nName = keep me\r\n\r\n[ PARAMETERS ]\r\n"
         "device #1 = \"Cam A\"  \r\nDEVICE #2=Cam B\r\n; a comment inside the section\r\nDevice #3=\r\nDevice #4=\r\n"
         "audio volumn =  5 \r\nPhone Volumn=64\r\nMic Volumn=128\r\nColor System = 1\r\nBrightness=\"-10\"\r\n"
         "Contrast=128\r\nHue\t=\t5\r\nSatuation=100\r\nExtra=stays\r\n[Last]\r\nx=y\r\n; closing comment\r\n",
         "; written by hand\r\n[Other]\r\nName = keep me\r\n\r\n[ PARAMETERS ]\r\n"
         "device #1 = New A  \r\nDEVICE #2=Cam B\r\n; a comment inside the section\r\nDevice #3=\r\nDevice #4=\r\n"
         "audio volumn =  5 \r\nPhone Volumn=64\r\nMic Volumn=128\r\nColor System = 2\r\nBrightness=\"-10\"\r\n"
         "Contrast=128\r\nHue\t=\t-3\r\nSatuation=100\r\nExtra=stays\r\n[Last]\r\nx=y\r\n; closing comment\r\n"},
        {"duplicate_keys_change_where_first_read_lf_and_lines_without_equals",
         "[Parameters]\nDevice #1=Cam A\nDevice #1=ignored second\nnotes without an equals sign\n# hash comment\n"
         "Device #2=Cam B\nDevice #3=\nDevice #4=\nAudio Volumn=5\nPhone Volumn=64\nMic Volumn=128\nColor System=1\n"
         "Brightness=-10\nContrast=128\nHue=5\nHue=77\nSatuation=100\n\n\n[parameters]\nColor System=3\n",
         "[Parameters]\nDevice #1=New A\nDevice #1=ignored second\nnotes without an equals sign\n# hash comment\n"
         "Device #2=Cam B\nDevice #3=\nDevice #4=\nAudio Volumn=5\nPhone Volumn=64\nMic Volumn=128\nColor System=2\n"
         "Brightness=-10\nContrast=128\nHue=-3\nHue=77\nSatuation=100\n\n\n[parameters]\nColor System=3\n"},
        {"utf16le_with_bom_from_the_windows_profile_functions",
         Utf16LeWithBom(u"[Parameters]\r\nDevice #1=Cam A\r\nDevice #2=Cam B\r\nDevice #3=\r\nDevice #4=\r\n"
                        u"Audio Volumn=5\r\nPhone Volumn=64\r\nMic Volumn=128\r\nColor System=1\r\nBrightness=-10\r\n"
                        u"Contrast=128\r\nHue=5\r\nSatuation=100\r\n[R\u00E9glage]\r\nNom=Cam\u00E9ra \U0001F600\r\n"),
         Utf16LeWithBom(u"[Parameters]\r\nDevice #1=Cam\u00E9ra \U0001F600\r\nDevice #2=Cam B\r\nDevice #3=\r\n"
                        u"Device #4=\r\nAudio Volumn=5\r\nPhone Volumn=64\r\nMic Volumn=128\r\nColor System=2\r\n"
                        u"Brightness=-10\r\nContrast=128\r\nHue=-3\r\nSatuation=100\r\n[R\u00E9glage]\r\n"
                        u"Nom=Cam\u00E9ra \U0001F600\r\n"),
         [] {
             // The name is changed to one beyond ASCII, which a UTF-16 file can hold without
             // changing its encoding.
             ParameterSet values = NewValues();
             values.deviceName1 = "Cam\xC3\xA9ra \xF0\x9F\x98\x80";
             return values;
         }()},
        {"utf8_bom_missing_keys_go_after_the_last_entry_of_the_section",
         "\xEF\xBB\xBF[Parameters]\r\nDevice #1=Cam A\r\nHue=5\r\n; trailing note\r\n\r\n[Next]\r\nk=v",
         "\xEF\xBB\xBF[Parameters]\r\nDevice #1=New A\r\nHue=-3\r\nDevice #2=Cam B\r\nDevice #3=\r\nDevice #4=\r\n"
         "Audio Volumn=5\r\nPhone Volumn=64\r\nMic Volumn=128\r\nColor System=2\r\nBrightness=-10\r\n"
         "Contrast=128\r\nSatuation=100\r\n; trailing note\r\n\r\n[Next]\r\nk=v",
         NewValues(), std::nullopt},
        {"no_section_and_no_last_line_break", "; only other tools' settings\n[Other]\nk=v",
         "; only other tools' settings\n[Other]\nk=v\n[Parameters]\nDevice #1=New A\nDevice #2=Cam B\nDevice #3=\n"
         "Device #4=\nAudio Volumn=5\nPhone Volumn=64\nMic Volumn=128\nColor System=2\nBrightness=-10\n"
         "Contrast=128\nHue=-3\nSatuation=100\n",
         NewValues(), std::nullopt},
        {"same_values_leave_the_file_as_it_was",
         "[Parameters]\r\n Device #1 = \"Cam A\"\r\nDevice #2=Cam B\r\nDevice #3=\r\nDevice #4=\r\nAudio Volumn=5\r\n"
         "Phone Volumn=64\r\nMic Volumn=128\r\nColor System=1\r\nBrightness=-10\r\nContrast=128\r\nHue=5\r\n"
         "Satuation=100",
         "[Parameters]\r\n Device #1 = \"Cam A\"\r\nDevice #2=Cam B\r\nDevice #3=\r\nDevice #4=\r\nAudio Volumn=5\r\n"
         "Phone Volumn=64\r\nMic Volumn=128\r\nColor System=1\r\nBrightness=-10\r\nContrast=128\r\nHue=5\r\n"
         "Satuation=100",
         OldValues()},
    };
}

TEST_F(ParameterFileTest, SavingIntoFilesOfOtherToolsChangesOnlyTheValues) {
    for (const SaveCase& c : SaveCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.File(std::string(c.name) + ".ini");
        WriteBytes(path, c.before);
        // Loading first proves that the values are found in this layout, so a wrong result after
        // the save can be traced to the save.
        if (c.held) {
            EXPECT_EQ(LoadParameterFile(path, Ansi()), *c.held) << "values are read where they first stand";
        }
        ASSERT_EQ(SaveParameterFile(path, c.saved, Ansi()), std::nullopt);
        // A comparison of raw bytes, since a comparison of values alone would miss changed
        // comments, spacing, line breaks or marks.
        EXPECT_EQ(ReadBytes(path), c.after);
        EXPECT_EQ(LoadParameterFile(path, Ansi()), c.saved);
    }
}

// Parameter files as the Windows profile functions and other tools leave
// them, read and saved in the ANSI code page given. "Device #1" is the name
// under test; the other keys are ASCII and stand in the file already, so a
// save changes that one value alone.
const char* const kAsciiKeys =
    "Device #2=\r\nDevice #3=\r\nDevice #4=\r\nAudio Volumn=5\r\nPhone Volumn=64\r\nMic Volumn=128\r\n"
    "Color System=1\r\nBrightness=-10\r\nContrast=128\r\nHue=5\r\nSatuation=100\r\n";
// Has to match kAsciiKeys character for character: the case that turns an ASCII file into UTF-16
// starts from the 8-bit text and is compared with this one.
const char16_t* const kAsciiKeys16 =
    u"Device #2=\r\nDevice #3=\r\nDevice #4=\r\nAudio Volumn=5\r\nPhone Volumn=64\r\nMic Volumn=128\r\n"
    u"Color System=1\r\nBrightness=-10\r\nContrast=128\r\nHue=5\r\nSatuation=100\r\n";

// The first argument is text placed ahead of the section. It can hold bytes beyond ASCII, which
// influence how the whole file is read even when the name is plain.
std::string WithName(std::string_view before, std::string_view name) {
    return std::string(before) + "[Parameters]\r\nDevice #1=" + std::string(name) + "\r\n" + kAsciiKeys;
}
// UTF-16 counterpart of WithName, with the mark at the very start, ahead of the leading text.
std::string WithName16(std::u16string_view before, std::u16string_view name) {
    return Utf16LeWithBom(std::u16string(before) + u"[Parameters]\r\nDevice #1=" + std::u16string(name) + u"\r\n" +
                          kAsciiKeys16);
}

struct EncodingCase {
    const char* name;
    unsigned codePage;
    // Raw bytes in the encoding of the case, whereas the names to read and to save are given in
    // UTF-8.
    std::string file;                 // the bytes before
    std::string read;                 // "Device #1" as read, UTF-8
    std::string readProblem;          // part of the read's problem; empty: none
    std::optional<std::string> save;  // "Device #1" saved into the file, UTF-8
    std::string after;                // the bytes after the save, or part of its refusal
    // Decides how the member before it is used: as the complete file when false, or as a part of
    // the refusal text when true.
    bool refused = false;
};

// Literals such as "S\xFC" "d" are split because d is a hex digit and would be taken into the
// escape. Saving a name that itself has quotes around it adds a second pair, since reading takes
// one pair off. The byte E9 before a line break is not well-formed UTF-8, so the file without the
// section is read in its code page and the new section is written in it too.
std::vector<EncodingCase> EncodingCases() {
    return {
        // Windows-1252 files of the old tool: 8-bit, read as such, and saved untouched byte for byte.
        {"western_umlaut", 1252,
         WithName("",
                  "Kamera S\xFC"
                  "d"),
         "Kamera S\xC3\xBC"
         "d",
         "",
         "Kamera S\xC3\xBC"
         "d",
         WithName("",
                  "Kamera S\xFC"
                  "d")},
        {"western_accent_and_euro", 1252, WithName("", "Caf\xE9 \x80"), "Caf\xC3\xA9 \xE2\x82\xAC", "",
         "Caf\xC3\xA9 \xE2\x82\xAC", WithName("", "Caf\xE9 \x80")},
        {"western_new_name_stays_in_the_code_page", 1252,
         WithName("; f\xFCr Halle 2\r\n",
                  "Kamera S\xFC"
                  "d"),
         "Kamera S\xC3\xBC"
         "d",
         "",
         "\xC3\x89"
         "cran \xC2\xB1 \xE2\x80\x9Cneu\xE2\x80\x9D",
         WithName("; f\xFCr Halle 2\r\n",
                  "\xC9"
                  "cran \xB1 \x93neu\x94")},
        {"western_quoted_value", 1252, WithName("", "\"Caf\xE9\""), "Caf\xC3\xA9", "", "\"Caf\xC3\xA9\"",
         WithName("", "\"\"Caf\xE9\"\"")},
        {"western_refuses_what_it_cannot_hold", 1252,
         WithName("",
                  "Kamera S\xFC"
                  "d"),
         "Kamera S\xC3\xBC"
         "d",
         "", "Kamera \xE6\x9D\xB1",
         "\"Device #1\" holds \"\xE6\x9D\xB1\" (U+6771), which its code page 1252 cannot hold", true},
        // Central European, Cyrillic and Japanese systems: the same bytes mean other letters.
        {"central_european", 1250,
         WithName("",
                  "Pr\xB9"
                  "d \x8A"
                  "um"),
         "Pr\xC4\x85"
         "d \xC5\xA0"
         "um",
         "",
         "Pr\xC4\x85"
         "d \xC5\xA0"
         "um",
         WithName("",
                  "Pr\xB9"
                  "d \x8A"
                  "um")},
        {"cyrillic", 1251, WithName("[\xD0\xE0\xE7\xED\xEE\xE5]\r\nk=\xE4\r\n", "\xCA\xE0\xEC\xE5\xF0\xE0"),
         "\xD0\x9A\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0", "", "\xD0\x9F\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82",
         WithName("[\xD0\xE0\xE7\xED\xEE\xE5]\r\nk=\xE4\r\n", "\xCF\xF3\xEB\xFC\xF2")},
        // Shift-JIS: the second byte of a character can be '\' or ']' and is no ASCII there.
        {"japanese_second_bytes_that_look_like_ascii", 932, WithName("", "\x95\x5C\x8E\xA6 \x83\x4A\x83\x81\x83\x89"),
         "\xE8\xA1\xA8\xE7\xA4\xBA \xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9", "", "\xE8\xA1\xA8\xE7\xA4\xBA\xE2\x85\xA0",
         WithName("", "\x95\x5C\x8E\xA6\x87\x54")},
        {"japanese_cut_short_is_no_text_of_the_code_page", 932, WithName("", "abc\x83"), "", "code page 932", "x",
         "code page 932", true},
        // Well-formed UTF-8 is UTF-8 whatever the code page, and a UTF-8 file stays one.
        {"utf8_is_read_as_utf8", 1252,
         WithName("[Other]\r\nName=Caf\xC3\xA9\r\n",
                  "Kamera S\xC3\xBC"
                  "d"),
         "Kamera S\xC3\xBC"
         "d",
         "", "\xE6\x9D\xB1 2", WithName("[Other]\r\nName=Caf\xC3\xA9\r\n", "\xE6\x9D\xB1 2")},
        {"utf8_mark", 1252, "\xEF\xBB\xBF" + WithName("", "Caf\xC3\xA9"), "Caf\xC3\xA9", "", "Caf\xC3\xA9s",
         "\xEF\xBB\xBF" + WithName("", "Caf\xC3\xA9s")},
        // UTF-16 with its mark stays UTF-16, and holds every character.
        {"utf16le", 1252, WithName16(u"", u"Kamera S\u00FCd"),
         "Kamera S\xC3\xBC"
         "d",
         "", "Cam \xF0\x9F\x98\x80 \xE6\x9D\xB1", WithName16(u"", u"Cam \U0001F600 \u6771")},
        // ASCII text stays 8-bit while the values are ASCII, and turns into UTF-16LE when one is not.
        {"ascii_stays_ascii", 1252, WithName("; note\r\n", "Cam"), "Cam", "", "Cam 2", WithName("; note\r\n", "Cam 2")},
        {"ascii_file_with_a_name_beyond_ascii", 1252, WithName("; note\r\n", "Cam"), "Cam", "",
         "Kamera S\xC3\xBC"
         "d",
         WithName16(u"; note\r\n", u"Kamera S\u00FCd")},
        {"new_file_with_a_name_beyond_ascii", 1252, "", "", "[Parameters]",
         "Kamera S\xC3\xBC"
         "d",
         Utf16LeWithBom(u"[Parameters]\r\nDevice #1=Kamera S\u00FCd\r\nDevice #2=\r\nDevice #3=\r\nDevice #4=\r\n"
                        u"Audio Volumn=\r\nPhone Volumn=\r\nMic Volumn=\r\nColor System=0\r\nBrightness=\r\n"
                        u"Contrast=\r\nHue=\r\nSatuation=\r\n")},
        {"ansi_file_without_the_section", 1252, "[Other]\r\nName=Caf\xE9\r\n", "", "[Parameters]", "Caf\xC3\xA9",
         "[Other]\r\nName=Caf\xE9\r\n[Parameters]\r\nDevice #1=Caf\xE9\r\nDevice #2=\r\nDevice #3=\r\n"
         "Device #4=\r\nAudio Volumn=\r\nPhone Volumn=\r\nMic Volumn=\r\nColor System=0\r\nBrightness=\r\n"
         "Contrast=\r\nHue=\r\nSatuation=\r\n"},
    };
}

// Works on text in memory, so the name "unit.ini" needs no file behind it.
TEST_F(ParameterFileTest, FilesAreReadAndSavedInTheirEncodingAndCodePage) {
    for (const EncodingCase& c : EncodingCases()) {
        SCOPED_TRACE(c.name);
        // Opened for each case, because the same bytes stand for different letters: B9 is read as
        // U+0105 under 1250.
        const std::unique_ptr<CodePage> codePage = testing::OpenCodePageOrDie(c.codePage);
        const ParameterFileRead read = ReadParameterText(c.file, "unit.ini", *codePage);
        if (c.readProblem.empty()) {
            EXPECT_EQ(read.problem, "");
            EXPECT_EQ(read.values.deviceName1, c.read);
        } else {
            // Only a part of the text is looked for, so the rest of the message can be reworded
            // without touching the cases.
            EXPECT_NE(read.problem.find(c.readProblem), std::string::npos) << read.problem;
        }
        if (!c.save) continue;
        // Starts from what was just read, so only the name under test differs. For a file without
        // the section this means defaults in the other keys, which the expected text lists as
        // empty values and a colour system of 0.
        ParameterSet values = read.values;
        values.deviceName1 = *c.save;
        // A copy, because the save edits the text it is given in place. The original is needed
        // afterwards to show that a refusal changed nothing.
        std::string text = c.file;
        const std::optional<std::string> refusal = SaveParameterText(text, "unit.ini", values, *codePage);
        if (c.refused) {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_NE(refusal->find(c.after), std::string::npos) << *refusal;
            EXPECT_EQ(text, c.file) << "a refused save leaves the file as it was";
            // After a refusal there is no new text to compare or read back.
            continue;
        }
        ASSERT_EQ(refusal, std::nullopt);
        EXPECT_EQ(text, c.after);
        // Reads the new text with the same code page, which would expose a name written in one
        // encoding and recognised as another.
        const ParameterFileRead back = ReadParameterText(text, "unit.ini", *codePage);
        EXPECT_EQ(back.problem, "");
        EXPECT_EQ(back.values, values);
    }
}

TEST_F(ParameterFileTest, LfOnlyAndUtf8BomFilesLoad) {
    const std::string path = folder_.File("lf.ini");
    WriteBytes(path, "\xEF\xBB\xBF[Parameters]\nDevice #1=Caf\xC3\xA9\nHue=-4\n");
    // The UTF-8 mark must not be taken as part of the first line, or the section header would not
    // be recognised and both values would stay empty.
    const ParameterSet values = LoadParameterFile(path, Ansi());
    EXPECT_EQ(values.deviceName1, "Caf\xC3\xA9");
    EXPECT_EQ(values.hue, "-4");
}

TEST_F(ParameterFileTest, Utf16LeFileWithBomLoads) {
    const std::u16string text =
        u"[Parameters]\r\nDevice #1=Cam\u00E9ra \U0001F600\r\nContrast=77\r\nColor System=3\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    const std::string path = folder_.File("utf16.ini");
    WriteBytes(path, bytes);
    const ParameterSet values = LoadParameterFile(path, Ansi());
    // The two surrogates in the file have to be joined into one character of four UTF-8 bytes, not
    // converted one by one.
    EXPECT_EQ(values.deviceName1, "Cam\xC3\xA9ra \xF0\x9F\x98\x80");
    EXPECT_EQ(values.contrast, "77");
    EXPECT_EQ(values.colourSystem, 3);
}

// The cut counts UTF-16 units. 31 letters plus the pair make 33 units, and keeping 32 would leave
// half a pair, so the pair goes as a whole and 31 letters stay. With 30 letters the pair fills
// units 31 and 32, and just the Z is dropped.
TEST_F(ParameterFileTest, LongValuesKeepTheirFirst32Units) {
    const std::string path = folder_.File("long.ini");
    const std::string smile = "\xF0\x9F\x98\x80";
    WriteBytes(path, "[Parameters]\r\nDevice #1=" + std::string(40, 'L') + "\r\nDevice #2=" + std::string(31, 'S') +
                         smile + "\r\nDevice #3=" + std::string(30, 'T') + smile + "Z\r\nBrightness=abc\r\n");
    const ParameterSet values = LoadParameterFile(path, Ansi());
    EXPECT_EQ(values.deviceName1, std::string(32, 'L'));
    EXPECT_EQ(values.deviceName2, std::string(31, 'S')) << "a surrogate pair is never split";
    EXPECT_EQ(values.deviceName3, std::string(30, 'T') + smile);
    EXPECT_EQ(values.brightness, "abc") << "values are not checked on load";
}

// Values read as the Windows profile functions read them: one pair of
// enclosing quotes of either kind goes, and only the first [Parameters]
// section counts however its name is spelt.
TEST_F(ParameterFileTest, ValuesAreReadAsTheProfileFunctionsReadThem) {
    const std::string path = folder_.File("quotes.ini");
    // The second section differs from the first in case only and holds Hue, Contrast and Device
    // #1, so reading it by mistake would change three of the results below.
    WriteBytes(path,
               "[Parameters]\r\nDevice #1='Cam A'\r\nDevice #2=\"'kept'\"\r\nDevice #3='mixed\"\r\n"
               "Device #4=''\r\nAudio Volumn='5'\r\nColor System='2'\r\nBrightness='\r\n"
               "[Other]\r\nHue=1\r\n[PARAMETERS]\r\nHue=9\r\nContrast=7\r\nDevice #1=second\r\n");
    const ParameterSet values = LoadParameterFile(path, Ansi());
    EXPECT_EQ(values.deviceName1, "Cam A");
    EXPECT_EQ(values.deviceName2, "'kept'") << "only one pair goes";
    EXPECT_EQ(values.deviceName3, "'mixed\"") << "quotes of two kinds enclose nothing";
    EXPECT_EQ(values.deviceName4, "");
    EXPECT_EQ(values.audioVolume, "5");
    EXPECT_EQ(values.colourSystem, 2);
    EXPECT_EQ(values.brightness, "'") << "a lone quote is a value";
    EXPECT_EQ(values.hue, "") << "a second [Parameters] section is not read";
    EXPECT_EQ(values.contrast, "");
}

struct RoundTripCase {
    const char* name;
    std::string before;  // the file's bytes before the save; empty: no file
    ParameterSet saved;
    // Searched for as parts of the saved bytes, so a case need not spell out the whole file.
    std::vector<std::string> afterHas;  // what the saved file must hold
    ParameterSet loaded;                // what loading it then gives
};

// Leaves the remaining members at their defaults, so the cases compare names alone.
ParameterSet WithNames(std::string first, std::string second) {
    ParameterSet values;
    values.deviceName1 = std::move(first);
    values.deviceName2 = std::move(second);
    return values;
}

// Names over the limit are saved in full and cut on loading: 33 letters stand in the file and 32
// come back. 'quoted' is wrapped in double quotes, because a reader would otherwise take its own
// quotes off. The lone quote in it's encloses nothing and needs no wrapping. A key that exists
// only in the second section is added to the first, where loading looks for it.
std::vector<RoundTripCase> RoundTripCases() {
    const std::string l33(33, 'L'), l40(40, 'M'), l32(32, 'L'), m32(32, 'M');
    return {
        {"33_and_40_units_new_file",
         "",
         WithNames(l33, l40),
         {"Device #1=" + l33 + "\r\nDevice #2=" + l40 + "\r\n"},
         WithNames(l32, m32)},
        {"33_and_40_units_existing_file",
         "[Parameters]\r\nDevice #1=old\r\nDevice #2=old\r\n[Other]\r\nk=v\r\n",
         WithNames(l40, l33),
         {"[Parameters]\r\nDevice #1=" + l40 + "\r\nDevice #2=" + l33 + "\r\n"},
         WithNames(m32, l32)},
        {"single_quotes_are_kept_inside_double_ones",
         "",
         WithNames("'quoted'", "it's"),
         {"Device #1=\"'quoted'\"\r\nDevice #2=it's\r\n"},
         WithNames("'quoted'", "it's")},
        {"keys_go_to_the_first_section_never_the_second",
         "[Parameters]\r\nDevice #1=old\r\n[Other]\r\nk=v\r\n[parameters]\r\nDevice #2=second\r\nHue=9\r\n",
         WithNames("A", "B"),
         {"[Parameters]\r\nDevice #1=A\r\nDevice #2=B\r\n", "[parameters]\r\nDevice #2=second\r\nHue=9\r\n"},
         WithNames("A", "B")},
    };
}

TEST_F(ParameterFileTest, SavedTextReadsBackAsLoadReadsIt) {
    // The reference is not const because the loop body edits the case. The returned vector lives
    // until the loop ends.
    for (RoundTripCase& c : RoundTripCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.File(std::string(c.name) + ".ini");
        if (!c.before.empty()) WriteBytes(path, c.before);
        // Both sets get the same valid selection, so the comparison below turns on the names.
        c.saved.colourSystem = 1;
        c.loaded.colourSystem = 1;
        ASSERT_EQ(SaveParameterFile(path, c.saved, Ansi()), std::nullopt);
        const std::string after = ReadBytes(path);
        for (const std::string& part : c.afterHas) EXPECT_NE(after.find(part), std::string::npos) << after;
        EXPECT_EQ(LoadParameterFile(path, Ansi()), c.loaded);
    }
}

struct ColourCase {
    const char* text;
    int expected;
};

// Joins the scratch folder of the fixture with gtest's parameter interface, which a fixture
// derived from plain Test needs to be used with TEST_P.
class ColourSystemLoadTest : public ParameterFileTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourSystemLoadTest, SelectsTheIndexOrNothing) {
    const std::string path = folder_.File("colour.ini");
    WriteBytes(path, std::string("[Parameters]\r\nColor System=") + GetParam().text + "\r\n");
    EXPECT_EQ(LoadParameterFile(path, Ansi()).colourSystem, GetParam().expected) << GetParam().text;
}

// Only 0 to 3 select something, and other numbers give -1. Text is read as a leading integer, so "
// 1x" is 1, while "abc" and an empty value have no digits and count as 0, which is a selection.
// The longest number does not fit 32 bits and must not wrap round into the valid range.
INSTANTIATE_TEST_SUITE_P(Values, ColourSystemLoadTest,
                         ::testing::Values(ColourCase{"2", 2}, ColourCase{"0", 0}, ColourCase{"3", 3},
                                           ColourCase{"4", -1}, ColourCase{"17", -1}, ColourCase{"-1", -1},
                                           ColourCase{"abc", 0}, ColourCase{"", 0}, ColourCase{" 1x", 1},
                                           ColourCase{"99999999999999", -1}));

// Both cases give default values, so only the problem text tells a missing file from a file
// without the section.
TEST_F(ParameterFileTest, MissingFileOrSectionReadsEmptyValues) {
    const ParameterFileRead missing = ReadParameterFile(folder_.File("absent.ini"), Ansi());
    EXPECT_EQ(missing.values, ParameterSet{});
    EXPECT_NE(missing.problem.find("No such file or directory"), std::string::npos) << missing.problem;

    const std::string path = folder_.File("other.ini");
    WriteBytes(path, "[Something]\r\nDevice #1=x\r\n");
    const ParameterFileRead noSection = ReadParameterFile(path, Ansi());
    EXPECT_EQ(noSection.values, ParameterSet{});
    EXPECT_NE(noSection.problem.find("[Parameters]"), std::string::npos);
}

TEST_F(ParameterFileTest, JunkAndHugeFilesLoadEmpty) {
    const std::string junk = folder_.File("junk.ini");
    std::string bytes;
    // 7919 is odd, so any 256 consecutive steps produce every byte value once, NUL included. The
    // largest product is about 1.58 billion and still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7919) & 0xFF);
    WriteBytes(junk, bytes);
    const ParameterFileRead junkRead = ReadParameterFile(junk, Ansi());
    // The content of the name is left open. Only its length is bounded: 32 units take at most 3
    // UTF-8 bytes each, since a surrogate pair needs 4 bytes for two units.
    EXPECT_EQ(junkRead.values.deviceName1.size() <= 32 * 3, true);

    const std::string huge = folder_.File("huge.ini");
    {
        // The inner scope closes the stream, so everything is written out before the file is read.
        std::ofstream out(huge, std::ios::binary);
        out << "[Parameters]\r\nDevice #1=big\r\n";
        out.seekp(100 * 1024 * 1024);  // a sparse 100 MB file
        out << 'x';
    }
    const ParameterFileRead hugeRead = ReadParameterFile(huge, Ansi());
    // The file begins with a valid section and name, so empty values show that it was refused as a
    // whole and not read up to the limit.
    EXPECT_EQ(hugeRead.values, ParameterSet{});
    EXPECT_NE(hugeRead.problem.find("larger than 4 MiB"), std::string::npos) << hugeRead.problem;

    // Saving over it is refused rather than rewriting what could not be read.
    const auto refused = SaveParameterFile(huge, FullSet(), Ansi());
    ASSERT_TRUE(refused.has_value());
    // The unchanged size is 100 MiB skipped by the seek plus the one byte written after it.
    EXPECT_EQ(fs::file_size(huge), 100u * 1024 * 1024 + 1);
}

TEST_F(ParameterFileTest, FileWithANulCharacterIsNotSavedInto) {
    const std::string path = folder_.File("with-nul.ini") /* "nul" names a device on Windows */;
    // The length is given because the constructor taking a plain C string would stop at the NUL.
    // The 34 bytes are 13 up to and including it, 14 for the section line and 7 for the Hue line.
    const std::string bytes("[Other]\r\nk=v\0[Parameters]\r\nHue=1\r\n", 34);
    WriteBytes(path, bytes);
    const auto refused = SaveParameterFile(path, FullSet(), Ansi());
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("NUL"), std::string::npos) << *refused;
    EXPECT_EQ(ReadBytes(path), bytes);
}

#ifndef _WIN32
// FIFOs, file-size limits, the system's own texts and links as POSIX systems have them.

// Opening a FIFO for reading would wait for a writer forever.
TEST_F(ParameterFileTest, FifosAndFoldersAreNeitherReadNorReplaced) {
    const std::string fifo = folder_.File("pipe.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The scratch folder itself serves as the second path, since a folder is no regular file
    // either.
    for (const std::string& path : {fifo, Utf8FromFilePath(folder_.Path())}) {
        const ParameterFileRead read = ReadParameterFile(path, Ansi());
        EXPECT_EQ(read.values, ParameterSet{});
        EXPECT_NE(read.problem.find("not a regular file"), std::string::npos) << read.problem;
        EXPECT_TRUE(SaveParameterFile(path, FullSet(), Ansi()).has_value()) << path;
    }
    // A save that wrote a new file and moved it over the old name would have left a regular file
    // here.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

#endif

// A value with a line break would spread over several lines of the file: "x\nAudio Volumn=7" would
// come back as a short name and a second audio entry. A CR alone is refused as well.
TEST_F(ParameterFileTest, LineBreaksInValuesAreRefused) {
    const std::string path = folder_.File("inject.ini");
    WriteBytes(path, "[Parameters]\r\nHue=1\r\n");
    const std::string before = ReadBytes(path);
    for (const char* text : {"x\r\n[Evil]\r\nk=v", "x\nAudio Volumn=7", "x\r"}) {
        ParameterSet values;
        values.deviceName3 = text;
        const auto refused = SaveParameterFile(path, values, Ansi());
        ASSERT_TRUE(refused.has_value());
        // The message has to name the key, so the user can tell which control to correct.
        EXPECT_NE(refused->find("\"Device #3\""), std::string::npos) << *refused;
        EXPECT_NE(refused->find("line break"), std::string::npos) << *refused;
        EXPECT_EQ(ReadBytes(path), before);
    }
}

#ifndef _WIN32
TEST_F(ParameterFileTest, SaveUnderAFileInsteadOfAFolderFails) {
    const std::string blocker = folder_.File("not-a-folder");
    WriteBytes(blocker, "plain file");
    // The parent of the new path is a plain file, so the save cannot create anything there. The
    // message must carry the system's reason.
    const auto failed = SaveParameterFile(blocker + "/my.ini", FullSet(), Ansi());
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->find("could not be written"), std::string::npos) << *failed;
    EXPECT_NE(failed->find("Not a directory"), std::string::npos) << *failed;
    EXPECT_EQ(ReadBytes(blocker), "plain file");
}

TEST_F(ParameterFileTest, FailedWriteLeavesTheOldFileByteForByte) {
    const std::string path = folder_.File("keep.ini");
    const std::string old = std::string(kWindowsFile);
    WriteBytes(path, old);

    // A file-size limit makes the write itself fail part way, even for root.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error. Its default action would
    // end the whole test program.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Lowers only the soft limit, which a process may raise again up to the hard one. 64 bytes are
    // fewer than the saved file needs, so the write stops part way.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const auto failed = SaveParameterFile(path, FullSet(), Ansi());
    // Limit and handler are put back before the first assertion, because a failing ASSERT returns
    // at once and would leave them in force for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->find("could not be written: File too large"), std::string::npos) << *failed;
    // Old bytes intact and no second entry in the folder together show that the new content went
    // to a temporary file, which was then removed.
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(EntriesInDir(), 1u) << "the temporary file is removed";
}

// A link planted in a shared folder must not make a save change the file it points to.
TEST_F(ParameterFileTest, SavingToALinkIsRefusedAndChangesNeitherItNorItsTarget) {
    const std::string target = folder_.File("real.ini");
    WriteBytes(target, "[Other]\r\na=1\r\n");
    const std::string link = folder_.File("link.ini");
    fs::create_symlink(target, link);
    const std::string dangling = folder_.File("dangling.ini");
    // Its target does not exist, so following the link would create nowhere.ini. The check at the
    // end shows that this did not happen.
    fs::create_symlink(folder_.File("nowhere.ini"), dangling);
    for (const std::string& path : {link, dangling}) {
        const auto refused = SaveParameterFile(path, FullSet(), Ansi());
        ASSERT_TRUE(refused.has_value()) << path;
        EXPECT_NE(refused->find("symbolic link"), std::string::npos) << *refused;
        // The link must still be a link: replacing it with a regular file would leave the target
        // alone but is ruled out too.
        EXPECT_TRUE(fs::is_symlink(path));
    }
    EXPECT_EQ(ReadBytes(target), "[Other]\r\na=1\r\n");
    EXPECT_FALSE(fs::exists(folder_.File("nowhere.ini")));
}
#endif

// Follows one panel through a save, a load, a failed save and two refused loads. The recording
// sink collects what the user would be shown, and errors add up in it until they are cleared.
TEST_F(ParameterFileTest, LoadAndSaveButtons) {
    testing::RecordingSink ui;
    PanelState panel;

    const std::string path = folder_.File("buttons.ini");
    ASSERT_TRUE(SaveParameters(ui, path, FullSet(), Ansi()).Ok());
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(panel.iniPath, "") << "saving does not change the ini path";
    EXPECT_FALSE(panel.parametersLoaded);

    ParameterSet controls;
    EXPECT_TRUE(LoadParameters(ui, panel, path, controls, Ansi()).Ok());
    EXPECT_EQ(controls, FullSet());
    EXPECT_EQ(panel.iniPath, path);
    // This flag and the path are set by the load, and the copies made further down start from this
    // state.
    EXPECT_TRUE(panel.parametersLoaded);

    // The parent named "file" is created on the next line as a plain file, so the path cannot be
    // written on any of the systems the test runs on.
    const std::string broken = folder_.File("file") + "/x.ini";
    WriteBytes(folder_.File("file"), "");
    const Outcome failed = SaveParameters(ui, broken, controls, Ansi());
    ASSERT_EQ(failed.Failures().size(), 1u);
    // The box shows the same text as the returned failure, once, and nothing goes to the log.
    EXPECT_EQ(ui.errors, std::vector<std::string>{failed.Failures()[0].error.message});
    EXPECT_TRUE(ui.log.empty());

    // A file that cannot be used is refused in a box: the controls keep what they held and nothing
    // counts as loaded, so Write Parameters sends nothing from it.
    const std::string noSection = folder_.File("no-section.ini");
    WriteBytes(noSection, "[Other]\r\nDevice #1=x\r\n");
    for (const std::string& unusable : {folder_.File("absent.ini"), noSection}) {
        ui.errors.clear();
        // A copy of the panel with parametersLoaded still true, so finding it false afterwards
        // proves that the refused load reset it.
        PanelState loaded = panel;
        ParameterSet kept = FullSet();
        const Outcome refused = LoadParameters(ui, loaded, unusable, kept, Ansi());
        EXPECT_FALSE(refused.Ok()) << unusable;
        EXPECT_EQ(kept, FullSet());
        EXPECT_FALSE(loaded.parametersLoaded);
        // The path follows the user's choice even when the file is refused, while the controls and
        // the loaded flag do not.
        EXPECT_EQ(loaded.iniPath, unusable);
        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_NE(ui.errors[0].find("no parameters were loaded"), std::string::npos) << ui.errors[0];
    }
}

// SimpleIni reads a lone "[" as running on into the next line's header, so the
// section the save would add could not be found again: the file is left alone.
TEST_F(ParameterFileTest, ASaveThatWouldNotReadBackLeavesTheFileAsItWas) {
    const std::string path = folder_.File("lone-bracket.ini");
    WriteBytes(path, "[\r\n");
    ParameterSet values;
    values.hue = "5";
    // Any refusal will do here, whatever its wording. What counts is that the three bytes on disk
    // are the same afterwards.
    EXPECT_NE(SaveParameterFile(path, values, Ansi()), std::nullopt);
    EXPECT_EQ(ReadBytes(path), "[\r\n");
}

}  // namespace
}  // namespace kestrane
