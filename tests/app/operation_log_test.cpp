// The operation log: raw text kept exactly, shown as the old edit control
// showed it, and always from its beginning.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QProgressBar>
#include <QScrollBar>

#include "app/window_sink.h"
#include "app/operation_log_view.h"
#include "window_fixture.h"

namespace kestrane::app::testing {
namespace {

// A lone CR or LF is dropped and only an adjacent CR LF pair becomes a newline. In "\r\r\n\n" the
// first CR goes, the middle CR LF breaks the line and the last LF goes, which leaves one "\n".
TEST(LogDisplay, OnlyCarriageReturnLineFeedBreaksALine) {
    struct Case {
        const char* raw;
        const char* shown;
    };
    const Case cases[] = {
        {"abcdef", "abcdef"},
        {"\n\rDevice #1 has been selected \n\r", "Device #1 has been selected "},
        {"A << 1 >> Connected\r\nB << 2 >> Connected\r\n", "A << 1 >> Connected\nB << 2 >> Connected\n"},
        // Two "\n\r" texts in a row meet in a CR LF pair.
        {"\n\rErasing blocks .....\n\r\n\rEnd of erasing .....\n\r", "Erasing blocks .....\nEnd of erasing ....."},
        {"a\rb\nc", "abc"},
        {"\r\r\n\n", "\n"},
        {"\r", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(LogDisplayText(QString::fromUtf8(c.raw)), QString::fromUtf8(c.shown));
    }
}

// Drives the window through its session's event sink with no unit listed, so the tests see how
// events are shown without running an operation.
class LogSink : public ::testing::Test {
protected:
    void SetUp() override {
        window.Window().OnInitDialog();
        window.Window().show();
        QApplication::processEvents();
        log = qobject_cast<OperationLogView*>(window.Window().Control(1000));
    }
    EventSink& Events() { return window.Window().GetSession().events; }

    ListedWindow window{{}};
    OperationLogView* log = nullptr;
};

TEST_F(LogSink, AppendsKeepTheRawTextAndPutNothingBetween) {
    // The pieces join with no separator, and the empty one adds nothing. The closing "\n\r" stays
    // in the raw text but holds no CR LF pair, so the box shows plain "abcdef".
    AppendLog(Events(), "abc");
    AppendLog(Events(), "");
    AppendLog(Events(), "def\n\r");
    EXPECT_EQ(window.Window().RawLog(), QStringLiteral("abcdef\n\r"));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("abcdef"));
    // The bytes C3 BC and C3 9F are UTF-8 for U+00FC and U+00DF, so this also pins how the sink
    // decodes its text.
    AppendLog(Events(), "gr\xC3\xBC\xC3\x9F\r\n");
    EXPECT_EQ(window.Window().RawLog(), QStringLiteral("abcdef\n\rgr\u00FC\u00DF\r\n"));
    Events().Notify(LogCleared{});
    EXPECT_TRUE(window.Window().RawLog().isEmpty());
    EXPECT_TRUE(log->toPlainText().isEmpty());
}

TEST_F(LogSink, AfterManyAppendsTheBoxShowsTheFirstLines) {
    for (int i = 0; i < 200; ++i) {
        AppendLog(Events(), "line " + std::to_string(i) + " of a long run of progress texts\r\n");
        EXPECT_EQ(log->verticalScrollBar()->value(), 0);
        EXPECT_EQ(log->horizontalScrollBar()->value(), 0);
        EXPECT_EQ(log->cursorForPosition(QPoint(2, 2)).blockNumber(), 0);
        EXPECT_EQ(log->textCursor().position(), 0);
    }
    // Proves that the 200 lines overflow the box. If they all fitted, a scroll position of 0 would
    // say nothing.
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
}

TEST_F(LogSink, ProgressRangeAndPositionDriveTheBar) {
    auto* bar = qobject_cast<QProgressBar*>(window.Window().Control(1016));
    Events().Notify(ProgressRange{0, 40});
    Events().Notify(ProgressPosition{10});
    EXPECT_EQ(bar->maximum(), 40);
    EXPECT_EQ(bar->value(), 10);
    // An empty range shows an empty bar, not the busy animation.
    Events().Notify(ProgressRange{0, 0});
    // Qt's bar turns into the busy animation when minimum and maximum are both 0, so the window
    // must keep the maximum above the minimum here.
    EXPECT_GT(bar->maximum(), bar->minimum());
    EXPECT_EQ(bar->value(), 0);
}

// Counts the paints a widget receives.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False lets the bar go on to handle the event, so counting does not suppress the paint.
        return false;
    }
};

// The old bar was repainted at every step. Qt's bar repaints itself only
// when its percentage or a whole pixel changes: along the 8,193 steps of a
// 4 MiB .bit that is one paint in some 80 steps, a couple a second.
TEST_F(LogSink, EveryProgressStepOfALongFileIsPainted) {
    auto* bar = qobject_cast<QProgressBar*>(window.Window().Control(1016));
    Events().Notify(ProgressRange{0, 8193});
    // Flushes the paint caused by the new range before counting starts.
    QApplication::processEvents();
    PaintCounter counter;
    bar->installEventFilter(&counter);
    // 40 of 8193 steps is about 0.49 %, so the whole percentage stays at 0 throughout and Qt's own
    // rule would give hardly any repaints.
    constexpr int kSteps = 40;
    for (int step = 1; step <= kSteps; ++step) {
        Events().Notify(ProgressPosition{step});
        // Qt merges pending update requests for a widget, so events must run after each step for
        // the paints to be counted one by one.
        QApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, kSteps);
}

TEST_F(LogSink, DeviceListMirrorsTheCoresListWithoutLoggingASelection) {
    Events().Notify(DeviceListShown{{"/dev/a", "/dev/b"}, 1});
    auto* combo = qobject_cast<QComboBox*>(window.Window().Control(1025));
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentIndex(), 1);
    // Filling the list from the core is not a choice by the user, so it must not write a selection
    // line.
    EXPECT_TRUE(window.Window().RawLog().isEmpty());
    Events().Notify(DeviceListShown{{}, -1});
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(combo->currentIndex(), -1);
}

TEST_F(LogSink, ErrorBoxIsModalToTheWindowAndWaitsForOk) {
    // Must exist before Acknowledge is called: the box is up during that call, and nothing else in
    // this test presses its OK.
    BoxAnswerer answerer;
    Events().Acknowledge(FailureBox{"Something failed"});
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Error Message"));
    EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Something failed"));
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(answerer.boxes[0].buttonCount, 1);
    EXPECT_TRUE(answerer.boxes[0].modal);
    EXPECT_EQ(answerer.boxes[0].parent, &window.Window());
    EXPECT_TRUE(window.Window().RawLog().isEmpty());
}

}  // namespace
}  // namespace kestrane::app::testing
