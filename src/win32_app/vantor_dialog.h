#pragma once

#include "win32_app/windows_api.h"

#include <memory>
#include <string>

#include "base/pacer.h"
#include "device/session.h"
#include "ports/hid_backend.h"
#include "ports/usb_backend.h"
#include "presenter/dialog_presenter.h"
#include "presenter/dialog_view.h"
#include "win32_app/dialog_sink.h"
#include "win32_app/ui_thread_queue.h"

namespace kestrane::win32app {

// The one window of the tool on Windows: dialog template 102 run modally. It
// draws what the presenter asks for and tells it of every click, choice and
// edit; the presenter holds the behaviour. Its own are the controls, the
// system's file dialogs and the worker thread that runs each operation while
// the dialog keeps painting. Input to the dialog is refused while an
// operation runs, as the system refuses it to a window under a modal box.
class CVantorDlg final : private DialogView {
public:
    CVantorDlg(HidBackend& hid, UsbBackend& usb, Pacer& pacer, Clock& clock, const CodePage& parameterCodePage,
               Settings settings = {});
    ~CVantorDlg() override;
    CVantorDlg(const CVantorDlg&) = delete;
    CVantorDlg& operator=(const CVantorDlg&) = delete;

    // Runs the dialog until it closes; the scan at its start comes first.
    void RunModal(HINSTANCE instance);

    // An "Error Message" box owned by the dialog, from any thread; returns
    // once OK is pressed.
    void ShowErrorBox(const std::string& text) { events_.Acknowledge(FailureBox{text}); }

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam);
    void OnInitDialog(HWND dialog);
    void OnCommand(int control, int code);
    void OnPaint();
    void CreateStatusLine();
    std::string ControlText(int control) const;

    // What the presenter asks of the window.
    void SetText(int control, const std::string& text) override;
    void SetItems(int control, const std::vector<std::string>& items, int selected) override;
    void SetSelection(int control, int index) override;
    void SetFocus(int control) override;
    std::string ChoosePath(const PathRequest& request) override;
    void OperationStarted() override;
    void OperationEnded() override;
    void RunToEnd(const std::function<void()>& work) override;

    UiThreadQueue queue_;
    DialogSink events_{queue_};
    std::unique_ptr<DialogPresenter> presenter_;
    HWND dialog_ = nullptr;
    HWND statusLine_ = nullptr;
    HICON icon_ = nullptr;
    HWND focusBeforeOperation_ = nullptr;
};

}  // namespace kestrane::win32app
