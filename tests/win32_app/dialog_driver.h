#pragma once

#include <windows.h>
#undef Yield

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrane::win32test {

// kestrane-toolkit.exe in a process of its own, driven from outside as a
// person or an automation tool drives it: through its controls' identifiers
// and window messages. Every "Error Message" box it shows is read and
// answered with OK; every file dialog is answered with the next queued path,
// or cancelled when there is none.
class ToolkitProcess {
public:
    // Starts the program in `folder` with `arguments` and waits until its
    // dialog shows; throws std::runtime_error when it does not.
    ToolkitProcess(const std::wstring& program, const std::wstring& arguments, const std::filesystem::path& folder);
    ~ToolkitProcess();
    ToolkitProcess(const ToolkitProcess&) = delete;
    ToolkitProcess& operator=(const ToolkitProcess&) = delete;

    HWND Dialog() const { return dialog_; }
    HWND Control(int id) const { return GetDlgItem(dialog_, id); }

    // The person types `text` into the edit.
    void Type(int id, const std::wstring& text);
    // The person clicks the button; returns once its operation has ended.
    void Click(int id);
    // The person chooses entry `index` of the list; returns once its handler has ended.
    void Select(int id, int index);
    // The next file dialog is answered with this path.
    void QueueAnswer(std::wstring path) { answers_.push_back(std::move(path)); }
    // Called for each box before it is answered, with the dialog's state at that moment.
    void OnBox(std::function<void(const std::wstring& text)> watcher) { boxWatcher_ = std::move(watcher); }
    // Called again and again while a click's operation runs, before the
    // boxes are looked for.
    void WhileWaiting(std::function<void()> sample) { waitSample_ = std::move(sample); }
    // Whether the program has a box or file dialog now, shown or about to be.
    bool PopUpShown() const;

    // A control's text (WM_GETTEXT, as for any other process's window).
    std::wstring Text(int id) const;
    std::wstring Text(HWND window) const;
    // The texts of the boxes answered so far, in order.
    const std::vector<std::wstring>& Boxes() const { return boxes_; }

    // Closes the dialog as its close box does; returns the exit status.
    DWORD Close();

private:
    // Sends `message` on a thread of its own, which waits for the program's
    // answer, and meanwhile answers the boxes and file dialogs it shows.
    void SendAndAnswer(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void AnswerPopUps();
    void AnswerFileDialog(HWND popUp);
    HWND FindDialog() const;

    PROCESS_INFORMATION process_{};
    HWND dialog_ = nullptr;
    std::deque<std::wstring> answers_;
    std::vector<std::wstring> boxes_;
    std::vector<HWND> answered_;
    std::function<void(const std::wstring&)> boxWatcher_;
    std::function<void()> waitSample_;
};

// The options that give the program simulated units.
inline std::wstring SimulationArguments(int units, int bootDevices) {
    return L"--simulate " + std::to_wstring(units) + L" --simulate-boot " + std::to_wstring(bootDevices);
}

// How long the program may take over one step before the driver gives up.
inline constexpr std::chrono::seconds kStepLimit{60};

}  // namespace kestrane::win32test
