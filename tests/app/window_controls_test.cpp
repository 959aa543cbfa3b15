// The main window's controls against the old dialog's control table:
// identifiers, kinds, captions, labels, styles, places and tab order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/dialog_units.h"
#include "window_fixture.h"

namespace kestrane::app::testing {
namespace {

// Each value stands for one Qt widget class, matched in HasKind; a new value needs a case there.
enum class Kind { Button, Edit, Log, Progress, Combo };

// One row of the table that the tests below walk. The id is also the key to the widgets' names,
// "control<id>" and "label<id>", and to the controlId property.
struct Expected {
    int id;
    Kind kind;
    const char* caption;  // buttons
    const char* label;    // the static text beside it, or nullptr
    // Given as left, top, width and height, not as two corners.
    QRect place;          // dialog units
    // Typed characters other than digits are dropped; rows that leave this out take any text.
    bool digitsOnly = false;
};

// Template order, which is the tab order too (the group box has no id).
const Expected kExpected[] = {
    {1014, Kind::Button, "Write Parameters", nullptr, {558, 217, 67, 16}},
    {1000, Kind::Log, nullptr, nullptr, {10, 11, 317, 161}},
    {1001, Kind::Edit, nullptr, nullptr, {9, 198, 318, 14}},
    {1003, Kind::Button, "Load Firmware", nullptr, {339, 217, 57, 15}},
    {1004, Kind::Button, "Download Firmware", nullptr, {557, 239, 69, 16}},
    {1005, Kind::Edit, nullptr, "Device #1  (max length 32)", {522, 21, 181, 14}},
    {1006, Kind::Edit, nullptr, "Audio volume  ( 0 ~   7  )", {522, 86, 41, 14}, true},
    {1007, Kind::Edit, nullptr, "Brightness( -127 ~ +127 )", {657, 86, 47, 14}},
    {1008, Kind::Edit, nullptr, "Contrast         ( 0 ~ 255 )", {657, 102, 47, 14}},
    {1009, Kind::Edit, nullptr, "Hue         ( -127 ~ +127 )", {657, 117, 47, 14}},
    {1010, Kind::Edit, nullptr, "Device #2  (max length 32)", {522, 37, 181, 14}},
    {1011, Kind::Edit, nullptr, "Device #3  (max length 32)", {522, 53, 181, 14}},
    {1012, Kind::Edit, nullptr, "Device #4  (max length 32)", {522, 69, 181, 14}},
    {1013, Kind::Edit, nullptr, "Satuation        ( 0 ~ 255 )", {657, 133, 47, 14}},
    {12325, Kind::Button, "Save parameters", nullptr, {484, 217, 65, 16}},
    {12326, Kind::Button, "Load parameters", nullptr, {410, 217, 65, 16}},
    {1015, Kind::Edit, nullptr, nullptr, {421, 196, 282, 14}},
    {1016, Kind::Progress, nullptr, nullptr, {9, 178, 318, 14}},
    {1002, Kind::Edit, nullptr, nullptr, {9, 220, 318, 14}},
    {1017, Kind::Button, "Write I2C", nullptr, {341, 66, 51, 16}},
    {1018, Kind::Edit, nullptr, nullptr, {342, 12, 49, 12}, true},
    {1019, Kind::Edit, nullptr, nullptr, {342, 30, 49, 12}, true},
    {1020, Kind::Edit, nullptr, nullptr, {342, 48, 50, 12}, true},
    {1021, Kind::Button, "Reset", nullptr, {409, 239, 66, 16}},
    {1022, Kind::Edit, nullptr, "Phone volume ( 1 ~   128 )", {522, 102, 41, 14}, true},
    {1023, Kind::Edit, nullptr, "Mic volume      ( 0 ~   255 )", {522, 117, 41, 14}, true},
    {1025, Kind::Combo, nullptr, nullptr, {9, 240, 387, 30}},
    {1026, Kind::Button, "Initialize", nullptr, {341, 114, 50, 16}},
    {1027, Kind::Button, "Scan device", nullptr, {341, 134, 50, 16}},
    {1024, Kind::Button, "Erase", nullptr, {483, 239, 66, 16}},
    {1029, Kind::Button, "Volume Download", nullptr, {631, 218, 71, 37}},
    {1028, Kind::Combo, nullptr, "Color system", {485, 135, 77, 30}},
    {1030, Kind::Button, "Read Status", nullptr, {342, 89, 51, 16}},
};

// qobject_cast gives null for a null widget, so a missing control is simply of no kind.
bool HasKind(QWidget* widget, Kind kind) {
    switch (kind) {
        case Kind::Button: return qobject_cast<QPushButton*>(widget) != nullptr;
        case Kind::Edit: return qobject_cast<QLineEdit*>(widget) != nullptr;
        case Kind::Log: return qobject_cast<QPlainTextEdit*>(widget) != nullptr;
        case Kind::Progress: return qobject_cast<QProgressBar*>(widget) != nullptr;
        case Kind::Combo: return qobject_cast<QComboBox*>(widget) != nullptr;
    }
    return false;
}

// Every test gets its own window, built on an empty device list, so nothing depends on hardware or
// on what an earlier test typed.
class WindowControls : public ::testing::Test {
protected:
    // OnInitDialog is called by hand before the window is shown. Handling events afterwards lets
    // the showing take effect, so visibility and geometry can be checked.
    void SetUp() override {
        window.Window().OnInitDialog();
        window.Window().show();
        QApplication::processEvents();
    }
    QWidget* Control(int id) { return window.Window().Control(id); }

    ListedWindow window{{}};
};

// Walks the table in both directions for labels: a row with a label must have that text on screen,
// and a row without one must have no widget of that name.
TEST_F(WindowControls, EveryControlHasItsIdKindCaptionAndLabel) {
    for (const Expected& expected : kExpected) {
        SCOPED_TRACE(expected.id);
        QWidget* control = Control(expected.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->objectName(), QStringLiteral("control%1").arg(expected.id));
        EXPECT_EQ(control->property("controlId").toInt(), expected.id);
        EXPECT_TRUE(HasKind(control, expected.kind));
        EXPECT_TRUE(control->isVisible());
        if (expected.caption != nullptr) {
            // A multi-line caption may wrap; the words are the same.
            auto* button = qobject_cast<QPushButton*>(control);
            // text() returns a copy, so replacing the line breaks leaves the button as it is.
            EXPECT_EQ(button->text().replace(u'\n', u' '), QString::fromUtf8(expected.caption));
        }
        auto* label = window.Window().findChild<QLabel*>(QStringLiteral("label%1").arg(expected.id));
        if (expected.label == nullptr) {
            EXPECT_EQ(label, nullptr);
            continue;
        }
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(expected.label));
        EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
        EXPECT_TRUE(label->isVisible());
    }
    auto* group = window.Window().findChild<QGroupBox*>(QStringLiteral("parametersGroup"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), QStringLiteral("Parameters"));
    // Disabling a Qt widget disables its children too. The frame can be disabled and the fields
    // still work only because they are not its children.
    EXPECT_FALSE(group->isEnabled());
    // Its frame does not disable what it surrounds.
    EXPECT_TRUE(Control(1005)->isEnabled());
}

// The gap to the control must be under about three average characters. With an average width of 7
// and a control starting at 100, the label's last pixel must lie from 80 to 99.
TEST_F(WindowControls, LabelsSitJustLeftOfTheirControlAndShowWholeText) {
    for (const Expected& expected : kExpected) {
        if (expected.label == nullptr) continue;
        SCOPED_TRACE(expected.label);
        auto* label = window.Window().findChild<QLabel*>(QStringLiteral("label%1").arg(expected.id));
        const QRect control = Control(expected.id)->geometry();
        EXPECT_LT(label->geometry().right(), control.left());
        EXPECT_GT(label->geometry().right(), control.left() - 3 * label->fontMetrics().averageCharWidth());
        EXPECT_EQ(label->geometry().top(), control.top());
        // A label narrower or lower than its text would be drawn cut off.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        EXPECT_GE(label->height(), label->fontMetrics().height());
    }
}

// Compares each pair once. The group box is left out of the list because it surrounds other
// controls on purpose, and is checked separately at the end.
TEST_F(WindowControls, NothingOverlapsAndEverythingFitsTheWindow) {
    std::vector<QWidget*> widgets;
    for (const Expected& expected : kExpected) widgets.push_back(Control(expected.id));
    // Geometry is relative to the parent, so only labels directly in the window can be compared
    // with its controls; a label inside another widget would be measured from a different origin.
    for (QLabel* label : window.Window().findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) widgets.push_back(label);
    const QRect client = window.Window().rect();
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        SCOPED_TRACE(widgets[i]->objectName().toStdString());
        EXPECT_TRUE(client.contains(widgets[i]->geometry()));
        for (std::size_t j = i + 1; j < widgets.size(); ++j) {
            EXPECT_FALSE(widgets[i]->geometry().intersects(widgets[j]->geometry()))
                << "overlaps " << widgets[j]->objectName().toStdString();
        }
    }
    // The parameter controls lie inside the group's frame.
    const QRect group = window.Window().findChild<QGroupBox*>(QStringLiteral("parametersGroup"))->geometry();
    // The table does not say which controls belong to the group, so a new parameter field has to
    // be added here as well.
    for (int id : {1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1015, 1022, 1023, 1028}) {
        EXPECT_TRUE(group.contains(Control(id)->geometry())) << id;
    }
}

// Works out the expected pixels from the window's font, so the test holds for any font the
// platform picks.
TEST_F(WindowControls, PlacesAreDialogUnitsOfTheWindowFont) {
    const DialogUnits units(window.Window().font());
    const QFontMetrics metrics(window.Window().font());
    // The average width of the 52 letters, rounded to nearest by adding half of 52. A total of 390
    // gives 416 / 52 = 8, while 389 gives 415 / 52 = 7.
    EXPECT_EQ(
        units.BaseWidth(),
        (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) + 26) / 52);
    EXPECT_EQ(units.BaseHeight(), metrics.height());
    // A dialog unit is a quarter of the base width across and an eighth of the base height down;
    // the 2 and 4 round to nearest. With a base of 7 by 15, 727 by 270 units become 1272 by 506
    // pixels.
    EXPECT_EQ(window.Window().size(), QSize((727 * units.BaseWidth() + 2) / 4, (270 * units.BaseHeight() + 4) / 8));
    for (const Expected& expected : kExpected) {
        SCOPED_TRACE(expected.id);
        const QRect pixels = Control(expected.id)->geometry();
        EXPECT_EQ(pixels.topLeft(), units.ToPixels(expected.place).topLeft());
        // The width is converted on its own. The distance between two converted edges could differ
        // by a pixel, because each edge would be rounded separately.
        EXPECT_EQ(pixels.width(), units.ToPixelsX(expected.place.width()));
        // In a dialog template, the height of a drop-down includes its opened list, so the closed
        // box may be lower than its row says. Control 1025, for one, runs from 240 to 270, the
        // very bottom of the window.
        if (expected.kind == Kind::Combo) {
            EXPECT_LE(pixels.height(), units.ToPixelsY(expected.place.height()));
        } else {
            EXPECT_EQ(pixels.height(), units.ToPixelsY(expected.place.height()));
        }
    }
}

// Walks the focus chain from the first row and expects the ids in table order. The progress bar is
// left out because it takes no focus.
TEST_F(WindowControls, TabOrderFollowsTheTemplate) {
    std::vector<int> expected;
    for (const Expected& control : kExpected) {
        if (control.kind != Kind::Progress) expected.push_back(control.id);
    }
    std::vector<int> visited;
    QWidget* widget = Control(1014);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        visited.push_back(widget->property("controlId").toInt());
        // The chain is a ring that also holds widgets Tab does not stop at, widgets of other
        // windows and inner parts without a controlId, such as a drop-down's edit field. These are
        // stepped over. The loop ends at the latest on coming round to a control that qualifies.
        do {
            widget = widget->nextInFocusChain();
        } while (!(widget->focusPolicy() & Qt::TabFocus) || widget->window() != &window.Window() ||
                 !widget->property("controlId").isValid());
    }
    EXPECT_EQ(visited, expected);
    // One step after the last expected control must lead back to the first; anything else would
    // mean an extra stop in the ring.
    EXPECT_EQ(widget, Control(1014));
    EXPECT_FALSE(Control(1016)->focusPolicy() & Qt::TabFocus);
}

TEST_F(WindowControls, WindowIsAFixedDialogWithCloseBoxOnly) {
    CVantorDlg& w = window.Window();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Kestrane Toolkit"));
    // Equal smallest and largest sizes are what keep the user from resizing the window.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(w.windowIcon().isNull());
    // An icon made from a file that cannot be loaded is still not null, so a picture has to be
    // drawn from it to know that it is there.
    EXPECT_FALSE(w.windowIcon().pixmap(32, 32).isNull());
}

TEST_F(WindowControls, LogIsReadOnlyWithoutScrollBars) {
    auto* log = qobject_cast<QPlainTextEdit*>(Control(1000));
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The keys go straight to the widget, so it is being read-only that keeps them out, not a lack
    // of focus. The log must be empty altogether, which also means that starting up wrote nothing
    // into it.
    QTest::keyClicks(log, "typed");
    EXPECT_TRUE(log->toPlainText().isEmpty());
}

// The digit rule applies to typing and not to content: "-12a3 " typed leaves "123", yet "-1x"
// pasted stays whole. Code that reads these fields must therefore still expect text that is not a
// number. A QValidator would not do here, since it would refuse the paste too.
TEST_F(WindowControls, DigitsOnlyEditsTakeTypedDigitsAloneButPastedTextWhole) {
    for (const Expected& expected : kExpected) {
        if (expected.kind != Kind::Edit) continue;
        SCOPED_TRACE(expected.id);
        auto* edit = qobject_cast<QLineEdit*>(Control(expected.id));
        edit->clear();
        edit->setFocus();
        QTest::keyClicks(edit, "-12a3 ");
        EXPECT_EQ(edit->text(), expected.digitsOnly ? QStringLiteral("123") : QStringLiteral("-12a3 "));
        // Backspace is not a digit but must still work, so the filter may not swallow editing
        // keys. In a plain field it removes the trailing space.
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), expected.digitsOnly ? QStringLiteral("12") : QStringLiteral("-12a3"));
        edit->clear();
        QApplication::clipboard()->setText(QStringLiteral("-1x"));
        edit->paste();
        EXPECT_EQ(edit->text(), QStringLiteral("-1x"));
    }
}

// The user may type a value that is not in the list, and NoInsert keeps Enter from adding it
// there.
TEST_F(WindowControls, ListsAreDropDownsWithEditField) {
    for (int id : {1025, 1028}) {
        auto* combo = qobject_cast<QComboBox*>(Control(id));
        EXPECT_TRUE(combo->isEditable()) << id;
        EXPECT_EQ(combo->insertPolicy(), QComboBox::NoInsert) << id;
    }
}

}  // namespace
}  // namespace kestrane::app::testing
