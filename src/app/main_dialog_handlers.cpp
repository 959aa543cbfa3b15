// The message map of the main window and the handlers it routes to. Each
// handler gathers what the person entered, runs the core operation on a
// worker and shows what came back; the operation's events reach the log and
// the boxes through the window's sink.
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QEventLoop>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <array>
#include <exception>
#include <thread>

#include "app/control_table.h"
#include "app/main_dialog.h"
#include "app/window_sink.h"
#include "bootload/initialize.h"
#include "device/scan.h"
#include "firmware/batch.h"
#include "firmware/download.h"
#include "firmware/erase.h"
#include "firmware/firmware_set.h"
#include "params/parameter_file.h"
#include "params/parameter_write.h"
#include "params/register_commands.h"

namespace kestrane::app {
namespace {

using Event = CVantorDlg::ControlEvent;

}  // namespace

// Each row ties one control's event to a handler. A Clicked row must name a push button and a
// SelectedByUser row a combo box, because WireMessageMap picks the cast by the event; with the
// wrong widget the cast gives null and nothing is connected.
const CVantorDlg::MessageMapEntry CVantorDlg::kMessageMap[] = {
    {kLoadFirmwareButton, Event::Clicked, &CVantorDlg::OnLoadFirmware},
    {kDownloadFirmwareButton, Event::Clicked, &CVantorDlg::OnDownloadFirmware},
    {kLoadParametersButton, Event::Clicked, &CVantorDlg::OnLoadParameters},
    {kSaveParametersButton, Event::Clicked, &CVantorDlg::OnSaveParameters},
    {kWriteParametersButton, Event::Clicked, &CVantorDlg::OnWriteParameters},
    {kWriteI2CButton, Event::Clicked, &CVantorDlg::OnWriteI2C},
    {kResetButton, Event::Clicked, &CVantorDlg::OnReset},
    {kDeviceList, Event::SelectedByUser, &CVantorDlg::OnDeviceSelection},
    {kScanDeviceButton, Event::Clicked, &CVantorDlg::OnScanDevice},
    {kEraseButton, Event::Clicked, &CVantorDlg::OnErase},
    {kInitializeButton, Event::Clicked, &CVantorDlg::OnInitialize},
    {kVolumeDownloadButton, Event::Clicked, &CVantorDlg::OnVolumeDownload},
    {kReadStatusButton, Event::Clicked, &CVantorDlg::OnReadStatus},
};

namespace {

// The ini filter of the parameter file dialogs.
constexpr std::string_view kParameterFileFilter = "INI files(*.ini)|*.ini|all files(*.*)|*.*||";

// The event types held back while an operation runs. Paints, timers and queued calls fall to the
// default and pass, which the worker's progress and its end depend on. Close is not listed either,
// so it still reaches closeEvent.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod: return true;
        default: return false;
    }
}

// A relative name is resolved against the current folder here, so the path shown and the path used
// stay the same file. The file need not exist yet, as when saving.
std::string ToPath(const QString& chosen) { return QFileInfo(chosen).absoluteFilePath().toStdString(); }

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Pads to eight digits, so 6699 becomes 0x00001A2B. The digits are put in upper case before the
// prefix is joined on, which keeps its x small.
QString Hex32(std::uint32_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, u'0');
}

}  // namespace

std::span<const CVantorDlg::MessageMapEntry> CVantorDlg::MessageMap() { return kMessageMap; }

// Finds the widgets by identifier, so the controls must have been built first. It must run once
// per window: a second run would connect each handler twice.
void CVantorDlg::WireMessageMap() {
    for (const MessageMapEntry& entry : kMessageMap) {
        // A copy of the member pointer, which the connected lambdas keep by value.
        const auto handler = entry.handler;
        QWidget* control = Control(entry.controlId);
        if (entry.event == ControlEvent::Clicked) {
            connect(qobject_cast<QPushButton*>(control), &QPushButton::clicked, this,
                    [this, handler] { (this->*handler)(); });
        } else {
            // activated: only the person's choice, never the program's own
            // selection after a scan.
            connect(qobject_cast<QComboBox*>(control), &QComboBox::activated, this,
                    [this, handler] { (this->*handler)(); });
        }
    }
}

// Sees the events of every object in the application, since the constructor installs it on qApp.
// Comparing window() with this one limits the block to the main window's own widgets; error boxes
// and file dialogs are windows of their own and can still be answered during an operation.
bool CVantorDlg::eventFilter(QObject* watched, QEvent* event) {
    if (busy_ && IsUserInput(event->type()) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // True ends delivery here, so the widget never sees the event.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Runs one operation at a time on the window's thread, with busy_ set throughout. The handlers do
// all their work inside it, file dialogs included, so an early return from the lambda still ends
// the busy state properly.
template <typename Operation>
void CVantorDlg::RunOperation(Operation&& operation) {
    // A request that arrives during an operation is dropped, not queued.
    if (busy_) return;
    struct Busy {
        explicit Busy(bool& busy) : flag(busy) { flag = true; }
        ~Busy() {
            // Input held back while the operation ran was meant for a window
            // that was not listening: let it arrive now, while it is still
            // refused, rather than act on it afterwards.
            QCoreApplication::processEvents();
            flag = false;
        }
        bool& flag;
    } busy(busy_);
    // The guard's destructor follows on return and on an exception alike, so busy_ cannot stay
    // set.
    operation();
}

// Blocks the caller but not the window: the nested event loop keeps painting and handles what the
// worker sends until the work is done. The work may therefore use the caller's locals by
// reference, but must not touch widgets, which belong to the window's thread.
void CVantorDlg::RunOnWorker(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is carried
            // over to the caller.
            failure = std::current_exception();
        }
        // Queued behind every event the work sent, so all are drawn first.
        QMetaObject::invokeMethod(
            this, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Even if the work has finished before this line, its queued quit waits for the loop to run; a
    // direct quit would be lost and the loop would never end.
    loop.exec();
    // Must come before failure is read and before the thread object is destroyed, which while
    // still joinable would terminate the process.
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

void CVantorDlg::ScanDevicesAtStart() {
    RunOperation([this] {
        ScanReport report;
        // The worker fills the local report, which is read only after RunOnWorker has returned.
        RunOnWorker([&] { report = ScanDevices(*session_, diagnosticLine_); });
        ShowScanHint(report);
    });
}

// Beside the operation log, whose texts are the old tool's own.
void CVantorDlg::ShowScanHint(const ScanReport& report) {
    const std::string hint = PermissionHint(report);
    // Without a hint the line keeps what it shows.
    if (!hint.empty()) statusLine_->setText(QString::fromStdString(hint));
}

// Must run on the window's thread, so handlers take this snapshot before they start a worker.
// Texts are copied as typed, with no check of range or emptiness; the colour system is the list
// index, or -1 when none is selected.
ParameterSet CVantorDlg::ReadParameterControls() const {
    ParameterSet values;
    const auto text = [this](int id) { return Edit(id)->text().toStdString(); };
    values.deviceName1 = text(kDeviceName1);
    values.deviceName2 = text(kDeviceName2);
    values.deviceName3 = text(kDeviceName3);
    values.deviceName4 = text(kDeviceName4);
    values.audioVolume = text(kAudioVolume);
    values.phoneVolume = text(kPhoneVolume);
    values.micVolume = text(kMicVolume);
    values.brightness = text(kBrightness);
    values.contrast = text(kContrast);
    values.hue = text(kHue);
    values.saturation = text(kSaturation);
    values.colourSystem = colourSystems_->currentIndex();
    return values;
}

void CVantorDlg::ShowParameterSet(const ParameterSet& values) {
    Edit(kDeviceName1)->setText(FromUtf8(values.deviceName1));
    Edit(kDeviceName2)->setText(FromUtf8(values.deviceName2));
    Edit(kDeviceName3)->setText(FromUtf8(values.deviceName3));
    Edit(kDeviceName4)->setText(FromUtf8(values.deviceName4));
    Edit(kAudioVolume)->setText(FromUtf8(values.audioVolume));
    Edit(kPhoneVolume)->setText(FromUtf8(values.phoneVolume));
    Edit(kMicVolume)->setText(FromUtf8(values.micVolume));
    Edit(kBrightness)->setText(FromUtf8(values.brightness));
    Edit(kContrast)->setText(FromUtf8(values.contrast));
    Edit(kHue)->setText(FromUtf8(values.hue));
    Edit(kSaturation)->setText(FromUtf8(values.saturation));
    // An index outside the list selects nothing: with three entries, 2 is chosen but 3 and -1 both
    // become -1.
    const bool listed = values.colourSystem >= 0 && values.colourSystem < colourSystems_->count();
    colourSystems_->setCurrentIndex(listed ? values.colourSystem : -1);
}

void CVantorDlg::OnLoadFirmware() {
    RunOperation([this] {
        const QString chosen =
            chooseFile_({FileDialogRequest::Mode::Open,
                         NameFiltersFromPairs(kFirmwareDialogFilter),
                         QString::fromUtf8(kFirmwareDefaultExtension.data(), kFirmwareDefaultExtension.size()),
                         {}});
        // Cancelling leaves the path boxes and the parameters as they were.
        if (chosen.isEmpty()) return;
        // Starts from the values on screen and hands them to LoadFirmware to update.
        ParameterSet controls = ReadParameterControls();
        const FirmwareSelection selection = LoadFirmware(panel_, ToPath(chosen), controls);
        Edit(kImgPathBox)->setText(FromUtf8(selection.imgText));
        Edit(kBitPathBox)->setText(FromUtf8(selection.bitText));
        Edit(kIniPathBox)->setText(FromUtf8(selection.iniText));
        // Without an ini file the edits are not rewritten, so typed values stay.
        if (selection.iniFound) ShowParameterSet(controls);
    });
}

void CVantorDlg::OnDownloadFirmware() {
    RunOperation([this] {
        // Read here because the worker may not touch the edits.
        const ParameterSet controls = ReadParameterControls();
        RunOnWorker([&] { DownloadFirmware(*session_, panel_, controls); });
    });
}

void CVantorDlg::OnLoadParameters() {
    RunOperation([this] {
        const QString chosen = chooseFile_(
            {FileDialogRequest::Mode::Open, NameFiltersFromPairs(kParameterFileFilter), QStringLiteral("INI"), {}});
        if (chosen.isEmpty()) return;
        const std::string path = ToPath(chosen);
        // Set before loading, so the box names the chosen file however the load turns out.
        Edit(kIniPathBox)->setText(FromUtf8(path));
        // The values on screen are the starting point that LoadParameters works on.
        ParameterSet controls = ReadParameterControls();
        LoadParameters(panel_, path, controls);
        ShowParameterSet(controls);
    });
}

void CVantorDlg::OnSaveParameters() {
    RunOperation([this] {
        // The proposed name has no extension, so accepting it unchanged gives my.ini.
        const QString chosen = chooseFile_({FileDialogRequest::Mode::Save, NameFiltersFromPairs(kParameterFileFilter),
                                            QStringLiteral("ini"), QStringLiteral("my")});
        if (chosen.isEmpty()) return;
        const std::string path = ToPath(chosen);
        Edit(kIniPathBox)->setText(FromUtf8(path));
        // Runs without a worker, so the controls can be read directly in the call.
        SaveParameters(*events_, path, ReadParameterControls());
    });
}

void CVantorDlg::OnWriteParameters() {
    RunOperation([this] {
        const ParameterSet controls = ReadParameterControls();
        RunOnWorker([&] { WriteParameters(*session_, panel_, controls); });
    });
}

void CVantorDlg::OnWriteI2C() {
    RunOperation([this] {
        // The three texts go on as typed; nothing is parsed or checked here.
        const RegisterTexts texts{Edit(kChipAddress)->text().toStdString(),
                                  Edit(kRegisterAddress)->text().toStdString(),
                                  Edit(kRegisterValue)->text().toStdString()};
        RunOnWorker([&] { WriteI2C(*session_, texts); });
    });
}

void CVantorDlg::OnReset() {
    RunOperation([this] { RunOnWorker([this] { Reset(*session_); }); });
}

// Works directly on the window's thread. Choosing the same entry again also arrives here, and the
// status words then stay, because the selected path is unchanged.
void CVantorDlg::OnDeviceSelection() {
    RunOperation([this] {
        SelectDeviceByUser(*session_, deviceList_->currentIndex());
        ForgetStatusOfOtherUnits();
    });
}

void CVantorDlg::OnScanDevice() {
    RunOperation([this] {
        ScanReport report;
        RunOnWorker([&] { report = ScanDevice(*session_, diagnosticLine_); });
        // Must come before the hint: both use the same line, and clearing it afterwards would wipe
        // a hint just shown.
        ForgetStatusOfOtherUnits();
        ShowScanHint(report);
    });
}

void CVantorDlg::OnErase() {
    RunOperation([this] { RunOnWorker([this] { Erase(*session_); }); });
}

void CVantorDlg::OnInitialize() {
    RunOperation([this] {
        // Beside the operation log, as the scan's hint is.
        InitializeReport report;
        RunOnWorker([&] { report = Initialize(*events_, usb_, bootImagePath_); });
        const std::string hint = InitializeHint(report);
        if (!hint.empty()) statusLine_->setText(QString::fromStdString(hint));
    });
}

// Status words belong to the unit they were read from. If statusUnit_ holds one path and another
// is now selected, or none is, the line is cleared; the same path keeps it.
void CVantorDlg::ForgetStatusOfOtherUnits() {
    const std::string* unit = session_->devices.SelectedPath();
    if (unit == nullptr || *unit != statusUnit_) statusLine_->clear();
}

void CVantorDlg::OnVolumeDownload() {
    RunOperation([this] {
        const ParameterSet controls = ReadParameterControls();
        RunOnWorker([&] { VolumeDownload(*session_, panel_, controls); });
        // Checked again in case the selected unit is no longer the one the words came from.
        ForgetStatusOfOtherUnits();
    });
}

void CVantorDlg::OnReadStatus() {
    RunOperation([this] {
        // Only words this click actually read are shown, never older ones.
        statusLine_->clear();
        StatusReading reading;
        RunOnWorker([&] { reading = ReadStatus(*session_); });
        // A read that brought no words leaves the line empty, as it was cleared above.
        if (!reading.words) return;
        const std::string* unit = session_->devices.SelectedPath();
        // Remembers whose words these are, for ForgetStatusOfOtherUnits to compare later; empty
        // when no unit is selected.
        statusUnit_ = unit != nullptr ? *unit : std::string();
        statusLine_->setText(QStringLiteral("Status: word 0 = %1, word 1 = %2")
                                 .arg(Hex32(reading.words->word0), Hex32(reading.words->word1)));
    });
}

}  // namespace kestrane::app
