#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/pacer.h"
#include "device/scan.h"
#include "device/session.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"
#include "unit_commands/unit_commands.h"
#include "ports/code_page.h"
#include "ports/event_sink.h"
#include "ports/hid_backend.h"
#include "ports/usb_backend.h"
#include "presenter/control_ids.h"
#include "presenter/dialog_view.h"

namespace kestrane {

// The main dialog's behaviour, whatever toolkit draws it: what each control
// does, which texts it shows, which values go from the controls into an
// operation and back. It owns the session (device list, command channel),
// the panel and the texts the controls hold; the window draws through a
// DialogView and tells it of every click, choice and edit.
class DialogPresenter {
public:
    // `parameterCodePage` is the code page parameter files are read and saved
    // in when they are neither UTF-16 nor UTF-8.
    DialogPresenter(DialogView& view, EventSink& events, HidBackend& hid, UsbBackend& usb, Pacer& pacer, Clock& clock,
                    const CodePage& parameterCodePage, Settings settings = {});

    // Start-up, before the window shows: the scan (its error box comes up
    // first), the colour-system list and the focus.
    void Start();

    // A push button was clicked; ignored while an operation runs.
    void Clicked(int control);
    // The person chose an entry of a list (never the program's own choice).
    void Selected(int control, int index);
    // An edit's text or a list's selection changed, by the person or the
    // program: what the next operation reads.
    void TextChanged(int control, std::string text);
    void SelectionChanged(int control, int index);

    // The code page parameter files are read and saved in from now on, when
    // they are neither UTF-16 nor UTF-8 (the window's setting).
    void SetParameterCodePage(const CodePage& page) { parameterCodePage_ = &page; }
    const CodePage& ParameterCodePage() const { return *parameterCodePage_; }

    // Where the scan's diagnostic line goes; nowhere unless set.
    void SetDiagnosticLine(DiagnosticLine line) { diagnosticLine_ = std::move(line); }
    // The boot image Initialize loads; relative names resolve against the
    // current folder at the click.
    void SetBootImagePath(std::string path) { bootImagePath_ = std::move(path); }

    Session& GetSession() { return *session_; }
    const PanelState& Panel() const { return panel_; }
    const ParameterSet& Controls() const { return controls_; }
    bool OperationRunning() const { return busy_; }

    // The message map: which handler a control's event runs.
    enum class ControlEvent { Clicked, SelectedByUser };
    struct MessageMapEntry {
        int controlId;
        ControlEvent event;
        void (DialogPresenter::*handler)();
    };
    static std::span<const MessageMapEntry> MessageMap();

private:
    void Dispatch(int control, ControlEvent event);
    // Runs one action to its end; the window takes no input meanwhile.
    template <typename Action>
    void RunOperation(Action&& action);

    void ShowParameterSet(const ParameterSet& values);
    void ShowScanHint(const ScanReport& report);
    // The status line shows the words of the selected unit only.
    void ForgetStatusOfOtherUnits();

    void OnLoadFirmware();
    void OnDownloadFirmware();
    void OnLoadParameters();
    void OnSaveParameters();
    void OnWriteParameters();
    void OnWriteI2C();
    void OnReset();
    void OnDeviceSelection();
    void OnScanDevice();
    void OnErase();
    void OnInitialize();
    void OnVolumeDownload();
    void OnReadStatus();

    static const MessageMapEntry kMessageMap[];

    DialogView& view_;
    EventSink& events_;
    UsbBackend& usb_;
    const CodePage* parameterCodePage_;
    std::unique_ptr<Session> session_;
    PanelState panel_;
    ParameterSet controls_;
    RegisterTexts registerTexts_;
    int colourItems_ = 0;     // entries of the colour-system list, filled at the start
    int userSelection_ = -1;  // the device list entry the person chose last
    std::string statusUnit_;  // device path the status line's words came from
    DiagnosticLine diagnosticLine_;
    std::string bootImagePath_ = "cyfxuvc.img";
    bool busy_ = false;
};

}  // namespace kestrane
