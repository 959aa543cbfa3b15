/*
 * Runs a download through the command-line runner with tracing on, then opens that trace as a
 * TraceReplay and gives the dialog the replay's two device ends in place of hardware. The trace in
 * the scratch folder carries the run from the first half to the second, and the dialog downloads
 * the same set.img. The run counts as the same when the replay reports no divergence, no message
 * box came up and the raw log holds the success line.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <memory>
#include <string>

#include "app/main_dialog.h"
#include "base/pacer.h"
#include "cli/cli_runner.h"
#include "trace/trace_replay.h"
#include "window_fixture.h"
#include "support/code_pages.h"
#include "bootload/boot_image_builder.h"

namespace kestrane::app::testing {
namespace {

using kestrane::testing::RunCli;
using kestrane::testing::ScratchFolder;
using kestrane::testing::WriteBytes;

// A technician records a failing download with the command-line tool; the
// support side replays that trace in the window and sees the same run.
TEST(Replay, ATraceTheCommandLineToolRecordedReplaysInTheWindow) {
    ScratchFolder dir;
    WriteBytes(dir / "set.img", kestrane::testing::FirmwareImageText(1500, 0x5A));
    WriteBytes(dir / "set.bit", std::string(700, '\x3C'));
    WriteBytes(dir / "set.ini",
               "[Parameters]\r\nDevice #1=Cam\r\nAudio Volumn=1\r\nPhone Volumn=1\r\nMic Volumn=1\r\n"
               "Brightness=0\r\nContrast=0\r\nHue=0\r\nSatuation=0\r\n");
    const auto recorded = RunCli({"--simulate", "1", "--trace", "bug.jsonl", "download", "set.img"}, dir.Path());
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;

    VirtualPacer pacer;
    FixedClock clock{0x5b318200};
    Result<std::unique_ptr<TraceReplay>> replay = TraceReplay::FromFile(dir.File("bug.jsonl"), pacer);
    ASSERT_TRUE(replay) << replay.Failure().message;
    CVantorDlg window((*replay)->Hid(), (*replay)->Usb(), pacer, clock, kestrane::testing::Windows1252());
    window.SetDiagnosticLine({});
    BoxAnswerer answerer;
    window.OnInitDialog();
    window.SetFileChooser([&](const FileDialogRequest&) { return QString::fromStdString(dir.File("set.img")); });
    QTest::mouseClick(window.Control(1003), Qt::LeftButton);
    QTest::mouseClick(window.Control(1004), Qt::LeftButton);

    EXPECT_EQ((*replay)->Divergence(), "");
    // The text after << is evaluated only when the expectation fails, so boxes[0] is read only
    // when there is a box.
    EXPECT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text.toStdString();
    EXPECT_TRUE(window.RawLog().contains(QStringLiteral("Parameter write to device success")))
        << window.RawLog().toStdString();
}

}  // namespace
}  // namespace kestrane::app::testing
