/*
 * Checks how one chosen file name leads to a set of img, bit and ini paths, and what loading that
 * set does to the panel and the controls. The path tests need no files, since DeriveFirmwarePaths
 * works on text. The loading tests write small files into a scratch folder, call LoadFirmware
 * through the fixture and compare the returned texts with the state left in the panel.
 * FindFirmwareSet is tested apart, on a file system that tells upper from lower case.
 */
#include "firmware/firmware_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firmware_fixture.h"
#include "support/code_pages.h"

namespace kestrane::testing {
namespace {

struct DerivationCase {
    const char* name;
    std::string chosen;
    std::string base;  // what "img", "bit" and "ini" are appended to
};

class DeriveFirmwarePathsTest : public ::testing::TestWithParam<DerivationCase> {};

// Three characters are cut, not three bytes and not the extension as such. "/fw/cam.jpeg" loses
// "peg" and keeps "/fw/cam.j", while ".\xC3\xA9xe" loses four bytes because its first letter takes
// two.
TEST_P(DeriveFirmwarePathsTest, CutsThreeCharactersAndAppendsLowerCaseExtensions) {
    const FirmwarePaths paths = DeriveFirmwarePaths(GetParam().chosen);
    EXPECT_EQ(paths.img, GetParam().base + "img");
    EXPECT_EQ(paths.bit, GetParam().base + "bit");
    EXPECT_EQ(paths.ini, GetParam().base + "ini");
}

// A character of four bytes counts as one, a stray continuation byte counts as one by itself, and
// a name of three characters or fewer leaves an empty base. The percent signs show that the path
// is not used as a format string.
INSTANTIATE_TEST_SUITE_P(
    Names, DeriveFirmwarePathsTest,
    ::testing::Values(DerivationCase{"Bit", "/fw/cam.bit", "/fw/cam."},
                      DerivationCase{"Ini", "/fw/cam.ini", "/fw/cam."},
                      DerivationCase{"Img", "/fw/cam.img", "/fw/cam."},
                      DerivationCase{"UpperCase", "/fw/CAM.IMG", "/fw/CAM."},
                      DerivationCase{"FourLetterExtension", "/fw/cam.jpeg", "/fw/cam.j"},
                      DerivationCase{"ThreeCharacters", "abc", ""}, DerivationCase{"ShorterThanThree", "ab", ""},
                      DerivationCase{"Empty", "", ""},
                      DerivationCase{"TwoByteCharacter", "/fw/caf\xC3\xA9.\xC3\xA9xe", "/fw/caf\xC3\xA9."},
                      DerivationCase{"ThreeByteCharacter",
                                     "/fw/cam.b\xE2\x82\xAC"
                                     "t",
                                     "/fw/cam."},
                      DerivationCase{"CharacterOutsideTheBmp",
                                     "/fw/x.\xF0\x9F\x98\x80"
                                     "ab",
                                     "/fw/x."},
                      DerivationCase{"StrayContinuationBytes", "/fw/x.\x80\x80\x80", "/fw/x."},
                      DerivationCase{"PercentSigns", "/fw/%s%d.b%n", "/fw/%s%d."}),
    [](const auto& test) { return std::string(test.param.name); });

class LoadFirmwareTest : public ::testing::Test {
protected:
    // LoadFirmware writes to units.panel and to the fixture's own controls, so a test reads its
    // results from those two and from the returned selection.
    FirmwareSelection Load(const std::string& name) {
        return LoadFirmware(units.panel, folder.File(name), controls, testing::Windows1252());
    }

    ScratchFolder folder;
    // Loading needs a panel but no unit, hence zero. SimulatedUnits starts with parametersLoaded
    // true, so a test that expects it to become true must clear it first.
    SimulatedUnits units{0};
    ParameterSet controls;
};

TEST_F(LoadFirmwareTest, CompleteSetShowsPathsReadsTheIniAndSetsTheFlag) {
    WriteBytes(folder.File("cam.img"), Pattern(10));
    WriteBytes(folder.File("cam.bit"), Pattern(10));
    // The keys must be spelled as they are here, "Volumn" included: this line is what ends up as
    // audioVolume "5".
    WriteBytes(folder.File("cam.ini"), "[Parameters]\nDevice #1=Alpha\nAudio Volumn=5\nColor System=2\n");
    units.panel.parametersLoaded = false;

    const FirmwareSelection selection = Load("cam.bit");

    EXPECT_EQ(selection.imgText, folder.File("cam.img"));
    EXPECT_EQ(selection.bitText, folder.File("cam.bit"));
    EXPECT_EQ(selection.iniText, folder.File("cam.ini"));
    EXPECT_TRUE(selection.imgFound && selection.bitFound && selection.iniFound);
    EXPECT_EQ(units.panel.firmware.imgPath, folder.File("cam.img"));
    EXPECT_EQ(units.panel.firmware.bitPath, folder.File("cam.bit"));
    EXPECT_EQ(units.panel.iniPath, folder.File("cam.ini"));
    EXPECT_TRUE(units.panel.parametersLoaded);
    EXPECT_EQ(controls.deviceName1, "Alpha");
    EXPECT_EQ(controls.audioVolume, "5");
    EXPECT_EQ(controls.colourSystem, 2);
}

// The ini path is stored in the panel even though the file is missing; the text shown and the
// cleared flag are what tell the difference.
TEST_F(LoadFirmwareTest, MissingIniClearsTheFlagAndLeavesTheControls) {
    WriteBytes(folder.File("cam.img"), Pattern(10));
    WriteBytes(folder.File("cam.bit"), Pattern(10));
    units.panel.parametersLoaded = true;  // as after an earlier Load parameters
    controls.deviceName1 = "Kept";

    const FirmwareSelection selection = Load("cam.img");

    EXPECT_EQ(selection.imgText, folder.File("cam.img"));
    EXPECT_EQ(selection.bitText, folder.File("cam.bit"));
    EXPECT_EQ(selection.iniText, " ini file not exist !!");
    EXPECT_FALSE(units.panel.parametersLoaded);
    EXPECT_EQ(units.panel.iniPath, folder.File("cam.ini"));
    EXPECT_EQ(controls.deviceName1, "Kept");
}

TEST_F(LoadFirmwareTest, FoldersAreNotFiles) {
    // Folders bearing the right names make a check for mere existence pass, so this fails unless
    // the loader asks for regular files.
    for (const char* name : {"x.img", "x.bit", "x.ini"}) std::filesystem::create_directory(folder.File(name));
    const FirmwareSelection selection = Load("x.ini");
    EXPECT_EQ(selection.imgText, " img file not exist !!");
    EXPECT_EQ(selection.bitText, " bit file not exist !!");
    EXPECT_EQ(selection.iniText, " ini file not exist !!");
    EXPECT_FALSE(units.panel.parametersLoaded);
}

TEST_F(LoadFirmwareTest, ChoosingAgainReplacesAllThreePathsEvenWhenTheNewFilesAreMissing) {
    for (const char* name : {"a.img", "a.bit", "a.ini"}) WriteBytes(folder.File(name), "[Parameters]\n");
    Load("a.img");
    // Without this the final check for false would also pass if the first load had never set the
    // flag.
    ASSERT_TRUE(units.panel.parametersLoaded);

    const FirmwareSelection selection = Load("b.bit");

    EXPECT_EQ(units.panel.firmware.imgPath, folder.File("b.img"));
    EXPECT_EQ(units.panel.firmware.bitPath, folder.File("b.bit"));
    EXPECT_EQ(units.panel.iniPath, folder.File("b.ini"));
    EXPECT_EQ(selection.imgText, " img file not exist !!");
    EXPECT_EQ(selection.bitText, " bit file not exist !!");
    EXPECT_FALSE(units.panel.parametersLoaded);
}

struct CaseCase {
    const char* name;
    std::vector<std::string> files;  // in the folder
    std::string chosen;
    FirmwarePaths found;  // file names; empty: refused as ambiguous
};

// Sets copied from a Windows share keep their upper-case names, which a
// case-insensitive file system forgives and Linux does not.
TEST(FindFirmwareSet, AMissingLowerCaseNameStandsForTheOneFileThatDiffersOnlyInCase) {
    // The names looked for are the derived ones, with lower-case extensions. In "ambiguous",
    // CAM.IMG gives CAM.bit, which does not exist, while CAM.BIT and Cam.Bit both match it but for
    // case, so neither may be picked. In "the_exact_name_wins" cam.img exists as such and CAM.IMG
    // is passed over.
    const std::vector<CaseCase> cases{
        {"windows_share", {"CAM.IMG", "CAM.BIT", "CAM.INI"}, "CAM.IMG", {"CAM.IMG", "CAM.BIT", "CAM.INI"}},
        {"mixed", {"Cam.Img", "cam.bit", "CAM.ini"}, "cam.bit", {"Cam.Img", "cam.bit", "CAM.ini"}},
        {"the_exact_name_wins", {"cam.img", "CAM.IMG", "cam.bit"}, "cam.img", {"cam.img", "cam.bit", "cam.ini"}},
        {"missing_stays_as_derived", {"CAM.IMG"}, "CAM.IMG", {"CAM.IMG", "CAM.bit", "CAM.ini"}},
        {"only_ascii_letters_fold",
         {"\xC3\x9C"
          "BER.IMG"},
         "\xC3\xBC"
         "ber.img",
         {"\xC3\xBC"
          "ber.img",
          "\xC3\xBC"
          "ber.bit",
          "\xC3\xBC"
          "ber.ini"}},
        {"ambiguous", {"CAM.BIT", "Cam.Bit", "CAM.IMG"}, "CAM.IMG", {}},
    };
    {
        // Where "CASE" opens the file written as "case", two names that differ only in case are
        // one file, and the cases holding such pairs could not be set up.
        ScratchFolder probe;
        WriteBytes(probe.File("case"), "x");
        if (std::filesystem::exists(probe.File("CASE"))) GTEST_SKIP() << "this file system ignores case itself";
    }
    for (const CaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        for (const std::string& file : c.files) WriteBytes(folder.File(file), "x");
        const Result<FirmwarePaths> found = FindFirmwareSet(folder.File(c.chosen));
        // An empty img marks a case that must be refused; the other two names are then not looked
        // at.
        if (c.found.img.empty()) {
            ASSERT_FALSE(found);
            EXPECT_THAT(found.Failure().message, ::testing::HasSubstr("differ only in case"));
            continue;
        }
        ASSERT_TRUE(found) << found.Failure().message;
        EXPECT_EQ(found->img, folder.File(c.found.img));
        EXPECT_EQ(found->bit, folder.File(c.found.bit));
        EXPECT_EQ(found->ini, folder.File(c.found.ini));
    }
}

TEST(FirmwareDialog, FilterListHasThreePairsAndTheDefaultExtension) {
    // Each pair is a label and a pattern, and the list ends with a bar after the last pattern.
    EXPECT_EQ(kFirmwareDialogFilter, "img files(*.img)|*.img|bit files(*.bit)|*.bit|ini files(*.ini)|*.ini|");
    EXPECT_EQ(kFirmwareDefaultExtension, "IMG");
}

}  // namespace
}  // namespace kestrane::testing
