// The main dialog's behaviour without any window: the presenter driven on
// simulated units through a view that records what it is asked to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/file_path.h"
#include "base/pacer.h"
#include "presenter/dialog_presenter.h"
#include "sim/sim_world.h"
#include "support/dialog_scenarios.h"
#include "support/scratch_folder.h"
#include "support/simulated_hardware.h"
#include "support/test_files.h"
#include "recording_view.h"
#include "support/code_pages.h"

namespace kestrane::testing {
namespace {

// A presenter on simulated units with a recording view, started as the
// window starts it; files of the scenario are in its own folder.
class PresenterOnUnits {
public:
    explicit PresenterOnUnits(const SimulatedHardware& hardware, const std::vector<ScenarioFile>& files = {})
        : world_(hardware.Build(time_)),
          view(Utf8FromFilePath(folder_.Path() / "")),
          presenter(view, view, world_->Hid(), world_->Usb(), time_, clock_, testing::Windows1252()) {
        for (const ScenarioFile& file : files) WriteBytes(folder_ / file.name, file.bytes);
        presenter.SetBootImagePath(folder_.File("cyfxuvc.img"));
        presenter.Start();
    }

    // An Answer step only queues a path for the next file dialog, so it has to come before the
    // Click that opens it. Its empty text is passed on as it is, because joining it to the folder
    // would turn a cancel into a path.
    void Run(const DialogStep& step) {
        switch (step.kind) {
            case DialogStep::Kind::Type: presenter.TextChanged(step.control, step.text); break;
            case DialogStep::Kind::Click: presenter.Clicked(step.control); break;
            case DialogStep::Kind::Select: presenter.Selected(step.control, step.index); break;
            case DialogStep::Kind::Answer:
                view.answers.push_back(step.text.empty() ? std::string() : folder_.File(step.text));
                break;
        }
    }
    // What happened from here on.
    void Forget() {
        view.record.clear();
        view.boxes.clear();
        view.log.clear();
    }

    sim::SimWorld& World() { return *world_; }
    const ScratchFolder& Folder() const { return folder_; }

private:
    // Members are initialised in the order they are declared, whatever the constructor's list
    // says. The world is built on time_, the view needs folder_, and the presenter takes view,
    // world, pacer and clock, so it must stay last; it is then also the first to be destroyed.
    VirtualPacer time_;
    FixedClock clock_{0x5b318200};
    ScratchFolder folder_;
    std::unique_ptr<sim::SimWorld> world_;

public:
    RecordingView view;
    DialogPresenter presenter;
};

class Scenario : public ::testing::TestWithParam<DialogScenario> {};

// Forget drops what Start wrote, so the expected log and boxes cover the scenario's own steps.
TEST_P(Scenario, WritesTheLogAndBoxesInOrder) {
    const DialogScenario& scenario = GetParam();
    PresenterOnUnits dialog(SimulatedHardware().Units(scenario.units).BootDevices(scenario.bootDevices),
                            scenario.files);
    dialog.Forget();
    for (const DialogStep& step : scenario.steps) dialog.Run(step);
    EXPECT_EQ(dialog.view.log, scenario.log);
    EXPECT_EQ(dialog.view.boxes, scenario.boxes);
}

INSTANTIATE_TEST_SUITE_P(MainDialog, Scenario, ::testing::ValuesIn(DialogScenarios()),
                         [](const auto& scenario) { return std::string(scenario.param.name); });

// The first two and last three entries are fixed by position, while the device line is searched
// for, which leaves room for other entries of the scan in between.
TEST(DialogPresenter, StartScansThenFillsTheColourListAndFocusesWriteParameters) {
    PresenterOnUnits dialog(SimulatedHardware().Units(1));
    const std::vector<std::string>& record = dialog.view.record;
    ASSERT_GE(record.size(), 5u);
    EXPECT_EQ(record[0], "log cleared");
    EXPECT_EQ(record[1], "busy");
    EXPECT_NE(std::find(record.begin(), record.end(), "devices: sim:unit-00 @0"), record.end());
    EXPECT_EQ(std::vector<std::string>(record.end() - 3, record.end()),
              (std::vector<std::string>{"idle", "items 1028: BT_709_FULL,BT_601_FULL,BT_709_LIMITED,BT_601_LIMITED @0",
                                        "focus 1014"}));
    EXPECT_EQ(dialog.presenter.Controls().colourSystem, 0);
}

TEST(DialogPresenter, LoadFirmwareShowsTheSetsPathsAndTheParametersOfItsIni) {
    PresenterOnUnits dialog(SimulatedHardware().Units(1), FirmwareSetFiles("demo"));
    dialog.Forget();
    dialog.Run(Answer("demo.img"));
    dialog.Run(Click(kLoadFirmwareButton));
    EXPECT_EQ(
        dialog.view.record,
        (std::vector<std::string>{"busy", "open img files(*.img)|*.img|bit files(*.bit)|*.bit|ini files(*.ini)|*.ini|",
                                  "text 1001: <dir>/demo.img", "text 1002: <dir>/demo.bit", "text 1015: <dir>/demo.ini",
                                  "text 1005: Cam", "text 1010: ", "text 1011: ", "text 1012: ", "text 1006: 3",
                                  "text 1022: 64", "text 1023: 100", "text 1007: 0", "text 1008: 128", "text 1009: 0",
                                  "text 1013: 128", "select 1028: 2", "idle"}));
    EXPECT_EQ(dialog.presenter.Controls().deviceName1, "Cam");
    EXPECT_EQ(dialog.presenter.Controls().colourSystem, 2);
    EXPECT_TRUE(dialog.presenter.Panel().parametersLoaded);
}

// A file the old tool saved on a Western European system holds its names as
// Windows-1252 bytes: the edits show the letters, and a save leaves the bytes.
TEST(DialogPresenter, AParameterFileOfTheOldToolLoadsAndSavesInItsCodePage) {
    const std::string ansi =
        "[Parameters]\r\nDevice #1=Kamera S\xFC"
        "d\r\nDevice #2=Caf\xE9 \x80\r\n";
    PresenterOnUnits dialog(SimulatedHardware().Units(1), {{"west.ini", ansi}});
    dialog.Run(Answer("west.ini"));
    dialog.Run(Click(kLoadParametersButton));
    EXPECT_EQ(dialog.presenter.Controls().deviceName1,
              "Kamera S\xC3\xBC"
              "d");
    EXPECT_EQ(dialog.view.texts.at(kDeviceName2), "Caf\xC3\xA9 \xE2\x82\xAC");
    dialog.Run(Answer("west.ini"));
    dialog.Run(Click(kSaveParametersButton));
    EXPECT_TRUE(dialog.view.boxes.empty());
    EXPECT_EQ(ReadBytes(dialog.Folder() / "west.ini").substr(0, ansi.size()), ansi) << "the names keep their bytes";

    // A name the code page cannot hold is refused, never saved as "?".
    dialog.presenter.TextChanged(kDeviceName3, "\xE6\x9D\xB1");
    const std::string before = ReadBytes(dialog.Folder() / "west.ini");
    dialog.Run(Answer("west.ini"));
    dialog.Run(Click(kSaveParametersButton));
    ASSERT_EQ(dialog.view.boxes.size(), 1u);
    EXPECT_NE(dialog.view.boxes[0].find("(U+6771), which its code page 1252 cannot hold"), std::string::npos);
    EXPECT_EQ(ReadBytes(dialog.Folder() / "west.ini"), before);
}

// Neither Load parameters nor Load Firmware takes the empty values of a file
// without [Parameters]: a box says why, nothing counts as loaded, and Write
// Parameters sends nothing.
TEST(DialogPresenter, AParameterFileWithoutItsSectionIsRefusedAndNothingIsWrittenFromIt) {
    std::vector<ScenarioFile> files = FirmwareSetFiles("set");
    files[2].bytes = "[Other]\r\nDevice #1=x\r\n";
    files.push_back({"other.ini", files[2].bytes});
    for (const char* chosen : {"other.ini", "set.img"}) {
        SCOPED_TRACE(chosen);
        PresenterOnUnits dialog(SimulatedHardware().Units(1), files);
        dialog.presenter.TextChanged(kDeviceName1, "Typed");
        dialog.Run(Answer(chosen));
        dialog.Run(Click(std::string(chosen) == "other.ini" ? kLoadParametersButton : kLoadFirmwareButton));
        ASSERT_EQ(dialog.view.boxes.size(), 1u);
        EXPECT_NE(dialog.view.boxes[0].find("has no [Parameters] section; no parameters were loaded"),
                  std::string::npos)
            << dialog.view.boxes[0];
        EXPECT_EQ(dialog.presenter.Controls().deviceName1, "Typed");
        EXPECT_FALSE(dialog.presenter.Panel().parametersLoaded);
        const std::size_t sentBefore = dialog.World().HidUnit(0).ReceivedReports().size();
        dialog.Forget();
        dialog.Run(Click(kWriteParametersButton));
        EXPECT_EQ(dialog.view.log, "Parameters has not been loaded\r\n");
        EXPECT_EQ(dialog.World().HidUnit(0).ReceivedReports().size(), sentBefore);
    }
}

// The three entries are busy, the dialog's request and idle, so nothing else was shown. "Cam" is
// typed beforehand so that an overwritten edit would be noticed, and the empty folder shows that a
// cancelled save writes no file.
TEST(DialogPresenter, ACancelledFileDialogChangesNothing) {
    for (const int button : {kLoadFirmwareButton, kLoadParametersButton, kSaveParametersButton}) {
        SCOPED_TRACE(button);
        PresenterOnUnits dialog(SimulatedHardware().Units(1));
        dialog.presenter.TextChanged(kDeviceName1, "Cam");
        dialog.Forget();
        dialog.Run(Answer(""));
        dialog.Run(Click(button));
        ASSERT_EQ(dialog.view.record.size(), 3u);
        EXPECT_EQ(dialog.view.record.front(), "busy");
        EXPECT_EQ(dialog.view.record.back(), "idle");
        EXPECT_EQ(dialog.presenter.Controls().deviceName1, "Cam");
        EXPECT_FALSE(dialog.presenter.Panel().parametersLoaded);
        EXPECT_TRUE(std::filesystem::is_empty(dialog.Folder().Path()));
    }
}

// The click carries no values; it uses the texts that the three earlier steps handed to the
// presenter.
TEST(DialogPresenter, TheRegisterEditsTextsReachTheUnit) {
    PresenterOnUnits dialog(SimulatedHardware().Units(1));
    dialog.Run(Type(kChipAddress, "80"));
    dialog.Run(Type(kRegisterAddress, "16"));
    dialog.Run(Type(kRegisterValue, "200"));
    dialog.Run(Click(kWriteI2CButton));
    EXPECT_EQ(dialog.World().HidUnit(0).I2cRegister(80, 16), std::optional<std::uint8_t>(200));
}

// Unit 0 is selected after Start, so its words are the ones read. Selecting it again keeps the
// line, while moving to unit 1 empties it, since the words would otherwise seem to belong to the
// wrong unit.
TEST(DialogPresenter, TheStatusLineKeepsOnlyTheSelectedUnitsWords) {
    struct Case {
        int selectAfterReading;
        std::string statusLine;
    };
    const std::string words = "Status: word 0 = 0x00000001, word 1 = 0x00000000";
    for (const Case& c : {Case{0, words}, Case{1, ""}}) {
        SCOPED_TRACE(c.selectAfterReading);
        PresenterOnUnits dialog(SimulatedHardware().Units(2));
        dialog.Run(Click(kReadStatusButton));
        EXPECT_EQ(dialog.view.texts[kStatusLine], words);
        dialog.Run(Select(kDeviceList, c.selectAfterReading));
        EXPECT_EQ(dialog.view.texts[kStatusLine], c.statusLine);
    }
}

TEST(DialogPresenter, InputDuringAnOperationIsIgnored) {
    PresenterOnUnits dialog(SimulatedHardware().Units(2));
    dialog.Forget();
    // The view calls this from RunToEnd just before the work, on the same thread, so both inputs
    // re-enter the presenter while the reset counts as running. An accepted erase would show up in
    // the record or in the unit's reports, and an accepted selection would move the selected index
    // to 1.
    dialog.view.duringOperation = [&] {
        dialog.presenter.Clicked(kEraseButton);
        dialog.presenter.Selected(kDeviceList, 1);
        EXPECT_TRUE(dialog.presenter.OperationRunning());
    };
    // Discards reports from before the click, so the single report counted below is the reset's.
    dialog.World().HidUnit(0).ClearReceivedReports();
    dialog.Run(Click(kResetButton));
    EXPECT_EQ(dialog.view.record, (std::vector<std::string>{"busy", "idle"}));
    EXPECT_EQ(dialog.World().HidUnit(0).ResetCount(), 1);
    EXPECT_EQ(dialog.World().HidUnit(0).ReceivedReports().size(), 1u);
    EXPECT_EQ(dialog.presenter.GetSession().devices.Selected(), 0);
    EXPECT_FALSE(dialog.presenter.OperationRunning());
}

}  // namespace
}  // namespace kestrane::testing
