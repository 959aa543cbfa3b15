#include "win32_app/dialog_driver.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace kestrane::win32test {
namespace {

// The message box's text control, as the system numbers it.
constexpr int kBoxTextId = 0xFFFF;
// The file name field of the system's file dialogs: a combo box on newer
// systems, an edit on older ones and under wine.
constexpr int kFileNameCombo = 0x47C;
constexpr int kFileNameEdit = 0x480;

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

struct Search {
    DWORD process;
    bool hiddenToo;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && (search->hiddenToo || IsWindowVisible(window)) &&
        ClassName(window) == L"#32770") {
        search->found.push_back(window);
    }
    return TRUE;
}

// Hidden ones too on request: a box exists before it shows.
std::vector<HWND> DialogsOf(DWORD process, bool hiddenToo = false) {
    Search search{process, hiddenToo, {}};
    EnumWindows(&CollectTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits for the next thing that can happen: a message to this thread, or
// the given object, or a short while, after which the windows are looked at
// again (another process's windows send no notice of their coming).
DWORD WaitBriefly(HANDLE object) { return MsgWaitForMultipleObjects(1, &object, FALSE, 20, QS_ALLINPUT); }

void PumpOwnMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

}  // namespace

ToolkitProcess::ToolkitProcess(const std::wstring& program, const std::wstring& arguments,
                               const std::filesystem::path& folder) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.wstring().c_str(), &startup, &process_)) {
        throw std::runtime_error("cannot start the toolkit: error " + std::to_string(GetLastError()));
    }
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    while ((dialog_ = FindDialog()) == nullptr) {
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) {
            throw std::runtime_error("the toolkit ended before its dialog showed");
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the toolkit's dialog never showed");
        AnswerPopUps();
        WaitBriefly(process_.hProcess);
    }
}

ToolkitProcess::~ToolkitProcess() {
    if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, INFINITE);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

HWND ToolkitProcess::FindDialog() const {
    for (HWND window : DialogsOf(process_.dwProcessId)) {
        if (Text(window) == L"Kestrane Toolkit") return window;
    }
    return nullptr;
}

std::wstring ToolkitProcess::Text(int id) const { return Text(Control(id)); }

std::wstring ToolkitProcess::Text(HWND window) const {
    std::wstring text(static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    const LRESULT length =
        SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void ToolkitProcess::Type(int id, const std::wstring& text) {
    SendMessageW(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void ToolkitProcess::Click(int id) { SendAndAnswer(Control(id), BM_CLICK, 0, 0); }

void ToolkitProcess::Select(int id, int index) {
    SendMessageW(Control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // What the list tells its dialog when the person chooses; the program's
    // own CB_SETCURSEL tells nothing.
    SendAndAnswer(dialog_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Control(id)));
}

void ToolkitProcess::SendAndAnswer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread sender([&] {
        SendMessageW(window, message, wParam, lParam);
        SetEvent(answered);
    });
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    while (WaitBriefly(answered) != WAIT_OBJECT_0) {
        PumpOwnMessages();
        if (waitSample_) waitSample_();
        AnswerPopUps();
        if (std::chrono::steady_clock::now() > deadline) {
            TerminateProcess(process_.hProcess, 1);
            sender.join();
            CloseHandle(answered);
            throw std::runtime_error("the toolkit did not finish the step");
        }
    }
    sender.join();
    CloseHandle(answered);
}

bool ToolkitProcess::PopUpShown() const {
    const std::vector<HWND> shown = DialogsOf(process_.dwProcessId, true);
    return std::any_of(shown.begin(), shown.end(), [this](HWND window) { return window != dialog_; });
}

void ToolkitProcess::AnswerPopUps() {
    // A closed window's handle may come back for a new one.
    std::erase_if(answered_, [](HWND window) { return !IsWindow(window); });
    for (HWND popUp : DialogsOf(process_.dwProcessId)) {
        if (popUp == dialog_ || std::find(answered_.begin(), answered_.end(), popUp) != answered_.end()) continue;
        if (Text(popUp) == L"Error Message") {
            const std::wstring text = Text(GetDlgItem(popUp, kBoxTextId));
            if (boxWatcher_) boxWatcher_(text);
            boxes_.push_back(text);
            answered_.push_back(popUp);
            PostMessageW(popUp, WM_COMMAND, IDOK, 0);
        } else if (GetDlgItem(popUp, kFileNameCombo) != nullptr || GetDlgItem(popUp, kFileNameEdit) != nullptr) {
            AnswerFileDialog(popUp);
        }
    }
}

void ToolkitProcess::AnswerFileDialog(HWND popUp) {
    answered_.push_back(popUp);
    if (answers_.empty()) {
        PostMessageW(popUp, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    HWND name = GetDlgItem(popUp, kFileNameEdit);
    if (name == nullptr) name = GetDlgItem(popUp, kFileNameCombo);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answers_.front().c_str()));
    answers_.pop_front();
    PostMessageW(popUp, WM_COMMAND, IDOK, 0);
}

DWORD ToolkitProcess::Close() {
    PostMessageW(dialog_, WM_CLOSE, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    while (WaitBriefly(process_.hProcess) != WAIT_OBJECT_0) {
        AnswerPopUps();
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the toolkit did not close");
    }
    DWORD status = 1;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
}

}  // namespace kestrane::win32test
