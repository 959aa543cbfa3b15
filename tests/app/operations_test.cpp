// Buttons clicked against simulated units: what reaches the unit, what the
// log and the boxes say, and what the window shows afterwards.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <QTest>

#include <QFileInfo>

#include "presenter/control_table.h"
#include "protocol/command_codes.h"
#include "bootload/boot_image_builder.h"
#include "support/lock_holder_process.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"
#include "window_fixture.h"

namespace kestrane::app::testing {
namespace {

using kestrane::testing::ScratchFolder;
using kestrane::testing::WriteBytes;

// Base for tests that click a control by its number and then look at simulated unit 0, the log and
// the boxes. It needs at least one unit, because Unit() reads number 0 without a check.
class Operations : public ::testing::Test {
protected:
    // Runs after all members are built, so the answerer is already in place while the window
    // initialises. The reports received up to then are cleared last, so that a test sees only what
    // its own clicks send.
    explicit Operations(int units = 1, const std::vector<std::string>& faults = {}) : simulated(units, faults) {
        simulated.Window().OnInitDialog();
        simulated.Window().show();
        QApplication::processEvents();
        Unit().ClearReceivedReports();
    }

    CVantorDlg& Window() { return simulated.Window(); }
    sim::SimUnit& Unit() { return simulated.World().HidUnit(0); }
    void Click(int id) { QTest::mouseClick(Window().Control(id), Qt::LeftButton); }
    void Type(int id, const QString& text) { qobject_cast<QLineEdit*>(Window().Control(id))->setText(text); }
    QString Text(int id) { return qobject_cast<QLineEdit*>(Window().Control(id))->text(); }
    QString StatusLine() { return Window().findChild<QLabel*>(QStringLiteral("statusWords"))->text(); }

    std::vector<std::uint8_t> SentCodes() {
        std::vector<std::uint8_t> codes;
        // Byte 0 is the report ID and the command code sits at index 2, as in 00 F0 19 for the
        // register write below. A report too short to hold a code makes at() throw instead of
        // passing unnoticed.
        for (const auto& report : Unit().ReceivedReports()) codes.push_back(report.at(2));
        return codes;
    }

    // Declared before the answerer, so the window is built first and destroyed last.
    SimulatedWindow simulated;
    BoxAnswerer answerer;
};

constexpr std::uint8_t Code(CommandCode code) { return static_cast<std::uint8_t>(code); }

TEST_F(Operations, EraseRunsOneFlashSequenceAndLogsIt) {
    const QString before = Window().RawLog();
    Click(1024);
    EXPECT_TRUE(answerer.boxes.empty());
    // The whole sequence is compared, so a missing end command, a fourth erase or a changed order
    // fails the test.
    EXPECT_EQ(SentCodes(),
              (std::vector<std::uint8_t>{Code(CommandCode::eftFlashBegin), Code(CommandCode::eftEraseBlock),
                                         Code(CommandCode::eftEraseBlock), Code(CommandCode::eftEraseBlock),
                                         Code(CommandCode::eftFlashEnd)}));
    EXPECT_EQ(Window().RawLog(), before + QStringLiteral("\n\rErasing blocks .....\n\r\n\rEnd of erasing .....\n\r"));
    EXPECT_TRUE(Unit().Violations().empty());
    // The operation has to close the unit when it is done; a handle left open would show up here.
    EXPECT_EQ(Unit().OpenHandleCount(), 0);
}

TEST_F(Operations, WriteI2CSendsTheThreeRegisterBytes) {
    Type(1018, "80");
    Type(1019, "16");
    Type(1020, "200");
    const QString before = Window().RawLog();
    Click(1017);
    EXPECT_TRUE(answerer.boxes.empty());
    ASSERT_EQ(Unit().ReceivedReports().size(), 1u);
    const auto report = Unit().ReceivedReports()[0];
    // The last three bytes are the typed decimal values in the order chip, register, value: 80 is
    // 0x50, 16 is 0x10 and 200 is 0xC8.
    EXPECT_EQ(std::vector<std::uint8_t>(report.begin(), report.begin() + 8),
              (std::vector<std::uint8_t>{0x00, 0xF0, 0x19, 0x00, 0x03, 0x50, 0x10, 0xC8}));
    // Reads the result back from the unit's model, which shows that the report was carried out and
    // not just received.
    EXPECT_EQ(Unit().I2cRegister(80, 16), std::optional<std::uint8_t>(200));
    EXPECT_EQ(Window().RawLog(), before);
}

// The fields are checked in the order chip, register, value and the first bad one ends the
// command: 300 with 999 gives only the chip message. 256 is the smallest value refused as too
// large, and -1 gets the same "bigger than 255" text.
TEST_F(Operations, WriteI2CRefusesAValueAbove255WithABoxAndSendsNothing) {
    struct Case {
        const char* chip;
        const char* reg;
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {"256", "1", "1", "Chip Address can not be bigger than 255"},
        {"300", "999", "1", "Chip Address can not be bigger than 255"},
        {"1", "256", "1", "Register address can not be bigger than 255"},
        {"1", "1", "-1", "Register value can not be bigger than 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The window and the answerer live through all cases, so the boxes are cleared to keep the
        // count of one meaningful for each.
        answerer.boxes.clear();
        Type(1018, c.chip);
        Type(1019, c.reg);
        Type(1020, c.value);
        Click(1017);
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Error Message"));
        EXPECT_EQ(answerer.boxes[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::NoIcon);
        EXPECT_TRUE(Unit().ReceivedReports().empty());
        // A refusal must not leave the unit open, or the next command would meet a handle nobody
        // closes.
        EXPECT_EQ(Unit().OpenHandleCount(), 0);
    }
}

TEST_F(Operations, ResetResetsTheUnitQuietly) {
    const QString before = Window().RawLog();
    Click(1021);
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(Unit().ResetCount(), 1);
    EXPECT_EQ(SentCodes(), (std::vector<std::uint8_t>{Code(CommandCode::eftReset)}));
    EXPECT_EQ(Window().RawLog(), before);
}

TEST_F(Operations, ReadStatusShowsBothWordsInHexOutsideTheLog) {
    Click(1021);  // a known count of commands since reset
    // Only the chip address is typed; the click then sends one more command after the reset, so
    // the status is read from a unit that has done some work.
    Type(1018, "1");
    Click(1017);
    const QString before = Window().RawLog();
    // Shows that the reset and the register write leave the line blank, so the words found below
    // come from the status button.
    EXPECT_TRUE(StatusLine().isEmpty());
    Click(1030);
    EXPECT_TRUE(answerer.boxes.empty());
    // The line shows the words of the unit's answer, which it still holds.
    const StatusWords now = Unit().StatusWords();
    // Each word is upper-case hex padded on the left to eight digits, so 0x1A2 would read
    // 0x000001A2.
    EXPECT_EQ(StatusLine(), QStringLiteral("Status: word 0 = 0x%1, word 1 = 0x%2")
                                .arg(QString::number(now.word0, 16).toUpper().rightJustified(8, u'0'))
                                .arg(QString::number(now.word1, 16).toUpper().rightJustified(8, u'0')));
    // A word of zero would also match a line filled from an empty answer, so the comparison above
    // counts only with a nonzero word.
    EXPECT_NE(now.word0, 0u);
    EXPECT_EQ(Window().RawLog(), before);
}

class TwoUnitOperations : public Operations {
protected:
    TwoUnitOperations() : Operations(2) {}
};

TEST_F(TwoUnitOperations, StatusLineIsForgottenWhenAnotherUnitIsSelected) {
    Click(1030);
    ASSERT_FALSE(StatusLine().isEmpty());
    Click(1027);  // the rescan selects the same first unit: the words still stand
    EXPECT_FALSE(StatusLine().isEmpty());
    auto* devices = qobject_cast<QComboBox*>(Window().Control(1025));
    devices->setFocus();
    // A key press is a selection by the user, which is what the list's handler listens for;
    // setting the index from code would not stand for that.
    QTest::keyClick(devices, Qt::Key_Down);
    // Makes sure the selection really moved from unit 0 to unit 1, since otherwise the line would
    // have no reason to go blank.
    ASSERT_EQ(Window().GetSession().devices.Selected(), 1);
    EXPECT_TRUE(StatusLine().isEmpty());
}

// Stands apart from Operations, whose constructor reaches for unit 0 and so cannot be used with
// none.
class OperationsWithoutUnit : public ::testing::Test {
protected:
    void SetUp() override { simulated.Window().OnInitDialog(); }
    SimulatedWindow simulated{0};
    BoxAnswerer answerer;
};

TEST_F(OperationsWithoutUnit, RegisterCommandsShowOnlyTheOpenBox) {
    for (int id : {1017, 1021, 1030}) {
        SCOPED_TRACE(id);
        answerer.boxes.clear();
        // An address that is out of range on purpose. The box that comes up must not be the one
        // about the chip address, which shows that a missing unit is reported ahead of a bad
        // field.
        qobject_cast<QLineEdit*>(simulated.Window().Control(1018))->setText("999");
        QTest::mouseClick(simulated.Window().Control(id), Qt::LeftButton);
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Error Message"));
        EXPECT_NE(answerer.boxes[0].text, QStringLiteral("Chip Address can not be bigger than 255"));
        EXPECT_TRUE(simulated.Window().findChild<QLabel*>(QStringLiteral("statusWords"))->text().isEmpty());
    }
}

class OperationsWithEchoFault : public Operations {
protected:
    OperationsWithEchoFault() : Operations(1, {"echo-fail:1"}) {}
};

// When the answer fails to come, the command ends in one box, the status line stays blank rather
// than showing made-up words, and the unit is closed all the same.
TEST_F(OperationsWithEchoFault, ReadStatusWithoutAnEchoShowsNoWords) {
    Click(1030);
    EXPECT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(StatusLine().isEmpty());
    EXPECT_EQ(Unit().OpenHandleCount(), 0);
}

class ParameterFiles : public Operations {
protected:
    QString Path(const char* name) { return QString::fromStdString(folder.File(name)); }

    // Stands in for the file dialog: it records each request and returns the given path. The path
    // is captured by value because the chooser runs later, at a click. An empty string plays the
    // part of a cancelled dialog.
    void Answer(QString path) {
        Window().SetFileChooser([this, path](const FileDialogRequest& request) {
            requests.push_back(request);
            return path;
        });
    }

    ScratchFolder folder;
    std::vector<FileDialogRequest> requests;
};

TEST_F(ParameterFiles, SaveAsksForAnIniNamedMyAndLoadRestoresTheControls) {
    Type(1005, "Front camera");
    Type(1006, "5");
    Type(1007, "-20");
    qobject_cast<QComboBox*>(Window().Control(1028))->setCurrentIndex(2);
    Answer(Path("unit.ini"));
    Click(12325);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, FileDialogRequest::Mode::Save);
    EXPECT_EQ(requests[0].filters, (QStringList{"INI files(*.ini)", "all files(*.*)"}));
    EXPECT_EQ(requests[0].defaultSuffix, QStringLiteral("ini"));
    EXPECT_EQ(requests[0].initialName, QStringLiteral("my"));
    EXPECT_EQ(Text(1015), Path("unit.ini"));
    ASSERT_TRUE(QFile::exists(Path("unit.ini")));
    // Saving writes the controls out but does not count as loading; the flag turns true only after
    // the load further down.
    EXPECT_FALSE(Window().Panel().parametersLoaded);

    // The controls are changed after the save, so the values checked below can only have come back
    // from the file.
    Type(1005, "changed");
    Type(1006, "");
    Type(1007, "");
    qobject_cast<QComboBox*>(Window().Control(1028))->setCurrentIndex(0);
    Click(12326);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].mode, FileDialogRequest::Mode::Open);
    // The suffix is upper case for loading and lower case for saving, and no name is proposed
    // here; the test holds both dialogs to their own settings.
    EXPECT_EQ(requests[1].defaultSuffix, QStringLiteral("INI"));
    EXPECT_TRUE(requests[1].initialName.isEmpty());
    EXPECT_EQ(Text(1005), QStringLiteral("Front camera"));
    EXPECT_EQ(Text(1006), QStringLiteral("5"));
    EXPECT_EQ(Text(1007), QStringLiteral("-20"));
    EXPECT_EQ(qobject_cast<QComboBox*>(Window().Control(1028))->currentIndex(), 2);
    EXPECT_TRUE(Window().Panel().parametersLoaded);
    EXPECT_TRUE(answerer.boxes.empty());
}

// The old tool's files hold their names in the code page of the system it ran
// on; the ini path box's context menu names another than the default.
TEST_F(ParameterFiles, TheIniPathBoxsMenuChoosesTheCodePageOfParameterFiles) {
    // The name is stored as six single bytes whose meaning depends on the code page: 0xCA is
    // U+00CA in Windows-1252 but the Cyrillic U+041A in 1251. The same file therefore loads as two
    // different texts in this test.
    WriteBytes(folder / "cyrillic.ini", "[Parameters]\r\nDevice #1=\xCA\xE0\xEC\xE5\xF0\xE0\r\nPhone Volumn=64\r\n");
    Answer(Path("cyrillic.ini"));
    Click(12326);
    EXPECT_EQ(Text(1005), QString::fromUtf8("\xC3\x8A\xC3\xA0\xC3\xAC\xC3\xA5\xC3\xB0\xC3\xA0"))
        << "read as Windows-1252, the default here";

    const QList<QAction*> choices = Window().Control(1015)->actions();
    // With this policy Qt builds the context menu from the widget's own actions, so the list read
    // above is what the user is offered. Each action carries its code page number as data.
    EXPECT_EQ(Window().Control(1015)->contextMenuPolicy(), Qt::ActionsContextMenu);
    const auto cyrillic =
        std::find_if(choices.begin(), choices.end(), [](QAction* action) { return action->data().toUInt() == 1251; });
    // Stops the test here if the entry is missing, because the iterator is dereferenced from the
    // next line on.
    ASSERT_NE(cyrillic, choices.end());
    EXPECT_EQ((*cyrillic)->text(), QStringLiteral("Parameter files in code page 1251 (Cyrillic)"));
    EXPECT_TRUE(std::any_of(choices.begin(), choices.end(),
                            [](QAction* action) { return action->data().toUInt() == 1252 && action->isChecked(); }));
    (*cyrillic)->trigger();
    EXPECT_TRUE((*cyrillic)->isChecked());
    // The file is read a second time, now under the chosen code page, and the same bytes give the
    // Cyrillic name.
    Click(12326);
    EXPECT_EQ(Text(1005), QString::fromUtf8("\xD0\x9A\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0"));

    // A save into the file keeps it in that code page.
    Type(1010, QString::fromUtf8("\xD0\x9F\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82"));
    Click(12325);
    // Looks at the raw bytes on disk: the five letters typed as ten UTF-8 bytes must be stored as
    // five bytes of code page 1251.
    EXPECT_NE(kestrane::testing::ReadBytes(folder / "cyrillic.ini").find("Device #2=\xCF\xF3\xEB\xFC\xF2\r\n"),
              std::string::npos);
    EXPECT_TRUE(answerer.boxes.empty());
}

// Each of the three buttons still asks once, but the empty path must stop it before it touches a
// control, a path box, the loaded flag or the disk.
TEST_F(ParameterFiles, CancelledDialogsChangeNothing) {
    Type(1005, "kept");
    Answer(QString());
    Click(12326);
    Click(12325);
    Click(1003);
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(Text(1005), QStringLiteral("kept"));
    EXPECT_TRUE(Text(1015).isEmpty());
    EXPECT_TRUE(Text(1001).isEmpty());
    EXPECT_FALSE(Window().Panel().parametersLoaded);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(ParameterFiles, WriteParametersPutsTheBlockIntoTheUnitsFlash) {
    // Audio Volumn is 3 and Color System is 1, values no other key has here, so a field written to
    // the wrong place in the block would be noticed.
    WriteBytes(folder / "cam.ini",
               "[Parameters]\r\nDevice #1=Cam\r\nDevice #2=B\r\nDevice #3=C\r\nDevice #4=D\r\n"
               "Audio Volumn=3\r\nPhone Volumn=64\r\nMic Volumn=100\r\nColor System=1\r\n"
               "Brightness=-127\r\nContrast=128\r\nHue=0\r\nSatuation=128\r\n");
    Answer(Path("cam.ini"));
    Click(12326);
    EXPECT_EQ(qobject_cast<QComboBox*>(Window().Control(1028))->currentIndex(), 1);
    Click(1014);
    // The streamed text is evaluated only when the check fails, and then there is at least one
    // box, so index 0 exists.
    EXPECT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text.toStdString();
    // The block takes 292 bytes, so the color system checked at offset 291 is its last byte, and
    // the audio volume sits at 276.
    const auto block = Unit().FlashRange(0x070000, 292);
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 4),
              (std::vector<std::uint8_t>{0xAA, 0x55, 0xFE, 0xAE}));
    EXPECT_EQ(block[20], 'C');
    EXPECT_EQ(block[276], 3);
    EXPECT_EQ(block[291], 1);
    EXPECT_TRUE(Window().RawLog().contains(QStringLiteral("success")));
}

TEST_F(ParameterFiles, LoadFirmwareShowsTheSetAndMissingFiles) {
    for (const char* name : {"cam.img", "cam.bit"}) WriteBytes(folder / name, "data");
    // Picking any one file stands for the whole set: from cam.bit the window finds cam.img beside
    // it. The ini file is absent, so its box shows a notice in place of a path and no parameters
    // count as loaded.
    Answer(Path("cam.bit"));
    Click(1003);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].filters, (QStringList{"img files(*.img)", "bit files(*.bit)", "ini files(*.ini)"}));
    EXPECT_EQ(requests[0].defaultSuffix, QStringLiteral("IMG"));
    EXPECT_EQ(Text(1001), Path("cam.img"));
    EXPECT_EQ(Text(1002), Path("cam.bit"));
    EXPECT_EQ(Text(1015), QStringLiteral(" ini file not exist !!"));
    EXPECT_FALSE(Window().Panel().parametersLoaded);
}

class FirmwareSets : public ParameterFiles {
protected:
    // A complete firmware file set in the temporary folder.
    void WriteSet(const char* base) {
        const std::string name = base;
        // The two files differ in length and fill byte, so swapped or cut-off data would show in
        // the flash.
        WriteBytes(folder / (name + ".img"), std::string(1500, '\x5A'));
        WriteBytes(folder / (name + ".bit"), std::string(700, '\x3C'));
        WriteBytes(folder / (name + ".ini"),
                   "[Parameters]\r\nDevice #1=Cam\r\nAudio Volumn=3\r\nPhone Volumn=64\r\nMic Volumn=100\r\n"
                   "Color System=0\r\nBrightness=0\r\nContrast=128\r\nHue=0\r\nSatuation=128\r\n");
    }
};

TEST_F(FirmwareSets, DownloadFirmwareWritesBothFilesAndMovesTheProgressBar) {
    WriteSet("cam");
    // The set is chosen through its ini file this time, and as that file exists its parameters are
    // loaded into the controls as well.
    Answer(Path("cam.ini"));
    Click(1003);
    EXPECT_EQ(Text(1015), Path("cam.ini"));
    EXPECT_EQ(Text(1005), QStringLiteral("Cam"));
    EXPECT_TRUE(Window().Panel().parametersLoaded);
    Click(1004);
    EXPECT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text.toStdString();
    // The .img data goes to the start of the flash and the .bit data to 0x200100, each compared
    // over its full length.
    EXPECT_EQ(Unit().FlashRange(0x000000, 1500), std::vector<std::uint8_t>(1500, 0x5A));
    EXPECT_EQ(Unit().FlashRange(0x200100, 700), std::vector<std::uint8_t>(700, 0x3C));
    auto* bar = qobject_cast<QProgressBar*>(Window().Control(1016));
    EXPECT_GT(bar->value(), bar->minimum());
    EXPECT_TRUE(Unit().Violations().empty());
}

TEST(VolumeDownload, EveryListedUnitGetsFirmwareParametersAndAReset) {
    SimulatedWindow simulated(2);
    BoxAnswerer answerer;
    CVantorDlg& window = simulated.Window();
    window.OnInitDialog();
    ScratchFolder dir;
    for (const auto& [name, data] : std::vector<std::pair<const char*, std::string>>{
             {"set.img", std::string(600, '\x11')},
             {"set.bit", std::string(600, '\x22')},
             {"set.ini",
              "[Parameters]\r\nAudio Volumn=1\r\nPhone Volumn=1\r\nMic Volumn=1\r\n"
              "Brightness=0\r\nContrast=0\r\nHue=0\r\nSatuation=0\r\n"}}) {
        WriteBytes(dir / name, data);
    }
    // Holds the folder by reference, so the folder has to outlive the clicks below.
    window.SetFileChooser([&](const FileDialogRequest&) { return QString::fromStdString(dir.File("set.img")); });
    QTest::mouseClick(window.Control(1003), Qt::LeftButton);
    QTest::mouseClick(window.Control(1029), Qt::LeftButton);
    EXPECT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text.toStdString();
    for (int unit = 0; unit < 2; ++unit) {
        // Exactly one reset for each unit: none would mean a unit was passed over, two that it was
        // handled twice.
        EXPECT_EQ(simulated.World().HidUnit(unit).ResetCount(), 1) << unit;
        EXPECT_EQ(simulated.World().HidUnit(unit).FlashRange(0, 600), std::vector<std::uint8_t>(600, 0x11)) << unit;
    }
    // The log holds the last unit's lines only, and its entry stays selected.
    EXPECT_TRUE(window.RawLog().startsWith(QStringLiteral("Device #1 has been selected\r\n")));
    // Units count from 0, so index 1 and the "Device #1" line above both mean the second and last
    // unit.
    EXPECT_EQ(qobject_cast<QComboBox*>(window.Control(1025))->currentIndex(), 1);
    EXPECT_EQ(window.GetSession().devices.Selected(), 1);
}

TEST(VolumeDownload, RefusesWithoutUnitsWithTheBox) {
    SimulatedWindow simulated(0);
    BoxAnswerer answerer;
    simulated.Window().OnInitDialog();
    QTest::mouseClick(simulated.Window().Control(1029), Qt::LeftButton);
    EXPECT_EQ(answerer.Texts(), (std::vector<QString>{QStringLiteral("No Device has been found ")}));
}

TEST(MessageMap, EveryButtonAndTheDeviceListHaveOneHandler) {
    std::vector<int> ids;
    for (const auto& entry : CVantorDlg::MessageMap()) {
        ids.push_back(entry.controlId);
        // Only the device list reacts to a selection by the user; every other control must be
        // bound to a different event.
        EXPECT_EQ(entry.event == CVantorDlg::ControlEvent::SelectedByUser, entry.controlId == 1025) << entry.controlId;
    }
    std::sort(ids.begin(), ids.end());
    // The sorted list is compared whole, so a second handler for the same control fails just as a
    // missing one does. A new button needs its number added here.
    EXPECT_EQ(ids, (std::vector<int>{1003, 1004, 1014, 1017, 1021, 1024, 1025, 1026, 1027, 1029, 1030, 12325, 12326}));
}

TEST(FileFilters, OldPairListsBecomeQtNameFilters) {
    EXPECT_EQ(NameFiltersFromPairs("INI files(*.ini)|*.ini|all files(*.*)|*.*||"),
              (QStringList{"INI files(*.ini)", "all files(*.*)"}));
    // The text before the bar gets the pattern added in parentheses when it does not already
    // contain it; in the pairs above it does, and it is kept as it stands.
    EXPECT_EQ(NameFiltersFromPairs("Images|*.png|"), (QStringList{"Images (*.png)"}));
    EXPECT_TRUE(NameFiltersFromPairs("").isEmpty());
}

TEST(Initialize, LogsTheBootDeviceCount) {
    SimulatedWindow simulated(kestrane::testing::SimulatedHardware().BootDevices(2));
    BoxAnswerer answerer;
    simulated.Window().OnInitDialog();
    const ScratchFolder empty;
    // Points at a file that does not exist, so nothing can be started; the count is logged even so
    // and no box appears.
    simulated.Window().SetBootImagePath(empty.File("cyfxuvc.img"));
    QTest::mouseClick(simulated.Window().Control(1026), Qt::LeftButton);
    EXPECT_EQ(simulated.Window().RawLog(), QStringLiteral("\n\rFound 2 devices\n\r"));
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST(Initialize, OneClickStartsEveryBootModeUnit) {
    SimulatedWindow simulated(kestrane::testing::SimulatedHardware().BootDevices(3));
    BoxAnswerer answerer;
    simulated.Window().OnInitDialog();
    const ScratchFolder folder;
    const std::string image = folder.File("cyfxuvc.img");
    WriteBytes(image, kestrane::testing::FirmwareShapedImage());
    simulated.Window().SetBootImagePath(image);
    QTest::mouseClick(simulated.Window().Control(1026), Qt::LeftButton);
    EXPECT_EQ(simulated.Window().RawLog(), QStringLiteral("\n\rFound 3 devices\n\r"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(simulated.World().BootDevice(i).Started()) << "boot device " << i;
    // Each started boot-mode device turns up as a HID unit, so three of them give three.
    EXPECT_EQ(simulated.World().HidUnitCount(), 3);
    EXPECT_TRUE(answerer.boxes.empty());
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

TEST(UnitInUse, AButtonOnAUnitThatAnotherProgramHoldsShowsTheBoxAndSendsNothing) {
    const ScratchFolder units;
    SimulatedWindow simulated(kestrane::testing::SimulatedHardware().Units(1).StateFolder(units.Path()));
    simulated.Window().OnInitDialog();
    simulated.Window().show();
    QApplication::processEvents();
    // Taken only after the window has initialised, so the lock stands in the way of the click and
    // not of the first scan. The lock file lies in the state folder given to the simulated
    // hardware.
    kestrane::testing::LockHolderProcess holder(units.File("unit-0.lock"));
    ASSERT_TRUE(holder.Held());
    // The box must name the program that holds the unit. The expected name is this test's own
    // executable, so the pid is what tells the holder apart.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    BoxAnswerer answerer;

    QTest::mouseClick(simulated.Window().Control(kResetButton), Qt::LeftButton);

    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Error Message"));
    EXPECT_EQ(answerer.boxes[0].text,
              QStringLiteral("sim:unit-00 is in use by %1 (pid %2)").arg(program).arg(holder.Pid()));
    EXPECT_TRUE(simulated.World().HidUnit(0).ReceivedReports().empty());

    // Once the lock is free the same button works without a rescan, which shows that a refusal is
    // not remembered.
    holder.Release();
    answerer.boxes.clear();
    QTest::mouseClick(simulated.Window().Control(kResetButton), Qt::LeftButton);
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(simulated.World().HidUnit(0).ResetCount(), 1);
}

// What the window can say of boot-mode units it could not reach goes to the
// status line, as the scan's permission hint does; the log and boxes stay
// as they were.
TEST(Initialize, UnitsThatCannotBeListedOrOpenedAreToldBesideTheLog) {
    // A refused permission is told in the status line, while a unit that has gone (ENODEV) is
    // passed over silently; both still log the count of 2. If the listing itself fails there is no
    // count, so the log stays empty.
    const struct {
        const char* name;
        std::optional<Error> listFailure;
        int openError;
        QString log;
        QString status;
    } cases[] = {
        {"no permission", std::nullopt, EACCES, QStringLiteral("\n\rFound 2 devices\n\r"),
         QStringLiteral("2 boot-mode units were skipped: permission denied")},
        {"gone", std::nullopt, ENODEV, QStringLiteral("\n\rFound 2 devices\n\r"), QString()},
        {"the library did not start", Fail(EIO, "libusb could not start: Other error"), 0, QString(),
         QStringLiteral("Boot-mode devices cannot be listed: libusb could not start: Other error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so no status text is left over from the one before.
        ListedWindow listed({});
        listed.Usb().ports = {UsbPortPath{1, {1}}, UsbPortPath{1, {2}}};
        listed.Usb().openError = c.openError;
        listed.Usb().listFailure = c.listFailure;
        BoxAnswerer answerer;
        listed.Window().OnInitDialog();
        QTest::mouseClick(listed.Window().Control(1026), Qt::LeftButton);
        EXPECT_EQ(listed.Window().RawLog(), c.log);
        const QString status = listed.Window().findChild<QLabel*>(QStringLiteral("statusWords"))->text();
        if (c.status.isEmpty()) {
            EXPECT_TRUE(status.isEmpty()) << status.toStdString();
        } else {
            // Checks for the text within the line, which leaves room for other hints beside it.
            EXPECT_TRUE(status.contains(c.status)) << status.toStdString();
        }
        EXPECT_TRUE(answerer.boxes.empty());
    }
}

}  // namespace
}  // namespace kestrane::app::testing
