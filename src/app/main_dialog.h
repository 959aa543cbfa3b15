#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "app/file_chooser.h"
#include "base/pacer.h"
#include "ports/code_page.h"
#include "ports/usb_backend.h"
#include "ports/hid_backend.h"
#include "device/scan.h"
#include "device/session.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"
#include "presenter/control_table.h"
#include "presenter/dialog_presenter.h"
#include "presenter/dialog_view.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace kestrane::app {

class DialogUnits;
class DigitKeyFilter;
class OperationLogView;
class WindowSink;

// The one window of the tool. It draws the dialog and feeds the presenter,
// which holds its behaviour: each click, choice and edit goes there, and
// what the presenter shows comes back through the DialogView calls and the
// window's event sink. Its own are the widgets, the file dialogs and the
// worker thread that runs each operation while the window keeps drawing.
class CVantorDlg final : public QDialog, private DialogView {
    Q_OBJECT
public:
    CVantorDlg(HidBackend& hid, UsbBackend& usb, Pacer& pacer, Clock& clock, const CodePage& parameterCodePage,
               Settings settings = {});
    ~CVantorDlg() override;

    // Start-up, before the window shows: the scan (its error box comes up
    // first) and the colour-system list.
    void OnInitDialog();

    // The control with this identifier, or nullptr.
    QWidget* Control(int id) const;
    // The operation log exactly as appended.
    QString RawLog() const;
    Session& GetSession() { return presenter_->GetSession(); }
    const PanelState& Panel() const { return presenter_->Panel(); }
    // Where the scan's diagnostic line goes: standard output unless replaced.
    void SetDiagnosticLine(DiagnosticLine line) { presenter_->SetDiagnosticLine(std::move(line)); }
    bool OperationRunning() const { return presenter_->OperationRunning(); }

    // Where file dialogs are answered; a Qt file dialog unless replaced.
    void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // The boot image Initialize loads; relative names resolve against the
    // current folder at the click.
    void SetBootImagePath(std::string path) { presenter_->SetBootImagePath(std::move(path)); }

    // The message map: which control's event the presenter handles.
    using ControlEvent = DialogPresenter::ControlEvent;
    static std::span<const DialogPresenter::MessageMapEntry> MessageMap() { return DialogPresenter::MessageMap(); }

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
    void WireControls();
    // The ini path box's context menu chooses the code page of parameter files.
    void AddCodePageChoices();
    void ChooseParameterCodePage(unsigned number);
    QLineEdit* Edit(int id) const;

    // Runs the core's part of an operation on a worker thread and returns
    // when it is done; meanwhile the window draws its events and boxes.
    void RunOnWorker(const std::function<void()>& work);

    // What the presenter asks of the window.
    void SetText(int control, const std::string& text) override;
    void SetItems(int control, const std::vector<std::string>& items, int selected) override;
    void SetSelection(int control, int index) override;
    void SetFocus(int control) override;
    std::string ChoosePath(const PathRequest& request) override;
    void OperationStarted() override {}
    void OperationEnded() override;
    void RunToEnd(const std::function<void()>& work) override { RunOnWorker(work); }

    OperationLogView* log_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QComboBox* deviceList_ = nullptr;
    QComboBox* colourSystems_ = nullptr;
    QLabel* statusLine_ = nullptr;
    DigitKeyFilter* digitFilter_ = nullptr;
    std::unique_ptr<WindowSink> events_;
    std::unique_ptr<DialogPresenter> presenter_;
    FileChooser chooseFile_;
    // Every code page chosen in this window, kept as long as it lives: an
    // operation may still read through the one chosen before.
    std::map<unsigned, std::unique_ptr<CodePage>> chosenCodePages_;
};

}  // namespace kestrane::app
