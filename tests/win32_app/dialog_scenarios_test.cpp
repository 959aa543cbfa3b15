// The scenarios the presenter's tests and the Qt window's replay, replayed on
// kestrane-toolkit.exe from outside, by control identifier: the same log and
// the same boxes, on simulated units.
#include <gtest/gtest.h>

#include "base/wide_text.h"
#include "win32_app/dialog_driver.h"
#include "presenter/control_ids.h"
#include "presenter/log_display.h"
#include "support/dialog_scenarios.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"
#include "win32_app/toolkit_under_test.h"

namespace kestrane::win32test {
namespace {

using kestrane::testing::DialogScenario;
using kestrane::testing::DialogStep;
using win32::Utf8FromWide;
using win32::WideFromUtf8;

class Win32WindowScenario : public ::testing::TestWithParam<DialogScenario> {
protected:
    void Run(ToolkitProcess& toolkit, const DialogStep& step) {
        switch (step.kind) {
            case DialogStep::Kind::Type: toolkit.Type(step.control, WideFromUtf8(step.text)); break;
            case DialogStep::Kind::Click: toolkit.Click(step.control); break;
            case DialogStep::Kind::Select: toolkit.Select(step.control, step.index); break;
            case DialogStep::Kind::Answer: toolkit.QueueAnswer((folder_ / step.text).wstring()); break;
        }
    }

    kestrane::testing::ScratchFolder folder_;
};

TEST_P(Win32WindowScenario, WritesTheSameLogAndBoxesAsThePresenter) {
    const DialogScenario& scenario = GetParam();
    for (const auto& file : scenario.files) kestrane::testing::WriteBytes(folder_ / file.name, file.bytes);
    ToolkitProcess toolkit(ToolkitPath(), SimulationArguments(scenario.units, scenario.bootDevices), folder_.Path());
    // What the scan at the start wrote stays unless a step clears the log.
    const std::string atStart = Utf8FromWide(toolkit.Text(kOperationLog));
    for (const DialogStep& step : scenario.steps) Run(toolkit, step);

    std::string log = Utf8FromWide(toolkit.Text(kOperationLog));
    if (!kestrane::testing::ClearsTheLog(scenario)) {
        ASSERT_EQ(log.substr(0, atStart.size()), atStart);
        log.erase(0, atStart.size());
    }
    // The box shows the log with only CR LF breaking a line.
    EXPECT_EQ(ReplaceAll(log, Utf8FromWide((folder_.Path() / "").wstring()), "<dir>/"), LogDisplayText(scenario.log));
    std::vector<std::string> boxes;
    for (const std::wstring& text : toolkit.Boxes()) boxes.push_back(Utf8FromWide(text));
    EXPECT_EQ(boxes, scenario.boxes);
    EXPECT_EQ(toolkit.Close(), 0u);
}

INSTANTIATE_TEST_SUITE_P(MainDialog, Win32WindowScenario, ::testing::ValuesIn(kestrane::testing::DialogScenarios()),
                         [](const auto& scenario) { return std::string(scenario.param.name); });

}  // namespace
}  // namespace kestrane::win32test
