#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// One file dialog as the presenter asks for it. The filter list is in the
// old form "shown|pattern|shown|pattern||", first filter preselected.
struct PathRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    std::string_view filterPairs;
    std::string_view defaultExtension;  // added to a name typed without one
    std::string_view initialName;       // proposed in the name field; empty for none
};

// What the presenter asks of a window that draws the main dialog. Controls
// are named by their ControlId. Operations' log lines, progress, device list
// and failure boxes do not come this way: they go through the EventSink the
// window hands the presenter, as they do for every front end.
class DialogView {
public:
    virtual ~DialogView() = default;

    virtual void SetText(int control, const std::string& text) = 0;
    // Fills a list; `selected` -1 for no selection.
    virtual void SetItems(int control, const std::vector<std::string>& items, int selected) = 0;
    virtual void SetSelection(int control, int index) = 0;
    virtual void SetFocus(int control) = 0;

    // The full path of the file the person chose; empty when they cancelled.
    virtual std::string ChoosePath(const PathRequest& request) = 0;

    // Input to the window is ignored from the first call to the second:
    // an operation is under way.
    virtual void OperationStarted() = 0;
    virtual void OperationEnded() = 0;

    // Runs `work` (the core's part of an operation) to its end and returns;
    // a window with an event loop runs it off its own thread and keeps
    // drawing meanwhile. Exceptions of `work` come out of this call.
    virtual void RunToEnd(const std::function<void()>& work) = 0;
};

}  // namespace kestrane
