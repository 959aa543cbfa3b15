#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/file_chooser.h"
#include "base/pacer.h"
#include "ports/usb_backend.h"
#include "ports/hid_backend.h"
#include "device/scan.h"
#include "device/session.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace kestrane::app {

struct ControlSpec;
class DialogUnits;
class DigitKeyFilter;
class OperationLogView;
class WindowSink;

// The one window of the tool. It owns the session (device list, command
// channel) and what its controls hold (parameter block, firmware file set),
// runs every operation from its message map, one at a time, on a worker
// thread while its own thread keeps drawing.
class CVantorDlg final : public QDialog {
    Q_OBJECT
public:
    CVantorDlg(HidBackend& hid, UsbBackend& usb, Pacer& pacer, Clock& clock, Settings settings = {});
    ~CVantorDlg() override;

    // Start-up, before the window shows: the scan (its error box comes up
    // first) and the colour-system list.
    void OnInitDialog();

    // The control with this identifier, or nullptr.
    QWidget* Control(int id) const;
    // The operation log exactly as appended.
    QString RawLog() const;
    Session& GetSession() { return *session_; }
    const PanelState& Panel() const { return panel_; }
    // Where the scan's diagnostic line goes: standard output unless replaced.
    void SetDiagnosticLine(DiagnosticLine line) { diagnosticLine_ = std::move(line); }
    bool OperationRunning() const { return busy_; }

    // Where file dialogs are answered; a Qt file dialog unless replaced.
    void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // The boot image Initialize loads; relative names resolve against the
    // current folder at the click.
    void SetBootImagePath(std::string path) { bootImagePath_ = std::move(path); }

    // The message map: which handler a control's event runs.
    enum class ControlEvent { Clicked, SelectedByUser };
    struct MessageMapEntry {
        int controlId;
        ControlEvent event;
        void (CVantorDlg::*handler)();
    };
    static std::span<const MessageMapEntry> MessageMap();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    QWidget* CreateControl(const ControlSpec& spec);
    void AddLabel(const ControlSpec& spec, const QRect& controlPixels, const DialogUnits& units);
    void BuildStatusLine(const DialogUnits& units);
    void WireMessageMap();
    void ScanDevicesAtStart();
    void ShowScanHint(const ScanReport& report);
    QLineEdit* Edit(int id) const;

    // Runs one operation to its end; the window takes no input meanwhile.
    template <typename Operation>
    void RunOperation(Operation&& operation);
    // Runs the core's part of an operation on a worker thread and returns
    // when it is done; meanwhile the window draws its events and boxes.
    void RunOnWorker(const std::function<void()>& work);

    // The status line shows the words of the selected unit only.
    void ForgetStatusOfOtherUnits();
    ParameterSet ReadParameterControls() const;
    void ShowParameterSet(const ParameterSet& values);

    // The handlers of the message map.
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

    UsbBackend& usb_;
    OperationLogView* log_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QComboBox* deviceList_ = nullptr;
    QComboBox* colourSystems_ = nullptr;
    QLabel* statusLine_ = nullptr;
    std::string statusUnit_;  // device path the status line's words came from
    DigitKeyFilter* digitFilter_ = nullptr;
    std::unique_ptr<WindowSink> events_;
    std::unique_ptr<Session> session_;
    PanelState panel_;
    DiagnosticLine diagnosticLine_;
    FileChooser chooseFile_;
    std::string bootImagePath_ = "cyfxuvc.img";
    bool busy_ = false;
};

}  // namespace kestrane::app
