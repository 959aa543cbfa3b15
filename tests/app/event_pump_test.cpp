// While an operation runs the window keeps painting and answering the
// desktop, and takes no input: events that are not input are delivered
// during pauses, input is not, and a close request is refused.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "support/scripted_timeline.h"
#include "window_fixture.h"

namespace kestrane::app::testing {
namespace {

// Counts the events of one custom type it receives.
class EventCounter final : public QObject {
public:
    static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    int received = 0;

    bool event(QEvent* e) override {
        if (e->type() == kType) {
            ++received;
            return true;
        }
        return QObject::event(e);
    }
};

void PostClick(QWidget* target) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    const QPointF global = target->mapToGlobal(at);
    QCoreApplication::postEvent(
        target, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        target, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

TEST(EventPumpingPacer, DeliversWaitingEventsAndSpendsTheTimeInSlices) {
    VirtualPacer time;
    EventPumpingPacer pacer(time, std::chrono::milliseconds(5));
    EventCounter counter;
    QCoreApplication::postEvent(&counter, new QEvent(EventCounter::kType));
    pacer.Pause(std::chrono::milliseconds(50));
    EXPECT_EQ(counter.received, 1);
    EXPECT_EQ(time.Elapsed(), std::chrono::milliseconds(50));
    // A pause shorter than a slice is still whole, and still pumps.
    QCoreApplication::postEvent(&counter, new QEvent(EventCounter::kType));
    pacer.Pause(std::chrono::microseconds(1200));
    EXPECT_EQ(counter.received, 2);
    EXPECT_EQ(time.Elapsed(), std::chrono::microseconds(51200));
}

TEST(EventPumpingPacer, EventsPostedBetweenSlicesArriveInTheSamePause) {
    VirtualPacer time;
    EventPumpingPacer pacer(time, std::chrono::milliseconds(5));
    EventCounter counter;
    // Each delivery posts the next one, as a window's repaints follow each other.
    struct Chain final : public QObject {
        EventCounter& counter;
        explicit Chain(EventCounter& c) : counter(c) {}
        bool event(QEvent* e) override {
            if (e->type() != EventCounter::kType) return QObject::event(e);
            QCoreApplication::postEvent(&counter, new QEvent(EventCounter::kType));
            QCoreApplication::postEvent(this, new QEvent(EventCounter::kType));
            return true;
        }
    } chain(counter);
    QCoreApplication::postEvent(&chain, new QEvent(EventCounter::kType));
    pacer.Pause(std::chrono::milliseconds(100));
    EXPECT_GE(counter.received, 10);
    QCoreApplication::removePostedEvents(&chain);
}

TEST(EventPumpingPacer, PaintingBetweenSlicesDoesNotLengthenThePause) {
    kestrane::testing::ScriptedTimeline timeline;
    SleepingPacer time(timeline);
    EventPumpingPacer pacer(time, std::chrono::milliseconds(5));
    // Every turn of the window's events takes 2 ms, as a repaint may.
    struct SlowPaint final : public QObject {
        kestrane::testing::ScriptedTimeline& timeline;
        explicit SlowPaint(kestrane::testing::ScriptedTimeline& t) : timeline(t) {}
        bool event(QEvent* e) override {
            if (e->type() != EventCounter::kType) return QObject::event(e);
            timeline.Advance(std::chrono::milliseconds(2));
            QCoreApplication::postEvent(this, new QEvent(EventCounter::kType));
            return true;
        }
    } paint(timeline);
    QCoreApplication::postEvent(&paint, new QEvent(EventCounter::kType));
    const auto start = timeline.Now();
    pacer.Pause(std::chrono::milliseconds(20));
    const auto took = timeline.Now() - start;
    // Kept to the deadline: at most the one turn that began just before it
    // runs past, where slices of their own length would have added up to 28 ms.
    EXPECT_GE(took, std::chrono::milliseconds(20));
    EXPECT_LE(took, std::chrono::milliseconds(22) + std::chrono::microseconds(10));
    QCoreApplication::removePostedEvents(&paint);
}

TEST(OperatorEvents, ProcessPendingEventsDeliversWhatWaits) {
    ListedWindow listed({});
    listed.Window().OnInitDialog();
    EventCounter counter;
    QCoreApplication::postEvent(&counter, new QEvent(EventCounter::kType));
    listed.Window().GetSession().ui.ProcessPendingEvents();
    EXPECT_EQ(counter.received, 1);
}

TEST(BusyWindow, KeepsPaintingButTakesNoInputAndRefusesToClose) {
    // Realistic timing makes the simulated unit pause during the erase; the
    // pauses pass in virtual time.
    SimulatedWindow simulated(kestrane::testing::SimulatedHardware().Units(1).RealisticTiming());
    BoxAnswerer answerer;
    CVantorDlg& window = simulated.Window();
    window.OnInitDialog();
    window.show();
    QApplication::processEvents();

    EventCounter counter;
    auto* reset = qobject_cast<QPushButton*>(window.Control(1021));
    QSignalSpy resetClicks(reset, &QPushButton::clicked);
    QCoreApplication::postEvent(&counter, new QEvent(EventCounter::kType));
    PostClick(reset);
    QCoreApplication::postEvent(&window, new QCloseEvent);
    int closedDuringOperation = 0;
    QObject::connect(&window, &QDialog::finished, [&] { closedDuringOperation += window.OperationRunning(); });

    QTest::mouseClick(window.Control(1024), Qt::LeftButton);

    EXPECT_GT(simulated.Time().Elapsed().count(), 0);
    EXPECT_EQ(counter.received, 1);
    EXPECT_EQ(resetClicks.count(), 0);
    EXPECT_EQ(simulated.World().HidUnit(0).ResetCount(), 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(closedDuringOperation, 0);
    EXPECT_FALSE(window.OperationRunning());
    EXPECT_TRUE(window.RawLog().endsWith(QStringLiteral("End of erasing .....\n\r")));

    // Held-back input is not acted on afterwards either.
    QApplication::processEvents();
    EXPECT_EQ(resetClicks.count(), 0);

    // Once the operation is over, the window listens and closes again.
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(resetClicks.count(), 1);
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST(BusyWindow, ErrorBoxesStillTakeTheirOk) {
    // The box comes up inside the operation; its OK must get through.
    SimulatedWindow simulated(1, {"write-fail:1"});
    BoxAnswerer answerer;
    simulated.Window().OnInitDialog();
    simulated.Window().show();
    QTest::mouseClick(simulated.Window().Control(1021), Qt::LeftButton);
    EXPECT_EQ(answerer.boxes.size(), 1u);
    EXPECT_FALSE(simulated.Window().OperationRunning());
}

}  // namespace
}  // namespace kestrane::app::testing
