#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// What an operation may ask of the person at the tool. The window implements
// it with widgets, the CLI with the terminal, the tests with a recorder.
// Texts are UTF-8 and carry their own line breaks.
class Operator {
public:
    virtual ~Operator() = default;

    // Appends to the operation log without repainting; callers that must be
    // seen at once follow it with Repaint().
    virtual void AppendLog(std::string_view text) = 0;
    virtual void ClearLog() = 0;

    // Shows an "Error Message" box and returns once the person pressed OK.
    virtual void ShowError(std::string_view message) = 0;

    virtual void SetProgressRange(int minimum, int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;

    // Brings the window up to date now, while the operation keeps the thread.
    virtual void Repaint() = 0;

    // The device list or its selection changed (a scan, or the batch
    // selecting each unit in turn). -1 means no selection.
    virtual void ShowDeviceList(const std::vector<std::string>& paths, int selected) = 0;

    // Called while a long wait goes on (an echo that is slow to come), so a
    // window can keep painting and answering the desktop without taking input.
    virtual void ProcessPendingEvents() {}
};

// Log text as an operation appends it: visible at once.
inline void AppendLogNow(Operator& ui, std::string_view text) {
    ui.AppendLog(text);
    ui.Repaint();
}

}  // namespace kestrane
