// Start-up, Scan device and the device list: what the window lists, selects
// and logs, and the scan's error box.
#include <gtest/gtest.h>

#include <cerrno>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "window_fixture.h"

namespace kestrane::app::testing {
namespace {

// Returns the texts in display order, so a test can compare the whole list, its order and its
// length in one expectation.
QStringList Entries(QComboBox* combo) {
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    return entries;
}

// The id must be that of a combo box; for another control the result is null.
QComboBox* Combo(CVantorDlg& window, int id) { return qobject_cast<QComboBox*>(window.Control(id)); }

// Starts the window as the desktop would, so keys go where the focus is.
void OpenAsTheActiveWindow(CVantorDlg& window) {
    // The order matters: the window is initialised, shown and made active, and the events are
    // processed last, so the focus has settled before a test asks for focusWidget() or sends a
    // key.
    window.OnInitDialog();
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
}

TEST(StartUp, WithNoUnitTheListAndLogAreEmptyAndColourIsBt709Full) {
    ListedWindow listed({});
    BoxAnswerer answerer;
    listed.Window().OnInitDialog();
    QComboBox* devices = Combo(listed.Window(), 1025);
    EXPECT_EQ(devices->count(), 0);
    // An empty QComboBox has index -1, so no unit counts as selected.
    EXPECT_EQ(devices->currentIndex(), -1);
    EXPECT_TRUE(devices->currentText().isEmpty());
    EXPECT_TRUE(listed.Window().RawLog().isEmpty());
    QComboBox* colours = Combo(listed.Window(), 1028);
    EXPECT_EQ(Entries(colours), (QStringList{"BT_709_FULL", "BT_601_FULL", "BT_709_LIMITED", "BT_601_LIMITED"}));
    EXPECT_EQ(colours->currentIndex(), 0);
    EXPECT_EQ(colours->currentText(), QStringLiteral("BT_709_FULL"));
    EXPECT_TRUE(answerer.boxes.empty());
}

// The list and the log use different orders. The units arrive as 7, 2, 5 and are logged that way,
// while the list is sorted by path: 2, 5, 7. The entry with ids 04B4:00F7 appears in neither.
TEST(StartUp, ListsUnitsSortedSelectsTheFirstAndLogsInEnumerationOrder) {
    ListedWindow listed({Unit("/dev/hidraw7", "Cam C", "333"),
                         Unit("/dev/hidraw2", "Cam A", "111"),
                         {"/dev/hidraw1", 0x04B4, 0x00F7, "Not ours", "000"},
                         Unit("/dev/hidraw5", "Cam B", "222")});
    listed.Window().OnInitDialog();
    QComboBox* devices = Combo(listed.Window(), 1025);
    EXPECT_EQ(Entries(devices), (QStringList{"/dev/hidraw2", "/dev/hidraw5", "/dev/hidraw7"}));
    EXPECT_EQ(devices->currentIndex(), 0);
    // The session's selection counts in the sorted list, so index 0 is "/dev/hidraw2" and not the
    // first unit enumerated.
    EXPECT_EQ(listed.Window().GetSession().devices.Selected(), 0);
    EXPECT_EQ(
        listed.Window().RawLog(),
        QStringLiteral("Cam C << 333 >> Connected\r\nCam A << 111 >> Connected\r\nCam B << 222 >> Connected\r\n"));
}

TEST(StartUp, ThreeSimulatedUnits) {
    SimulatedWindow simulated(3);
    simulated.Window().OnInitDialog();
    QComboBox* devices = Combo(simulated.Window(), 1025);
    ASSERT_EQ(devices->count(), 3);
    QStringList sorted = Entries(devices);
    sorted.sort();
    // Compared with its own sorted copy, which avoids fixing the simulated paths in the test.
    EXPECT_EQ(Entries(devices), sorted);
    EXPECT_EQ(devices->currentIndex(), 0);
    // Every line ends in CR LF, so the split leaves an empty last part that has to be skipped for
    // the count to be 3.
    const QStringList lines = simulated.Window().RawLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i], QString::fromStdString(simulated.World().HidUnit(i).Product() + " << " +
                                                   simulated.World().HidUnit(i).Serial() + " >> Connected"));
    }
    EXPECT_TRUE(simulated.Window().RawLog().endsWith(QStringLiteral("Connected\r\n")));
}

// Return acts on the button that has the focus. The click is counted and the window stays open,
// unlike Return in an edit field.
TEST(StartUp, FocusIsOnWriteParametersAndEnterClicksIt) {
    ListedWindow listed({});
    BoxAnswerer answerer;
    OpenAsTheActiveWindow(listed.Window());
    auto* write = qobject_cast<QPushButton*>(listed.Window().Control(1014));
    EXPECT_EQ(listed.Window().focusWidget(), write);
    QSignalSpy clicked(write, &QPushButton::clicked);
    QTest::keyClick(listed.Window().focusWidget(), Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(listed.Window().isVisible());
}

TEST(StartUp, EnterInAnEditClicksNothingAndClosesTheWindow) {
    ListedWindow listed({});
    BoxAnswerer answerer;
    OpenAsTheActiveWindow(listed.Window());
    // Any edit would do; what matters is that the focus leaves the button before Return is
    // pressed.
    QWidget* edit = listed.Window().Control(1005);
    edit->setFocus();
    QSignalSpy clicked(qobject_cast<QPushButton*>(listed.Window().Control(1014)), &QPushButton::clicked);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(listed.Window().isVisible());
    // Return in an edit ends the dialog as accepted, without passing through the button. Escape
    // ends it as rejected, so the result tells the two apart.
    EXPECT_EQ(listed.Window().result(), QDialog::Accepted);
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST(StartUp, EscapeClosesTheWindow) {
    ListedWindow listed({});
    OpenAsTheActiveWindow(listed.Window());
    QTest::keyClick(listed.Window().focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(listed.Window().isVisible());
    EXPECT_EQ(listed.Window().result(), QDialog::Rejected);
}

// A unit that cannot be opened for reading and writing is skipped and the
// scan goes on; a hint about permissions goes to the status line, never to
// the operation log.
TEST(StartUp, UnitThatCannotBeOpenedIsSkippedAndTheScanGoesOn) {
    // Both errors skip the unit, but only EACCES produces a hint.
    for (const int error : {EACCES, EBUSY}) {
        SCOPED_TRACE(error);
        ListedWindow listed({Unit("/dev/hidraw3", "Cam A", "1"), Unit("/dev/hidraw1", "Cam B", "2"),
                             Unit("/dev/hidraw2", "Cam C", "3")},
                            {{"/dev/hidraw1", error}});
        BoxAnswerer answerer;
        listed.Window().OnInitDialog();
        EXPECT_TRUE(answerer.boxes.empty());
        // The failing unit, hidraw1, would have sorted first. With it skipped, hidraw2 moves up to
        // entry 0 and becomes the selected one, and the log leaves out Cam B.
        EXPECT_EQ(Entries(Combo(listed.Window(), 1025)), (QStringList{"/dev/hidraw2", "/dev/hidraw3"}));
        EXPECT_EQ(Combo(listed.Window(), 1025)->currentIndex(), 0);
        EXPECT_EQ(listed.Window().RawLog(), QStringLiteral("Cam A << 1 >> Connected\r\nCam C << 3 >> Connected\r\n"));
        const QString status = listed.Window().findChild<QLabel*>(QStringLiteral("statusWords"))->text();
        if (error == EACCES) {
            // One skipped unit gives the singular wording, and the line also mentions udev.
            EXPECT_TRUE(status.contains(QStringLiteral("1 unit was skipped: permission denied")))
                << status.toStdString();
            EXPECT_TRUE(status.contains(QStringLiteral("udev"))) << status.toStdString();
        } else {
            EXPECT_TRUE(status.isEmpty()) << status.toStdString();
        }
    }
}

TEST(ScanDevice, ClearsTheLogAndTheListAndDoesNotDuplicate) {
    SimulatedWindow simulated(2);
    simulated.Window().OnInitDialog();
    const QString firstScan = simulated.Window().RawLog();
    ASSERT_FALSE(firstScan.isEmpty());
    simulated.Window().show();
    auto* scan = qobject_cast<QPushButton*>(simulated.Window().Control(1027));
    QTest::mouseClick(scan, Qt::LeftButton);
    // The second scan matters: if old entries or lines were kept, the list would grow from 2 to 6
    // and the log would repeat itself.
    QTest::mouseClick(scan, Qt::LeftButton);
    EXPECT_EQ(simulated.Window().RawLog(), firstScan);
    EXPECT_EQ(Combo(simulated.Window(), 1025)->count(), 2);
    EXPECT_EQ(Combo(simulated.Window(), 1025)->currentIndex(), 0);
}

TEST(ScanDevice, SelectionMadeByThePersonIsLoggedTheProgramsOwnIsNot) {
    SimulatedWindow simulated(3);
    simulated.Window().OnInitDialog();
    simulated.Window().show();
    const QString afterScan = simulated.Window().RawLog();
    QComboBox* devices = Combo(simulated.Window(), 1025);
    // The Down key changes the entry as a person would, which is what makes the window log it.
    devices->setFocus();
    QTest::keyClick(devices, Qt::Key_Down);
    EXPECT_EQ(devices->currentIndex(), 1);
    EXPECT_EQ(simulated.Window().GetSession().devices.Selected(), 1);
    // The number is the zero-based index, so the second entry is logged as "Device #1".
    EXPECT_EQ(simulated.Window().RawLog(), afterScan + QStringLiteral("\n\rDevice #1 has been selected \n\r"));
    // A rescan selects entry 0 itself and logs no selection.
    QTest::mouseClick(simulated.Window().Control(1027), Qt::LeftButton);
    // The rescan clears the log and writes the same "Connected" lines again, so equality with the
    // first scan's text also proves that the earlier selection line is gone.
    EXPECT_EQ(devices->currentIndex(), 0);
    EXPECT_EQ(simulated.Window().RawLog(), afterScan);
}

}  // namespace
}  // namespace kestrane::app::testing
