// The station's live view on the terminal, fed the station's events and
// judged by the bytes it writes.
#include "cli/station_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kestrane::cli {
namespace {

using station::SlotView;
using station::StationEvent;
using ::testing::HasSubstr;

// The view writes to a temporary file in place of a terminal, and the tests read the bytes back.
// The object owns the file, so copying is deleted: two owners would close it twice. Declare it
// before the view that is given its File(), so that it outlives the view.
class Written {
public:
    Written() : file_(std::tmpfile()) {}
    ~Written() { std::fclose(file_); }
    Written(const Written&) = delete;
    Written& operator=(const Written&) = delete;
    std::FILE* File() { return file_; }
    std::string Text() {
        // Reading and writing share one file position, so buffered output is flushed and the
        // position set back to the start first. The read then runs to the end, which is where a
        // later write continues.
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, got);
        return text;
    }
    // What the screen shows after the last redraw: the rows drawn since the
    // cursor last went back up.
    std::string LastDrawn() {
        const std::string text = Text();
        std::size_t begin = 0;
        // Looks for the cursor-up sequence: ESC, [, digits, A. With ESC[2A followed by rows, begin
        // lands on the first byte of those rows. Sequences with another final letter, such as the
        // m of a colour, are stepped over, and text without a cursor-up is returned whole.
        for (std::size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 2)) {
            std::size_t end = at + 2;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            if (end > at + 2 && end < text.size() && text[end] == 'A') begin = end + 1;
        }
        return text.substr(begin);
    }

private:
    std::FILE* file_;
};

SlotView Working(const char* slot, int percent) {
    return SlotView{slot, SlotView::State::Working, "download", percent, "SIM00", false, "", ""};
}

TEST(StationView, TheStopNoticeStaysOnTheTableThroughLaterRedraws) {
    Written out;
    StationView view(StationView::Mode::Table, out.File());
    view.Changed({Working("2-1", 10)}, {});
    view.Happened({StationEvent::Kind::Stopping, "", "taking no new units; 1 unit finishing", "", false, ""});
    view.Changed({Working("2-1", 40)}, {});
    view.Changed({Working("2-1", 70)}, {});
    // Text() would also hold the notice from earlier drawing. Only the rows after the last
    // cursor-up show that the 70% redraw still carries it.
    const std::string screen = out.LastDrawn();
    EXPECT_THAT(screen, HasSubstr("70%"));
    EXPECT_THAT(screen, HasSubstr("stopping: taking no new units; 1 unit finishing; press Ctrl-C again to abort them "
                                  "mid-flash"));
}

// A serial may hold a line break: the table keeps one row a slot, so each
// redraw goes back up over exactly the rows it drew.
TEST(StationView, ALineBreakInASerialAddsNoRow) {
    Written out;
    StationView view(StationView::Mode::Table, out.File());
    SlotView broken = Working("2-1", 10);
    broken.serial = "SIM\nFORGED\r\x1b[2Jrow";
    view.Changed({broken, Working("2-2", 10)}, {});
    view.Changed({broken, Working("2-2", 50)}, {});
    const std::string text = out.Text();
    // Two slots and the totals: three rows drawn, three gone back over.
    EXPECT_THAT(text, HasSubstr("\x1b[3A"));
    const std::string screen = out.LastDrawn();
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 3) << screen;
    EXPECT_EQ(screen.find("\x1b[2J"), std::string::npos);
    EXPECT_THAT(screen, HasSubstr("SIM"));
}

TEST(StationView, PipedTheStopSaysWhatASecondCtrlCDoes) {
    Written out;
    StationView view(StationView::Mode::Lines, out.File());
    view.Happened({StationEvent::Kind::Stopping, "", "taking no new units; 1 unit finishing", "", false,
                   "2026-12-16T05:01:02.345Z"});
    EXPECT_THAT(out.Text(), HasSubstr("station: stopping: taking no new units; 1 unit finishing; press Ctrl-C again "
                                      "to abort them mid-flash (recorded as interrupted)"));
}

TEST(StationView, EventLinesCarryTheTimeAndTheSerialOfTheUnitThatEnded) {
    StationEvent ended{StationEvent::Kind::Ended, "2-5", "verified", "SIM00", true, "2026-12-16T05:01:02.345Z"};
    {
        Written out;
        StationView view(StationView::Mode::Lines, out.File());
        view.Happened(ended);
        EXPECT_EQ(out.Text(), "2026-12-16T05:01:02.345Z 2-5: ended: verified (serial SIM00, programmed again)\n");
    }
    {
        Written out;
        StationView view(StationView::Mode::Json, out.File());
        view.Happened(ended);
        // parse() throws on trailing content, so this also requires that one event writes exactly
        // one JSON value.
        const auto line = nlohmann::json::parse(out.Text());
        EXPECT_EQ(line["time"], "2026-12-16T05:01:02.345Z");
        EXPECT_EQ(line["event"], "ended");
        EXPECT_EQ(line["serial"], "SIM00");
        EXPECT_EQ(line["programmed_again"], true);
    }
}

// Boards queued by --jobs before the stop are not taken either: the summary
// names them all without saying they came after it.
TEST(StationView, TheSummaryNamesTheBoardsNotTaken) {
    Written out;
    StationView view(StationView::Mode::Lines, out.File());
    station::StationResult result;
    result.notTaken = {"1-9 LATE", "1-10 LATER"};
    view.Summary({}, result);
    EXPECT_THAT(out.Text(), HasSubstr(", not taken 2 (never worked: 1-9 LATE, 1-10 LATER)"));
    Written json;
    StationView jsonView(StationView::Mode::Json, json.File());
    jsonView.Summary({}, result);
    EXPECT_EQ(nlohmann::json::parse(json.Text())["not_taken"], nlohmann::json({"1-9 LATE", "1-10 LATER"}));
}

}  // namespace
}  // namespace kestrane::cli
