#include "win32_app/dialog_sink.h"

#include <commctrl.h>

#include <algorithm>

#include "base/wide_text.h"
#include "presenter/control_ids.h"
#include "presenter/log_display.h"

namespace kestrane::win32app {

using win32::WideFromUtf8;

void DialogSink::Notify(OperationEvent event) {
    if (queue_.OnUiThread()) {
        Draw(event);
        return;
    }
    queue_.Post([this, queued = std::move(event)] { Draw(queued); });
}

void DialogSink::Acknowledge(const FailureBox& failure) {
    queue_.RunAndWait([this, &failure] { ShowBox(failure.text); });
}

void DialogSink::Draw(const OperationEvent& event) {
    if (const auto* log = std::get_if<LogText>(&event)) AppendLogText(log->text);
    if (std::holds_alternative<LogCleared>(event)) {
        rawLog_.clear();
        ShowLog();
    }
    if (const auto* range = std::get_if<ProgressRange>(&event)) {
        // An empty range would leave the bar undefined; show it empty instead.
        SendMessageW(Control(kProgressBar), PBM_SETRANGE32, static_cast<WPARAM>(range->minimum),
                     static_cast<LPARAM>(std::max(range->maximum, range->minimum + 1)));
        SendMessageW(Control(kProgressBar), PBM_SETPOS, static_cast<WPARAM>(range->minimum), 0);
    }
    if (const auto* position = std::get_if<ProgressPosition>(&event)) {
        SendMessageW(Control(kProgressBar), PBM_SETPOS, static_cast<WPARAM>(position->position), 0);
        // At once, as a step of the old download was: a paint left to
        // WM_PAINT waits behind every event the worker has queued meanwhile.
        UpdateWindow(Control(kProgressBar));
    }
    if (const auto* list = std::get_if<DeviceListShown>(&event)) ShowDeviceList(*list);
}

void DialogSink::ShowBox(const std::string& text) {
    MessageBoxW(dialog_, WideFromUtf8(text).c_str(), L"Error Message", MB_OK);
}

void DialogSink::AppendLogText(const std::string& text) {
    if (!text.empty()) {
        rawLog_ += text;
        ShowLog();
    }
    // At once, though the operation keeps going.
    UpdateWindow(dialog_);
}

void DialogSink::ShowLog() { SetDlgItemTextW(dialog_, kOperationLog, WideFromUtf8(LogDisplayText(rawLog_)).c_str()); }

void DialogSink::ShowDeviceList(const DeviceListShown& list) {
    const HWND combo = Control(kDeviceList);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // In the order the scan listed them: inserting at the end keeps the
    // sorted style from reordering what the core already sorted.
    for (const std::string& path : list.paths) {
        SendMessageW(combo, CB_INSERTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(WideFromUtf8(path).c_str()));
    }
    const bool listed = list.selected >= 0 && list.selected < static_cast<int>(list.paths.size());
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(listed ? list.selected : -1), 0);
}

}  // namespace kestrane::win32app
