#pragma once

#include "win32_app/windows_api.h"

#include <string>

#include "ports/event_sink.h"
#include "win32_app/ui_thread_queue.h"

namespace kestrane::win32app {

// Draws an operation's events in the dialog's controls, on the dialog's
// thread, in the order they came; a failure box asked for from a worker
// holds that worker until OK is pressed. The operation log's raw text is
// kept here, exactly as appended; the edit shows it with only CR LF
// breaking a line, whatever the system's edit control makes of a lone one.
class DialogSink final : public EventSink {
public:
    explicit DialogSink(UiThreadQueue& queue) : queue_(queue) {}

    // The dialog whose controls it draws in; set before the first event.
    void SetDialog(HWND dialog) { dialog_ = dialog; }

    void Notify(OperationEvent event) override;
    void Acknowledge(const FailureBox& failure) override;

private:
    void Draw(const OperationEvent& event);
    void ShowBox(const std::string& text);
    void AppendLogText(const std::string& text);
    void ShowLog();
    void ShowDeviceList(const DeviceListShown& list);
    HWND Control(int id) const { return GetDlgItem(dialog_, id); }

    UiThreadQueue& queue_;
    HWND dialog_ = nullptr;
    std::string rawLog_;
};

}  // namespace kestrane::win32app
