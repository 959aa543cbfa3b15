// While an operation runs on its worker the window keeps painting and
// answering the desktop, and takes no input: events that are not input are
// delivered, input is not, and a close request is refused.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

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

TEST(BusyWindow, TheUnitIsWorkedOffTheWindowsThreadWhileTheBoxComesUpOnIt) {
    ListedWindow listed({Unit("/dev/hidraw0", "Cam", "1")});
    BoxAnswerer answerer;
    listed.Window().OnInitDialog();
    listed.Window().show();
    listed.Hid().openedOn.clear();
    const std::thread::id windowThread = std::this_thread::get_id();

    QTest::mouseClick(listed.Window().Control(1021), Qt::LeftButton);

    // The write fails on the listed unit: its box is the window's, modal to it.
    ASSERT_FALSE(listed.Hid().openedOn.empty());
    for (const std::thread::id opener : listed.Hid().openedOn) EXPECT_NE(opener, windowThread);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].parent, &listed.Window());
    EXPECT_TRUE(answerer.boxes[0].modal);
    EXPECT_FALSE(listed.Window().OperationRunning());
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
