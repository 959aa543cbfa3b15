// The station's window on simulated units and virtual time: units plugged in
// and pulled out on a schedule, the window closed at set moments of the
// station's time, and the tiles judged against the record file the run left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <csignal>
#include <fstream>

#include "app/station_window.h"
#include "app/vantor_app.h"
#include "bootload/boot_image_builder.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"
#include "station/record_file.h"
#include "station/record_summary.h"
#include "window_fixture.h"

namespace kestrane::app {
namespace {

using kestrane::testing::Pattern;
using kestrane::testing::WriteBytes;
using station::SlotView;
using ::testing::HasSubstr;

// Fixture for one station run at a time. A test changes the request if it needs to, calls Open,
// schedules closes with CloseAt, then calls RunToTheEnd and reads the tiles, the status and the
// record file. Changes to the request belong before Open, which passes it to the station window.
class StationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(folder / "line.img", kestrane::testing::FirmwareImageOfSize(3000, 1));
        WriteBytes(folder / "line.bit", Pattern(5000, 2));
        WriteBytes(folder / "line.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Line camera\nAudio Volumn=3\n");
        WriteBytes(folder / "cyfxuvc.img",
                   kestrane::testing::BuildBootImage({{0x40000000, Pattern(5000)}}, 0x40000000));
        // Only line.img is named here. line.bit and line.ini lie beside it under the same stem and
        // are not part of the request.
        request.file = (folder / "line.img").string();
        request.bootImage = (folder / "cyfxuvc.img").string();
        request.record = (folder / "records.jsonl").string();
    }

    // The window on the bench, set up as kestrane-toolkit sets it up, not started.
    StationWindow& Open(frontend::BackendOptions options) {
        // As kestrane-toolkit's: units leave the bus after their reset and come back.
        options.reenumerate = true;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot stand in a function that returns a reference.
        auto created = frontend::BackendStack::Create(options, *timeline);
        EXPECT_TRUE(created.stack) << created.error;
        stack = std::move(created.stack);
        StationWindowOpened opened = OpenStationWindow(request, *stack, *timeline, clock, Settings{});
        EXPECT_TRUE(opened.window) << opened.error;
        window = std::move(opened.window);
        return *window;
    }

    // The window is closed when the station's time reaches `at`: by its close
    // box, or by Ctrl-C in the terminal it was started from. What the window
    // said right after each close.
    enum class CloseBy { Box, CtrlC };
    void CloseAt(std::chrono::milliseconds at, CloseBy how) {
        timeline->At(at, [this, how] {
            // The timeline calls back from a thread other than the window's, since a blocking
            // queued call to one's own thread would deadlock. Blocking holds the callback until
            // the close is handled and its status kept, so the close falls at this moment of the
            // run and not somewhat later.
            QMetaObject::invokeMethod(
                window.get(),
                [this, how] {
                    if (how == CloseBy::Box) {
                        window->close();
                    } else {
                        std::raise(SIGINT);
                        // raise returns once the signal handler has run. One round of events then
                        // lets the window take up the signal before its status is read below.
                        QCoreApplication::processEvents();
                    }
                    statusesAfterClose.push_back(window->StatusText().toStdString());
                },
                Qt::BlockingQueuedConnection);
        });
    }

    // Returns when the station has ended, so the test must have arranged an end: request.once, or
    // at least one CloseAt. Waiting for events keeps the loop from spinning, and the last round
    // handles what was still queued when Ended turned true.
    void RunToTheEnd() {
        window->show();
        window->Start();
        while (!window->Ended()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
    }

    // Reads the tile's dynamic "state" property. A port without a tile gives "no tile", so a
    // comparison fails with readable text.
    std::string TileState(const char* slot) const {
        const QFrame* tile = window->Tile(QString::fromLatin1(slot));
        if (tile == nullptr) return "no tile";
        return tile->property("state").toString().toStdString();
    }

    // Needs a tile at that port, as TileText does.
    QColor TileColour(const char* slot) const {
        return window->Tile(QString::fromLatin1(slot))->palette().color(QPalette::Window);
    }

    // A hidden label reads as empty, so comparing with QString() checks that nothing is shown.
    // isVisibleTo asks whether the label would show if the window did, which still works once the
    // window has been closed.
    QString TileText(const char* slot, const char* label) const {
        const auto* widget = window->Tile(QString::fromLatin1(slot))->findChild<QLabel*>(QString::fromLatin1(label));
        return widget->isVisibleTo(window.get()) ? widget->text() : QString();
    }

    // Reads back from disk what the run wrote and expects no line to be skipped, so a damaged
    // record cannot quietly lower the counts.
    station::RecordSummary Records() const {
        const station::RecordFileContents contents = station::ReadRecordFile(request.record);
        EXPECT_TRUE(contents.skipped.empty());
        return station::Summarize(contents.records);
    }

    kestrane::testing::ScratchFolder folder;
    station::StationRequest request;
    // Held by pointer so that a test can start again with a fresh timeline. Members are destroyed
    // in reverse order, so the window goes before the stack, and the stack before the timeline
    // they were both opened on.
    std::unique_ptr<VirtualEventTimeline> timeline = std::make_unique<VirtualEventTimeline>();
    std::vector<std::string> statusesAfterClose;
    FixedClock clock{1'797'397'262};
    std::unique_ptr<frontend::BackendStack> stack;
    std::unique_ptr<StationWindow> window;
};

TEST_F(StationWindowTest, TilesEndInTheStateOfEachUnitAndTheTotalsMatchTheRecordFile) {
    frontend::BackendOptions options;
    options.simulate = 3;
    options.simulateBoot = 1;
    // The number after @ counts the simulated units from zero: 2-1 is @0, so this fault strikes
    // 2-2.
    options.simFaults = {"write-fail:5@1"};
    // The second plug brings the serial SIM00, which 2-1 already has, to another port late in the
    // run. That is why 1-8 alone is expected to say "Programmed again", while 2-1, worked first,
    // says nothing.
    options.simPlugs = {"20:unit=LATE@1-7", "3000:unit=SIM00@1-8"};
    options.simUnplugs = {"30@2-3"};
    // With once set the run ends by itself, without a close.
    request.once = true;
    Open(options);
    RunToTheEnd();

    const struct {
        const char* slot;
        std::string state;
        SlotView::State colour;
    } expected[] = {
        {"1-1", "verified", SlotView::State::Verified},  // booted into RAM first
        {"1-7", "verified", SlotView::State::Verified},  // plugged in while the others were worked
        {"1-8", "verified", SlotView::State::Verified},
        {"2-1", "verified", SlotView::State::Verified},
        {"2-2", "failed", SlotView::State::Failed},
        {"2-3", "unplugged", SlotView::State::Unplugged},  // pulled out during the download
    };
    for (const auto& tile : expected) {
        EXPECT_EQ(TileState(tile.slot), tile.state) << tile.slot;
        EXPECT_EQ(TileColour(tile.slot), StationWindow::StateColour(tile.colour)) << tile.slot;
    }
    EXPECT_THAT(TileText("2-2", "detail").toStdString(), HasSubstr("download"));
    EXPECT_THAT(TileText("2-3", "detail").toStdString(), HasSubstr("during download"));
    EXPECT_EQ(TileText("2-1", "serial"), QStringLiteral("Serial SIM00"));
    EXPECT_EQ(TileText("1-8", "again"), QStringLiteral("Programmed again"));
    EXPECT_EQ(TileText("2-1", "again"), QString());

    const station::RecordSummary records = Records();
    // Three simulated units, one to boot and two plugged in later make six. Four verified, one
    // failed and one unplugged account for all of them.
    EXPECT_EQ(records.units, 6);
    // The expected text is built from the record file, so the window's own counting has to agree
    // with what was written. For this run it reads "verified 4, failed 1, unplugged 1, interrupted
    // 0, working 0".
    EXPECT_THAT(window->TotalsText().toStdString(),
                HasSubstr("verified " + std::to_string(records.verified) + ", failed " +
                          std::to_string(records.failed) + ", unplugged " + std::to_string(records.unplugged) +
                          ", interrupted " + std::to_string(records.interrupted) + ", working 0"));
    EXPECT_EQ(records.verified, 4);
    EXPECT_EQ(window->ExitStatus(), 1);
    EXPECT_TRUE(window->isVisible());  // the operator reads the end before closing
}

// A serial fits markup without a control character; the tile shows it as
// the characters it is, as does every other label of the window.
TEST_F(StationWindowTest, AUnitsSerialIsShownAsTextNeverAsMarkup) {
    const std::string forged = "<h1><font color=red>FORGED: VERIFIED</font></h1><img src=/etc/hostname>";
    frontend::BackendOptions options;
    // No unit is there at the start; the only one is plugged in at 10 and carries the markup as
    // its serial.
    options.simulate = 0;
    options.simPlugs = {"10:unit=" + forged + "@1-3"};
    request.once = true;
    Open(options);
    RunToTheEnd();
    EXPECT_EQ(TileText("1-3", "serial"), QString::fromStdString("Serial " + forged));
    // Checks the format as well as the text, because a QLabel left at its default guesses from the
    // content whether to render rich text. A new label must set PlainText to pass here.
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
}

// The line's database is out of reach all along: the run's records wait,
// and the window ends saying so, with exit status 1, as kestrane station does.
TEST_F(StationWindowTest, AnEndWithRecordsWaitingForTheLinesDatabaseIsNotASuccess) {
    frontend::BackendOptions options;
    options.simulate = 1;
    request.once = true;
    // The host is a path in the scratch folder that nothing creates, so there is no database to
    // reach on whatever machine runs the test.
    request.recordDb = "host=" + (folder / "nowhere").string() + " user=kestrane";
    Open(options);
    ::testing::internal::CaptureStderr();
    RunToTheEnd();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The unit itself was verified, so the exit status of 1 below comes from the waiting record
    // and not from a failed download.
    EXPECT_EQ(Records().verified, 1);
    EXPECT_EQ(window->ExitStatus(), 1);
    EXPECT_THAT(errors, HasSubstr("1 record waits for the line's database"));
    EXPECT_THAT(window->StatusText().toStdString(), HasSubstr("records-db send"));
}

// Each case runs once by the close box and once by Ctrl-C, and both must give the same result. One
// close at 20 lets 2-1 and 2-2 finish as verified; a second at 25 leaves both interrupted. Either
// way two units are recorded, and the one plugged in at 60 is not.
TEST_F(StationWindowTest, ClosingOrCtrlCStopsTheStationAndASecondAbortsTheUnitsInProgress) {
    struct CloseCase {
        std::vector<std::chrono::milliseconds> closes;
        std::string tiles;  // of the two units in progress
        int recorded;
        const char* status;
    };
    const CloseCase cases[] = {
        // The units in progress are finished; the one plugged in after is not taken.
        {{std::chrono::milliseconds(20)}, "verified", 2, "Stopping"},
        {{std::chrono::milliseconds(20), std::chrono::milliseconds(25)}, "interrupted", 2, "Aborting"},
    };
    for (const CloseBy how : {CloseBy::Box, CloseBy::CtrlC}) {
        for (const CloseCase& run : cases) {
            SCOPED_TRACE(run.tiles + (how == CloseBy::Box ? " by the close box" : " by Ctrl-C"));
            // The fixture is used again for each case, so the old run is cleared in order: the
            // window, then the stack it was opened on, then the timeline under both. Without
            // removing the record file, units of an earlier case could be counted in this one.
            window.reset();
            stack.reset();
            timeline = std::make_unique<VirtualEventTimeline>();
            statusesAfterClose.clear();
            std::filesystem::remove(request.record);
            frontend::BackendOptions options;
            options.simulate = 2;
            options.simPlugs = {"60:unit=LATE@1-9"};
            Open(options);
            for (auto at : run.closes) CloseAt(at, how);
            RunToTheEnd();
            EXPECT_EQ(TileState("2-1"), run.tiles);
            EXPECT_EQ(TileState("2-2"), run.tiles);
            EXPECT_EQ(Records().units, run.recorded);
            // ASSERT, because back() on the next line needs an entry. The size also proves that
            // every scheduled close was reached before the run ended.
            ASSERT_EQ(statusesAfterClose.size(), run.closes.size());
            EXPECT_THAT(statusesAfterClose.back(), HasSubstr(run.status));
            EXPECT_FALSE(window->isVisible());  // closed once the station had ended
        }
    }
}

TEST_F(StationWindowTest, InputFilesThatCannotBeUsedAreRefusedOnTheScreenBeforeAnyUnitIsTouched) {
    WriteBytes(folder / "junk.ini", "not a parameter file\n");
    const struct {
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {{"--station", (folder / "missing.img").string()}, "missing.img"},
        {{"--station", request.file, "--params", (folder / "junk.ini").string()}, "junk.ini"},
        {{"--station", request.file, "--boot-image", (folder / "line.ini").string()}, "line.ini"},
        {{"--station", request.file, "--echo-timeout-ms", "0"}, "--echo-timeout-ms"},
        {{"--station", request.file, "--block-pause-ms", "soon"}, "--block-pause-ms"},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.named);
        std::vector<std::string> arguments{"kestrane-toolkit", "--simulate", "1", "--record", request.record};
        arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
        // argv points into the strings of arguments, so that vector must stay unchanged until
        // RunToolkit returns. The closing null is not counted: the first case has seven arguments,
        // argc 7 and eight pointers.
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(arguments.size());
        // Must exist before RunToolkit, so that the message box is answered and kept for the
        // checks below.
        testing::BoxAnswerer answerer;
        EXPECT_EQ(RunToolkit(argc, argv.data()), 2);
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Error Message"));
        EXPECT_THAT(answerer.boxes[0].text.toStdString(), HasSubstr(run.named));
        // It quotes what was typed: never markup.
        EXPECT_EQ(answerer.boxes[0].format, Qt::PlainText);
        // A simulated unit was on offer, so the absence of a record file shows that the refusal
        // came before any unit was worked.
        EXPECT_FALSE(std::filesystem::exists(request.record));
    }
}

TEST_F(StationWindowTest, TilesStandInPortOrderAFailedOneSaysWhatToDoAndTheExitStatusSaysWhy) {
    frontend::BackendOptions options;
    options.simulate = 1;
    options.simFaults = {"echo-timeout:5@0"};
    // Port 1-10 is plugged in before 1-2 and also comes first when compared as text. Only an order
    // by port number puts 1-2 on the left, so neither arrival order nor string order can pass.
    options.simPlugs = {"10:unit=TEN@1-10", "20:unit=TWO@1-2"};
    request.once = true;
    Open(options);
    ::testing::internal::CaptureStderr();
    RunToTheEnd();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    // Lays the tiles out now; otherwise their positions could still be waiting for a layout event.
    window->layout()->activate();
    const auto left = [this](const char* slot) { return window->Tile(QString::fromLatin1(slot))->geometry().left(); };
    EXPECT_LT(left("1-2"), left("1-10"));
    EXPECT_LT(left("1-10"), left("2-1"));
    EXPECT_EQ(TileText("2-1", "advice"), QStringLiteral("Echo time-out: reseat the board and plug it in again"));
    EXPECT_EQ(TileText("1-2", "advice"), QString());
    EXPECT_EQ(window->ExitStatus(), 1);
    // The three units are the simulated one and the two plugged in. Only 2-1, struck by the echo
    // time-out, counts as not verified.
    EXPECT_THAT(errors, HasSubstr("error: 1 of 3 units worked were not verified (see " + request.record + ")"));
}

// The close at 20 finds both simulated units in progress, hence "2 unit(s) finishing". The board
// that arrives at 60 still gets a tile, so the operator can see that it was left alone.
TEST_F(StationWindowTest, ABoardPluggedInAfterTheCloseIsShownNotTaken) {
    frontend::BackendOptions options;
    options.simulate = 2;
    options.simPlugs = {"60:unit=LATE@1-9"};
    Open(options);
    CloseAt(std::chrono::milliseconds(20), CloseBy::Box);
    RunToTheEnd();
    EXPECT_EQ(TileState("1-9"), "not taken");
    ASSERT_EQ(statusesAfterClose.size(), 1u);
    EXPECT_THAT(statusesAfterClose[0], HasSubstr("2 unit(s) finishing"));
    EXPECT_THAT(statusesAfterClose[0], HasSubstr("close it again to abort them mid-flash"));
}

// Unlike an unusable input file, which is reported in a message box, an unknown option is expected
// as text on standard error. The exit status is 2 in both cases.
TEST_F(StationWindowTest, ACommandLineThatCannotBeReadIsAnErrorOnStandardError) {
    std::vector<std::string> arguments{"kestrane-toolkit", "--no-such-option"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunToolkit(argc, argv.data()), 2);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::StartsWith("error: "));
}

}  // namespace
}  // namespace kestrane::app
