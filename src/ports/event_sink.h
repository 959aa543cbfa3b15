#pragma once

#include <string>
#include <variant>
#include <vector>

namespace kestrane {

// What an operation tells the person at the tool, as values. Texts are UTF-8
// and carry their own line breaks.
struct LogText {
    std::string text;  // appended to the operation log
};
struct LogCleared {};
struct ProgressRange {
    int minimum = 0;
    int maximum = 0;
};
struct ProgressPosition {
    int position = 0;
};
// The device list or its selection changed (a scan, or the batch selecting
// each unit in turn). -1 means no selection.
struct DeviceListShown {
    std::vector<std::string> paths;
    int selected = -1;
};
using OperationEvent = std::variant<LogText, LogCleared, ProgressRange, ProgressPosition, DeviceListShown>;

// A failure shown in an "Error Message" box, which the person must
// acknowledge before the operation goes on.
struct FailureBox {
    std::string text;
    int systemError = 0;  // the system's error code behind it, where there is one; not shown in the box
};

// Where an operation's events go: the window draws them, the CLI prints
// them, the tests record them. Called on the thread the operation runs on;
// the sink hands them to its own thread if it has one.
class EventSink {
public:
    virtual ~EventSink() = default;

    // Returns at once; the event is the sink's to show when it can.
    virtual void Notify(OperationEvent event) = 0;

    // Returns once the person has pressed OK (at once where nobody is asked).
    virtual void Acknowledge(const FailureBox& failure) = 0;
};

inline void AppendLog(EventSink& sink, std::string text) { sink.Notify(LogText{std::move(text)}); }

}  // namespace kestrane
