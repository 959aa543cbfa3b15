// The scenarios the presenter's tests run without a window, replayed here on
// the Qt window by control identifier: the same log and the same boxes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

#include "support/dialog_scenarios.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"
#include "window_fixture.h"

namespace kestrane::app::testing {
namespace {

using kestrane::testing::DialogScenario;
using kestrane::testing::DialogStep;

// GoogleTest builds a new fixture for each scenario, so neither files nor queued answers carry
// over from one to the next.
class QtWindowScenario : public ::testing::TestWithParam<DialogScenario> {
protected:
    void Run(CVantorDlg& window, const DialogStep& step) {
        switch (step.kind) {
            case DialogStep::Kind::Type:
                // Replaces the whole content of the field at once, without key events.
                qobject_cast<QLineEdit*>(window.Control(step.control))->setText(QString::fromStdString(step.text));
                break;
            case DialogStep::Kind::Click: QTest::mouseClick(window.Control(step.control), Qt::LeftButton); break;
            case DialogStep::Kind::Select: {
                // As the person does it: the arrow keys, one entry at a time.
                auto* list = qobject_cast<QComboBox*>(window.Control(step.control));
                // Going from entry 0 to entry 2 takes two Down presses. The loops end only on
                // reaching step.index, so it has to be an entry that the keys can select.
                list->setFocus();
                while (list->currentIndex() < step.index) QTest::keyClick(list, Qt::Key_Down);
                while (list->currentIndex() > step.index) QTest::keyClick(list, Qt::Key_Up);
                break;
            }
            // Only queues the path for the file chooser, so this step has to come before the click
            // that asks for a file. Empty text queues a null string, the same reply the chooser
            // gives when the queue has run out.
            case DialogStep::Kind::Answer:
                answers_.push_back(step.text.empty() ? QString() : QString::fromStdString(folder_.File(step.text)));
                break;
        }
    }

    kestrane::testing::ScratchFolder folder_;
    std::vector<QString> answers_;
};

TEST_P(QtWindowScenario, WritesTheSameLogAndBoxesAsThePresenter) {
    const DialogScenario& scenario = GetParam();
    SimulatedWindow simulated(
        kestrane::testing::SimulatedHardware().Units(scenario.units).BootDevices(scenario.bootDevices));
    CVantorDlg& window = simulated.Window();
    for (const auto& file : scenario.files) kestrane::testing::WriteBytes(folder_ / file.name, file.bytes);
    window.SetBootImagePath(folder_.File("cyfxuvc.img"));
    // Stands in for the file dialog and hands out the queued answers first in, first out, one per
    // request. It reaches answers_ through the fixture, which outlives the window local to this
    // test.
    window.SetFileChooser([this](const FileDialogRequest&) {
        if (answers_.empty()) return QString();
        const QString answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    });
    window.OnInitDialog();
    window.show();
    QApplication::processEvents();
    // Sent after start-up and before the first step, so that the log compared below starts with
    // the scenario's own output.
    window.GetSession().events.Notify(LogCleared{});
    BoxAnswerer answerer;
    for (const DialogStep& step : scenario.steps) Run(window, step);

    // The scratch folder's path is not part of the expected log, so it is replaced first: with the
    // folder /tmp/a, "/tmp/a/x.img" becomes "<dir>/x.img".
    const QString folder = QFileInfo(QString::fromStdString(folder_.File("x"))).absolutePath() + u'/';
    EXPECT_EQ(window.RawLog().replace(folder, QStringLiteral("<dir>/")).toStdString(), scenario.log);
    std::vector<std::string> boxes;
    for (const QString& text : answerer.Texts()) boxes.push_back(text.toStdString());
    // Compares whole lists, so a missing, extra or reordered box fails the scenario.
    EXPECT_EQ(boxes, scenario.boxes);
}

// The scenario's name becomes part of the test's name, so it has to be unique and made of
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(MainDialog, QtWindowScenario, ::testing::ValuesIn(kestrane::testing::DialogScenarios()),
                         [](const auto& scenario) { return std::string(scenario.param.name); });

}  // namespace
}  // namespace kestrane::app::testing
