#pragma once

#include "win32_app/windows_api.h"

#include <deque>
#include <functional>
#include <mutex>

namespace kestrane::win32app {

// Work handed to the window's thread from any other, run there in the order
// it was handed over. One window message wakes the thread; the dialog
// procedure calls RunQueued when it arrives. Sent messages would overtake the
// posted log lines, so a failure box goes this way too and its order holds.
class UiThreadQueue {
public:
    // The message the dialog answers by calling RunQueued.
    static constexpr UINT kWakeMessage = WM_APP + 1;

    UiThreadQueue() : uiThread_(GetCurrentThreadId()) {}

    void SetWindow(HWND window) { window_ = window; }
    bool OnUiThread() const { return GetCurrentThreadId() == uiThread_; }

    // Returns at once; `work` runs on the window's thread.
    void Post(std::function<void()> work);
    // Returns once `work` has run on the window's thread; runs it at once there.
    void RunAndWait(const std::function<void()>& work);

    void RunQueued();

private:
    DWORD uiThread_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> queued_;
};

}  // namespace kestrane::win32app
