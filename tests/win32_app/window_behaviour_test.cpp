// What kestrane-toolkit.exe does beyond the scenarios: its start on simulated
// units, the input it refuses while an operation runs, and its options.
#include <gtest/gtest.h>

#include "win32_app/dialog_driver.h"

#include <commctrl.h>

#include "base/wide_text.h"
#include "presenter/control_ids.h"
#include "support/dialog_scenarios.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"
#include "win32_app/toolkit_under_test.h"

namespace kestrane::win32test {
namespace {

std::string Utf8(const std::wstring& text) { return win32::Utf8FromWide(text); }

std::vector<std::wstring> ListEntries(const ToolkitProcess& toolkit, int id) {
    std::vector<std::wstring> entries;
    const HWND list = toolkit.Control(id);
    const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring entry(static_cast<std::size_t>(SendMessageW(list, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        entry.resize(
            static_cast<std::size_t>(SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry.data()))));
        entries.push_back(entry);
    }
    return entries;
}

int Selection(const ToolkitProcess& toolkit, int id) {
    return static_cast<int>(SendMessageW(toolkit.Control(id), CB_GETCURSEL, 0, 0));
}

TEST(Win32Window, StartsWithTheSimulatedUnitsListedAndTheColourSystems) {
    kestrane::testing::ScratchFolder folder;
    ToolkitProcess toolkit(ToolkitPath(), SimulationArguments(2, 1), folder.Path());
    EXPECT_EQ(toolkit.Text(kOperationLog),
              L"FX3 Capture Unit (simulated) << SIM00 >> Connected\r\n"
              L"FX3 Capture Unit (simulated) << SIM01 >> Connected\r\n");
    EXPECT_EQ(ListEntries(toolkit, kDeviceList).size(), 2u);
    EXPECT_EQ(Selection(toolkit, kDeviceList), 0);
    EXPECT_EQ(ListEntries(toolkit, kColourSystemList),
              (std::vector<std::wstring>{L"BT_709_FULL", L"BT_601_FULL", L"BT_709_LIMITED", L"BT_601_LIMITED"}));
    EXPECT_EQ(Selection(toolkit, kColourSystemList), 0);
    EXPECT_TRUE(IsWindowEnabled(toolkit.Dialog()));
    EXPECT_TRUE(toolkit.Boxes().empty());
    // Enter right after the start clicks Write Parameters.
    GUITHREADINFO focus{};
    focus.cbSize = sizeof(focus);
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(toolkit.Dialog(), nullptr), &focus));
    EXPECT_EQ(focus.hwndFocus, toolkit.Control(kWriteParametersButton));
    EXPECT_EQ(toolkit.Close(), 0u);
}

// Names beyond ASCII go through as they are, from the system's file dialog
// into the core and back into the boxes and the log.
TEST(Win32Window, DownloadsAFirmwareSetWhoseFolderNameIsNotAscii) {
    kestrane::testing::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / L"Kamera-\u00FC\u65E5";
    std::filesystem::create_directory(folder);
    for (const auto& file : kestrane::testing::FirmwareSetFiles("demo")) {
        kestrane::testing::WriteBytes(folder / file.name, file.bytes);
    }
    ToolkitProcess toolkit(ToolkitPath(), SimulationArguments(1, 0), folder);
    toolkit.QueueAnswer((folder / "demo.img").wstring());
    toolkit.Click(kLoadFirmwareButton);
    EXPECT_EQ(toolkit.Text(kBitPathBox), (folder / "demo.bit").wstring());
    toolkit.Click(kDownloadFirmwareButton);
    const std::wstring log = toolkit.Text(kOperationLog);
    EXPECT_NE(log.find(L"Downlaoding " + (folder / "demo.bit").wstring() + L" ....."), std::wstring::npos) << Utf8(log);
    EXPECT_NE(log.find(L"Parameter write to device success"), std::wstring::npos) << Utf8(log);
    EXPECT_TRUE(toolkit.Boxes().empty());
    EXPECT_EQ(toolkit.Close(), 0u);
}

// The status words go to the line under the device list, not into the log.
TEST(Win32Window, ShowsTheStatusWordsUnderTheDeviceList) {
    kestrane::testing::ScratchFolder folder;
    ToolkitProcess toolkit(ToolkitPath(), SimulationArguments(1, 0), folder.Path());
    const std::wstring logBefore = toolkit.Text(kOperationLog);
    toolkit.Click(kReadStatusButton);
    const std::wstring status = toolkit.Text(kStatusLine);
    EXPECT_EQ(status.rfind(L"Status: word 0 = ", 0), 0u) << Utf8(status);
    EXPECT_NE(status.find(L", word 1 = "), std::wstring::npos) << Utf8(status);
    EXPECT_EQ(toolkit.Text(kOperationLog), logBefore);
    EXPECT_EQ(toolkit.Close(), 0u);
}

// While the box of a failed Erase waits for OK, the operation has not ended:
// the dialog takes no input, a click that still reaches a button does
// nothing, and closing it is refused (a write cut off half way leaves a unit
// with broken flash).
TEST(Win32Window, RefusesInputWhileAnOperationRuns) {
    kestrane::testing::ScratchFolder folder;
    ToolkitProcess toolkit(ToolkitPath(), SimulationArguments(0, 0), folder.Path());
    bool enabledDuringBox = true;
    toolkit.OnBox([&](const std::wstring&) {
        enabledDuringBox = IsWindowEnabled(toolkit.Dialog()) != FALSE;
        PostMessageW(toolkit.Control(kScanDeviceButton), BM_CLICK, 0, 0);
        PostMessageW(toolkit.Dialog(), WM_CLOSE, 0, 0);
    });
    toolkit.Click(kEraseButton);
    EXPECT_FALSE(enabledDuringBox);
    EXPECT_TRUE(IsWindowVisible(toolkit.Dialog()));
    EXPECT_TRUE(IsWindowEnabled(toolkit.Dialog()));
    ASSERT_EQ(toolkit.Boxes(), std::vector<std::wstring>{L"No device found"});
    // Scan device would have emptied the log.
    EXPECT_EQ(toolkit.Text(kOperationLog), L"Erasing failed .....");
    EXPECT_EQ(toolkit.Close(), 0u);
}

// The progress bar ends full after a download, as the firmware's last block went.
TEST(Win32Window, FillsTheProgressBarOverADownload) {
    kestrane::testing::ScratchFolder folder;
    for (const auto& file : kestrane::testing::FirmwareSetFiles("demo")) {
        kestrane::testing::WriteBytes(folder / file.name, file.bytes);
    }
    ToolkitProcess toolkit(ToolkitPath(), SimulationArguments(1, 0), folder.Path());
    toolkit.QueueAnswer((folder / "demo.img").wstring());
    toolkit.Click(kLoadFirmwareButton);
    EXPECT_EQ(toolkit.Text(kImgPathBox), (folder / "demo.img").wstring());
    EXPECT_EQ(toolkit.Text(kDeviceName1), L"Cam");
    toolkit.Click(kDownloadFirmwareButton);
    const HWND bar = toolkit.Control(kProgressBar);
    const auto maximum = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), maximum);
    EXPECT_EQ(toolkit.Close(), 0u);
}

// The operation runs off the dialog's thread: while a unit keeps the worker
// waiting for an echo that never comes, the dialog answers messages and
// shows the log so far. (A dialog that ran the operation itself would
// answer nothing until the failure box's own loop ran, with the box up.)
TEST(Win32Window, KeepsAnsweringWhileAnOperationWaitsOnAUnit) {
    kestrane::testing::ScratchFolder folder;
    for (const auto& file : kestrane::testing::FirmwareSetFiles("demo")) {
        kestrane::testing::WriteBytes(folder / file.name, file.bytes);
    }
    ToolkitProcess toolkit(ToolkitPath(),
                           SimulationArguments(1, 0) + L" --sim-fault echo-timeout:3 --echo-timeout-ms 1500",
                           folder.Path());
    toolkit.QueueAnswer((folder / "demo.img").wstring());
    toolkit.Click(kLoadFirmwareButton);
    bool answeredMidway = false;
    toolkit.WhileWaiting([&] {
        // The text first: a dialog that answered only from a box's loop, or
        // once the operation was over, would by then have the box up or be
        // taking input again.
        const std::wstring log = toolkit.Text(kOperationLog);
        if (log.find(L"Erasing blocks") != std::wstring::npos && !toolkit.PopUpShown() &&
            !IsWindowEnabled(toolkit.Dialog())) {
            answeredMidway = true;
        }
    });
    toolkit.Click(kDownloadFirmwareButton);
    EXPECT_TRUE(answeredMidway);
    EXPECT_FALSE(toolkit.Boxes().empty());
    EXPECT_EQ(toolkit.Close(), 0u);
}

// The simulator's options and the trace reach the units as on Linux: a unit
// whose first report write fails makes Erase fail with a box, and the trace
// holds the failed write.
TEST(Win32Window, TakesTheFaultAndTraceOptions) {
    kestrane::testing::ScratchFolder folder;
    const std::filesystem::path trace = folder / "trace.jsonl";
    ToolkitProcess toolkit(
        ToolkitPath(), SimulationArguments(1, 0) + L" --sim-fault write-fail:1 --trace \"" + trace.wstring() + L"\"",
        folder.Path());
    toolkit.Click(kEraseButton);
    EXPECT_EQ(toolkit.Boxes().size(), 1u);
    EXPECT_EQ(toolkit.Close(), 0u);
    const std::string written = kestrane::testing::ReadBytes(trace);
    EXPECT_NE(written.find("{\"op\":\"hid-write\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"error\":"), std::string::npos) << written;
}

}  // namespace
}  // namespace kestrane::win32test
