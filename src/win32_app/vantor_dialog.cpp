#include "win32_app/vantor_dialog.h"

#include <exception>
#include <thread>

#include "base/wide_text.h"
#include "presenter/control_table.h"
#include "win32_app/file_dialog.h"
#include "win32_app/resource_ids.h"

namespace kestrane::win32app {
namespace {

using win32::Utf8FromWide;
using win32::WideFromUtf8;

bool IsLineEdit(int control) {
    for (const ControlSpec& spec : MainWindowControls()) {
        if (spec.id == control) return spec.kind == ControlKind::LineEdit;
    }
    return false;
}

}  // namespace

CVantorDlg::CVantorDlg(HidBackend& hid, UsbBackend& usb, Pacer& pacer, Clock& clock, const CodePage& parameterCodePage,
                       Settings settings)
    : presenter_(std::make_unique<DialogPresenter>(static_cast<DialogView&>(*this), events_, hid, usb, pacer, clock,
                                                   parameterCodePage, settings)) {
    presenter_->SetDiagnosticLine([](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    });
}

// The presenter's session refers to the sink; it goes first.
CVantorDlg::~CVantorDlg() { presenter_.reset(); }

void CVantorDlg::RunModal(HINSTANCE instance) {
    icon_ = LoadIconW(instance, MAKEINTRESOURCEW(IDI_KESTRANE_TOOLKIT));
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_KESTRANE_TOOLKIT), nullptr, &CVantorDlg::DialogProc,
                    reinterpret_cast<LPARAM>(this));
    dialog_ = nullptr;
}

INT_PTR CALLBACK CVantorDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        reinterpret_cast<CVantorDlg*>(lParam)->OnInitDialog(dialog);
        // The presenter has put the focus where it belongs.
        return FALSE;
    }
    auto* self = reinterpret_cast<CVantorDlg*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self != nullptr ? self->OnMessage(message, wParam) : FALSE;
}

void CVantorDlg::OnInitDialog(HWND dialog) {
    dialog_ = dialog;
    queue_.SetWindow(dialog);
    events_.SetDialog(dialog);
    CreateStatusLine();
    // Scan, colour systems and focus; a box of the scan comes up before the
    // dialog shows.
    presenter_->Start();
}

void CVantorDlg::CreateStatusLine() {
    RECT place{kStatusLinePlace.x, kStatusLinePlace.y, kStatusLinePlace.x + kStatusLinePlace.width,
               kStatusLinePlace.y + kStatusLinePlace.height};
    MapDialogRect(dialog_, &place);
    // Its identifier is one no control of the template has, so that
    // automation finds it as it finds the others.
    statusLine_ =
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, place.left, place.top,
                        place.right - place.left, place.bottom - place.top, dialog_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusLine)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(statusLine_, WM_SETFONT, SendMessageW(dialog_, WM_GETFONT, 0, 0), FALSE);
}

INT_PTR CVantorDlg::OnMessage(UINT message, WPARAM wParam) {
    switch (message) {
        case UiThreadQueue::kWakeMessage: queue_.RunQueued(); return TRUE;
        case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return TRUE;
        case WM_PAINT:
            if (!IsIconic(dialog_)) return FALSE;
            OnPaint();
            return TRUE;
        case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(icon_);
        default: return FALSE;
    }
}

void CVantorDlg::OnPaint() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(dialog_, &paint);
    SendMessageW(dialog_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(dialog_, &client);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    DrawIcon(dc, (client.right - iconWidth + 1) / 2, (client.bottom - iconHeight + 1) / 2, icon_);
    EndPaint(dialog_, &paint);
}

void CVantorDlg::OnCommand(int control, int code) {
    if (control == IDOK || control == IDCANCEL) {
        // A write cut off half way leaves a unit with broken flash.
        if (!presenter_->OperationRunning()) EndDialog(dialog_, control);
        return;
    }
    if (code == EN_CHANGE && IsLineEdit(control)) {
        presenter_->TextChanged(control, ControlText(control));
        return;
    }
    if (code == CBN_SELCHANGE) {
        const int index = static_cast<int>(SendDlgItemMessageW(dialog_, control, CB_GETCURSEL, 0, 0));
        // Always the person's choice: the program's own selections send no
        // notice, and the presenter keeps track of those itself.
        presenter_->SelectionChanged(control, index);
        presenter_->Selected(control, index);
        return;
    }
    if (code == BN_CLICKED) presenter_->Clicked(control);
}

std::string CVantorDlg::ControlText(int control) const {
    const HWND window = GetDlgItem(dialog_, control);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return Utf8FromWide(text);
}

void CVantorDlg::SetText(int control, const std::string& text) {
    const HWND window = control == kStatusLine ? statusLine_ : GetDlgItem(dialog_, control);
    if (window != nullptr) SetWindowTextW(window, WideFromUtf8(text).c_str());
}

void CVantorDlg::SetItems(int control, const std::vector<std::string>& items, int selected) {
    const HWND list = GetDlgItem(dialog_, control);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    // At explicit positions, which the sorted style leaves where they are.
    for (std::size_t index = 0; index < items.size(); ++index) {
        SendMessageW(list, CB_INSERTSTRING, index, reinterpret_cast<LPARAM>(WideFromUtf8(items[index]).c_str()));
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void CVantorDlg::SetSelection(int control, int index) {
    SendDlgItemMessageW(dialog_, control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void CVantorDlg::SetFocus(int control) {
    // As the dialog manager moves it: a push button also becomes the default.
    SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog_, control)), TRUE);
}

std::string CVantorDlg::ChoosePath(const PathRequest& request) { return ChoosePathWithDialog(dialog_, request); }

void CVantorDlg::OperationStarted() {
    focusBeforeOperation_ = GetFocus();
    EnableWindow(dialog_, FALSE);
}

void CVantorDlg::OperationEnded() {
    EnableWindow(dialog_, TRUE);
    if (focusBeforeOperation_ != nullptr && IsChild(dialog_, focusBeforeOperation_)) {
        ::SetFocus(focusBeforeOperation_);
    }
}

void CVantorDlg::RunToEnd(const std::function<void()>& work) {
    std::exception_ptr failure;
    bool done = false;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Behind every event the work sent, so all are drawn first.
        queue_.Post([&done] { done = true; });
    });
    bool quit = false;
    WPARAM quitCode = 0;
    MSG message;
    while (!done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = message.wParam;
            continue;
        }
        if (got < 0) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    worker.join();
    // The queue is empty once `done` is set, unless the loop broke off.
    queue_.RunQueued();
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrane::win32app
