/*
 * Turns what the window reports into operations on the units and puts the results back into the
 * controls. Edits and list changes are stored as they arrive in controls_ and registerTexts_,
 * while clicks and choices go through the message map to a handler. Each handler runs inside
 * RunOperation, which lets one operation run at a time and drops requests that come meanwhile. The
 * lengthy work goes through the view's RunToEnd, and its reports are used only after that returns.
 * Start has to run before parameters are shown, because it fills the colour-system list they
 * select from.
 */
#include "presenter/dialog_presenter.h"

#include <array>
#include <cstdint>

#include "base/hex_text.h"
#include "bootload/initialize.h"
#include "firmware/batch.h"
#include "firmware/download.h"
#include "firmware/erase.h"
#include "firmware/firmware_set.h"
#include "params/parameter_file.h"
#include "params/parameter_write.h"

namespace kestrane {
namespace {

using Event = DialogPresenter::ControlEvent;

// The ini filter of the parameter file dialogs.
constexpr std::string_view kParameterFileFilter = "INI files(*.ini)|*.ini|all files(*.*)|*.*||";

// Which parameter text each edit holds.
struct ParameterEdit {
    int control;
    // A pointer to the member lets one table serve both directions: TextChanged stores through it
    // and ShowParameterSet reads through it.
    std::string ParameterSet::*text;
};
// An edit left out here would neither reach an operation nor show loaded values. The colour system
// is absent because it is a list index, not a text, and travels through SelectionChanged.
constexpr std::array<ParameterEdit, 11> kParameterEdits{{
    {kDeviceName1, &ParameterSet::deviceName1},
    {kDeviceName2, &ParameterSet::deviceName2},
    {kDeviceName3, &ParameterSet::deviceName3},
    {kDeviceName4, &ParameterSet::deviceName4},
    {kAudioVolume, &ParameterSet::audioVolume},
    {kPhoneVolume, &ParameterSet::phoneVolume},
    {kMicVolume, &ParameterSet::micVolume},
    {kBrightness, &ParameterSet::brightness},
    {kContrast, &ParameterSet::contrast},
    {kHue, &ParameterSet::hue},
    {kSaturation, &ParameterSet::saturation},
}};

struct RegisterEdit {
    int control;
    std::string RegisterTexts::*text;
};
// These texts go one way only, from the edits to WriteI2C; loading parameters does not touch them.
constexpr std::array<RegisterEdit, 3> kRegisterEdits{{
    {kChipAddress, &RegisterTexts::chip},
    {kRegisterAddress, &RegisterTexts::reg},
    {kRegisterValue, &RegisterTexts::value},
}};

}  // namespace

// A control and event without a row are ignored. The colour-system list has none on purpose:
// choosing an entry starts no operation, it only changes what the next one reads.
const DialogPresenter::MessageMapEntry DialogPresenter::kMessageMap[] = {
    {kLoadFirmwareButton, Event::Clicked, &DialogPresenter::OnLoadFirmware},
    {kDownloadFirmwareButton, Event::Clicked, &DialogPresenter::OnDownloadFirmware},
    {kLoadParametersButton, Event::Clicked, &DialogPresenter::OnLoadParameters},
    {kSaveParametersButton, Event::Clicked, &DialogPresenter::OnSaveParameters},
    {kWriteParametersButton, Event::Clicked, &DialogPresenter::OnWriteParameters},
    {kWriteI2CButton, Event::Clicked, &DialogPresenter::OnWriteI2C},
    {kResetButton, Event::Clicked, &DialogPresenter::OnReset},
    {kDeviceList, Event::SelectedByUser, &DialogPresenter::OnDeviceSelection},
    {kScanDeviceButton, Event::Clicked, &DialogPresenter::OnScanDevice},
    {kEraseButton, Event::Clicked, &DialogPresenter::OnErase},
    {kInitializeButton, Event::Clicked, &DialogPresenter::OnInitialize},
    {kVolumeDownloadButton, Event::Clicked, &DialogPresenter::OnVolumeDownload},
    {kReadStatusButton, Event::Clicked, &DialogPresenter::OnReadStatus},
};

std::span<const DialogPresenter::MessageMapEntry> DialogPresenter::MessageMap() { return kMessageMap; }

// The view, the event sink and the USB backend are kept as references and the code page as a
// pointer, so the caller must keep them alive as long as the presenter. The code page is a pointer
// because SetParameterCodePage can exchange it later.
DialogPresenter::DialogPresenter(DialogView& view, EventSink& events, HidBackend& hid, UsbBackend& usb, Pacer& pacer,
                                 Clock& clock, const CodePage& parameterCodePage, Settings settings)
    : view_(view),
      events_(events),
      usb_(usb),
      parameterCodePage_(&parameterCodePage),
      session_(std::make_unique<Session>(hid, events, pacer, clock, settings)) {
    // The colour-system list is empty until the start fills it.
    controls_.colourSystem = -1;
}

void DialogPresenter::Start() {
    events_.Notify(LogCleared{});
    RunOperation([this] {
        ScanReport report;
        // The lambda fills the local report by reference, so RunToEnd must not return before the
        // action has finished. The other handlers that collect a result rely on the same.
        view_.RunToEnd([&] { report = ScanDevices(*session_, diagnosticLine_); });
        ShowScanHint(report);
    });
    view_.SetItems(kColourSystemList, {kColourSystemNames.begin(), kColourSystemNames.end()}, 0);
    colourItems_ = static_cast<int>(kColourSystemNames.size());
    // Set directly, so the stored index matches the entry shown even if the window does not report
    // a selection the program made.
    controls_.colourSystem = 0;
    view_.SetFocus(kWriteParametersButton);
}

void DialogPresenter::Clicked(int control) { Dispatch(control, ControlEvent::Clicked); }

void DialogPresenter::Selected(int control, int index) {
    // RunOperation would refuse the handler anyway, but by then userSelection_ would already hold
    // a choice that was never carried out.
    if (busy_) return;
    if (control == kDeviceList) userSelection_ = index;
    Dispatch(control, ControlEvent::SelectedByUser);
}

void DialogPresenter::Dispatch(int control, ControlEvent event) {
    // The loop does not stop at a match, so a second row for the same control and event would run
    // its handler too, after the first has ended.
    for (const MessageMapEntry& entry : kMessageMap) {
        if (entry.controlId == control && entry.event == event) (this->*entry.handler)();
    }
}

// Not held back while an operation runs, since the program's own SetText calls may be reported
// here as well. Controls in neither table, such as the path boxes, are ignored.
void DialogPresenter::TextChanged(int control, std::string text) {
    for (const ParameterEdit& edit : kParameterEdits) {
        if (edit.control == control) controls_.*edit.text = text;
    }
    for (const RegisterEdit& edit : kRegisterEdits) {
        if (edit.control == control) registerTexts_.*edit.text = text;
    }
}

void DialogPresenter::SelectionChanged(int control, int index) {
    if (control == kColourSystemList) controls_.colourSystem = index;
}

template <typename Action>
void DialogPresenter::RunOperation(Action&& action) {
    // The request is dropped, not queued, and the caller is not told.
    if (busy_) return;
    struct Busy {
        // The flag goes up before the window hears of the start and comes down after it hears of
        // the end, so a click reported from inside either call is still refused. Being a scope
        // object, it also ends the operation when a handler returns early or an exception passes
        // through.
        Busy(bool& busy, DialogView& view) : flag(busy), window(view) {
            flag = true;
            window.OperationStarted();
        }
        ~Busy() {
            window.OperationEnded();
            flag = false;
        }
        bool& flag;
        DialogView& window;
    } busy(busy_, view_);
    action();
}

void DialogPresenter::ShowParameterSet(const ParameterSet& values) {
    for (const ParameterEdit& edit : kParameterEdits) view_.SetText(edit.control, values.*edit.text);
    // An index the list does not have becomes "no selection": with 3 entries, 0 to 2 are kept,
    // while 3 or -1 gives -1. Before Start the count is 0, so every index gives -1.
    const bool listed = values.colourSystem >= 0 && values.colourSystem < colourItems_;
    view_.SetSelection(kColourSystemList, listed ? values.colourSystem : -1);
    // Stored after the controls are filled, so any change reports those calls set off are
    // overwritten by the values themselves.
    controls_ = values;
    controls_.colourSystem = listed ? values.colourSystem : -1;
}

// Beside the operation log, whose texts are the old tool's own.
void DialogPresenter::ShowScanHint(const ScanReport& report) {
    const std::string hint = PermissionHint(report);
    // An empty hint leaves the line alone, so status words of a unit that is still selected
    // survive the scan.
    if (!hint.empty()) view_.SetText(kStatusLine, hint);
}

void DialogPresenter::ForgetStatusOfOtherUnits() {
    const std::string* unit = session_->devices.SelectedPath();
    // With nothing selected the line is cleared too. Going back to the earlier unit does not bring
    // its words back; they need a new Read Status.
    if (unit == nullptr || *unit != statusUnit_) view_.SetText(kStatusLine, {});
}

void DialogPresenter::OnLoadFirmware() {
    RunOperation([this] {
        const std::string path =
            view_.ChoosePath({PathRequest::Mode::Open, kFirmwareDialogFilter, kFirmwareDefaultExtension, {}});
        if (path.empty()) return;
        // The load works on a copy, so controls_ and the edits change only if the parameter file
        // was found and had no problem.
        ParameterSet controls = controls_;
        const FirmwareSelection selection = LoadFirmware(panel_, path, controls, *parameterCodePage_);
        view_.SetText(kImgPathBox, selection.imgText);
        view_.SetText(kBitPathBox, selection.bitText);
        view_.SetText(kIniPathBox, selection.iniText);
        // A problem with the firmware set does not end the handler: the person acknowledges it,
        // and the parameter file is then dealt with on its own.
        if (!selection.setProblem.empty()) events_.Acknowledge(FailureBox{selection.setProblem});
        if (!selection.iniProblem.empty()) {
            events_.Acknowledge(FailureBox{selection.iniProblem + "; no parameters were loaded"});
        } else if (selection.iniFound) {
            ShowParameterSet(controls);
        }
    });
}

void DialogPresenter::OnDownloadFirmware() {
    RunOperation([this] {
        // A snapshot, because TextChanged may still alter controls_ while the download runs.
        const ParameterSet controls = controls_;
        view_.RunToEnd([&] { DownloadFirmware(*session_, panel_, controls); });
    });
}

void DialogPresenter::OnLoadParameters() {
    RunOperation([this] {
        const std::string path = view_.ChoosePath({PathRequest::Mode::Open, kParameterFileFilter, "INI", {}});
        if (path.empty()) return;
        // Shown before loading, so the box names the chosen file even when the load fails and the
        // edits keep their old values.
        view_.SetText(kIniPathBox, path);
        ParameterSet controls = controls_;
        if (LoadParameters(events_, panel_, path, controls, *parameterCodePage_).Ok()) ShowParameterSet(controls);
    });
}

void DialogPresenter::OnSaveParameters() {
    RunOperation([this] {
        const std::string path = view_.ChoosePath({PathRequest::Mode::Save, kParameterFileFilter, "ini", "my"});
        if (path.empty()) return;
        view_.SetText(kIniPathBox, path);
        SaveParameters(events_, path, controls_, *parameterCodePage_);
    });
}

void DialogPresenter::OnWriteParameters() {
    RunOperation([this] {
        const ParameterSet controls = controls_;
        view_.RunToEnd([&] { WriteParameters(*session_, panel_, controls); });
    });
}

void DialogPresenter::OnWriteI2C() {
    RunOperation([this] {
        const RegisterTexts texts = registerTexts_;
        view_.RunToEnd([&] { WriteI2C(*session_, texts); });
    });
}

void DialogPresenter::OnReset() {
    RunOperation([this] { view_.RunToEnd([this] { Reset(*session_); }); });
}

void DialogPresenter::OnDeviceSelection() {
    RunOperation([this] {
        // Selected stored the index just before dispatching here. The selection must change first,
        // as the status check compares against the newly selected unit.
        SelectDeviceByUser(*session_, userSelection_);
        ForgetStatusOfOtherUnits();
    });
}

void DialogPresenter::OnScanDevice() {
    RunOperation([this] {
        ScanReport report;
        view_.RunToEnd([&] { report = ScanDevice(*session_, diagnosticLine_); });
        // Must come before the hint: both write the status line, and the other way round the hint
        // could be wiped at once.
        ForgetStatusOfOtherUnits();
        ShowScanHint(report);
    });
}

void DialogPresenter::OnErase() {
    RunOperation([this] { view_.RunToEnd([this] { Erase(*session_); }); });
}

void DialogPresenter::OnInitialize() {
    RunOperation([this] {
        // Beside the operation log, as the scan's hint is.
        InitializeReport report;
        // Works on the USB backend without the session, so the device list stays as it was until
        // the next scan.
        view_.RunToEnd([&] { report = Initialize(events_, usb_, bootImagePath_); });
        const std::string hint = InitializeHint(report);
        if (!hint.empty()) view_.SetText(kStatusLine, hint);
    });
}

void DialogPresenter::OnVolumeDownload() {
    RunOperation([this] {
        const ParameterSet controls = controls_;
        view_.RunToEnd([&] { VolumeDownload(*session_, panel_, controls); });
        // The operation may leave another unit selected than the one whose status words are
        // showing.
        ForgetStatusOfOtherUnits();
    });
}

void DialogPresenter::OnReadStatus() {
    RunOperation([this] {
        // Only words this click actually read are shown, never older ones.
        view_.SetText(kStatusLine, {});
        StatusReading reading;
        view_.RunToEnd([&] { reading = ReadStatus(*session_); });
        // Without words the line stays blank, as it was cleared above, and statusUnit_ keeps its
        // earlier path.
        if (!reading.words) return;
        const std::string* unit = session_->devices.SelectedPath();
        // Remembers whose words these are, so that ForgetStatusOfOtherUnits can tell when the
        // selection has moved on.
        statusUnit_ = unit != nullptr ? *unit : std::string();
        view_.SetText(kStatusLine, "Status: word 0 = " + HexText(reading.words->word0, 8, HexLetters::Upper) +
                                       ", word 1 = " + HexText(reading.words->word1, 8, HexLetters::Upper));
    });
}

}  // namespace kestrane
