#include "station/core_steps.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "bootload/vendor_usb_device.h"
#include "firmware/download.h"
#include "firmware/firmware_file.h"
#include "firmware/firmware_set.h"
#include "params/parameter_file.h"
#include "params/register_commands.h"
#include "station/sha256.h"

namespace kestrane::station {
namespace {

// The person a step's operation talks to: nobody reads its log or boxes (the
// outcome tells what failed); its progress is the live view's figure.
// An operation sets a fresh range for each phase (erase, then write, per
// file); given the whole of the ranges to come, the phases add up to one
// figure for the step that never goes back.
class StepOperator final : public Operator {
public:
    explicit StepOperator(const StepProgress* progress = nullptr, std::int64_t wholeWork = 0)
        : progress_(progress), wholeWork_(wholeWork) {}

    void AppendLog(std::string_view) override {}
    void ClearLog() override {}
    void ShowError(std::string_view) override {}
    void SetProgressRange(int minimum, int maximum) override {
        workBefore_ += RangeSize();
        minimum_ = minimum;
        maximum_ = maximum;
    }
    void SetProgressPosition(int position) override {
        if (progress_ == nullptr || !progress_->percent || RangeSize() <= 0) return;
        const std::int64_t inRange = std::clamp<std::int64_t>(position - minimum_, 0, RangeSize());
        if (wholeWork_ > 0) {
            progress_->percent(
                static_cast<int>(std::min<std::int64_t>(100, (workBefore_ + inRange) * 100 / wholeWork_)));
        } else {
            progress_->percent(static_cast<int>(inRange * 100 / RangeSize()));
        }
    }
    void Repaint() override {}
    void ShowDeviceList(const std::vector<std::string>&, int) override {}

private:
    std::int64_t RangeSize() const { return std::int64_t{maximum_} - minimum_; }

    const StepProgress* progress_;
    const std::int64_t wholeWork_;
    std::int64_t workBefore_ = 0;
    int minimum_ = 0;
    int maximum_ = 0;
};

// The progress positions a download of the set goes through: per file its
// erase blocks, then its data blocks and the end; 0 when unknown.
std::int64_t DownloadWork(const FirmwareFileSet& files) {
    std::int64_t work = 0;
    const std::array<std::pair<const std::string*, std::uint32_t>, 2> targets{
        {{&files.imgPath, kImageFlashAddress}, {&files.bitPath, kBitFlashAddress}}};
    for (const auto& [path, address] : targets) {
        if (path->empty()) continue;
        const Result<OpenedFile> file = OpenRegularFile(*path);
        if (!file) continue;
        const Result<FirmwareFilePlan> plan = PlanFirmwareFile(*path, file->size, address);
        if (!plan) return 0;
        work += std::int64_t{plan->eraseBlocks} + plan->dataBlocks + 1;
    }
    return work;
}

// The record's error text: the first failure, else the first file skipped.
std::string ErrorText(const Outcome& outcome, std::string_view fallback) {
    if (!outcome.Failures().empty()) return outcome.Failures().front().error.message;
    if (!outcome.Skipped().empty()) return "skipped " + outcome.Skipped().front().error.message;
    return std::string(fallback);
}

class AbortableStream final : public HidStream {
public:
    AbortableStream(std::unique_ptr<HidStream> stream, const std::atomic<bool>& aborted)
        : stream_(std::move(stream)), aborted_(aborted) {}
    Result<void> Write(std::span<const std::uint8_t> report) override {
        if (aborted_) return SystemFailure(ECANCELED, "report write");
        return stream_->Write(report);
    }
    HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        if (aborted_) return HidReadResult{HidReadResult::Status::Failed, 0, ECANCELED};
        return stream_->Read(buffer, timeout);
    }

private:
    std::unique_ptr<HidStream> stream_;
    const std::atomic<bool>& aborted_;
};

}  // namespace

// Once aborted, every exchange fails at once, so an operation in progress
// runs to its end through its own failure path without reaching the unit.
class CoreUnitSteps::AbortableHid final : public HidBackend {
public:
    AbortableHid(HidBackend& hid, const std::atomic<bool>& aborted) : hid_(hid), aborted_(aborted) {}
    HidEnumeration Enumerate() override { return hid_.Enumerate(); }
    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) override {
        if (aborted_) return SystemFailure(ECANCELED, "cannot open " + path);
        Result<std::unique_ptr<HidStream>> opened = hid_.Open(path, access);
        if (!opened) return opened;
        return std::make_unique<AbortableStream>(std::move(*opened), aborted_);
    }
    UnitLockAttempt LockUnit(const std::string& path) override { return hid_.LockUnit(path); }

private:
    HidBackend& hid_;
    const std::atomic<bool>& aborted_;
};

CoreUnitSteps::CoreUnitSteps(HidBackend& hid, UsbBackend& usb, Pacer& pacer, Clock& clock, Settings settings,
                             StationInputs inputs)
    : hid_(std::make_unique<AbortableHid>(hid, aborted_)),
      usb_(usb),
      silent_(std::make_unique<StepOperator>()),
      sessions_(std::make_unique<Session>(*hid_, *silent_, pacer, clock, settings)),
      inputs_(std::move(inputs)) {}

CoreUnitSteps::~CoreUnitSteps() = default;

void CoreUnitSteps::Abort() { aborted_ = true; }

std::unique_ptr<Session> CoreUnitSteps::SessionFor(Operator& ui, const AttachedDevice& unit) const {
    std::unique_ptr<Session> session = sessions_->ForUnit(ui);
    session->devices.Add(unit.path);
    session->devices.Select(0);
    return session;
}

StepOutcome CoreUnitSteps::BootIntoRam(const AttachedDevice& bootDevice, const StepProgress&) {
    if (aborted_) return {false, false, "stopped"};
    if (inputs_.bootImage.empty()) {
        return {false, false, "no boot image: name one with --boot-image, or put cyfxuvc.img in the current folder"};
    }
    VendorUsbDevice vendor(usb_);
    const Result<std::vector<UsbPortPath>> present = vendor.VendorDevices();
    if (!present) return {false, false, present.Failure().message};
    const auto port = std::find_if(present->begin(), present->end(),
                                   [&](const UsbPortPath& p) { return p.Text() == bootDevice.slot; });
    if (port == present->end()) return {false, false, "the boot-mode device at port " + bootDevice.slot + " is gone"};
    if (!vendor.OpenVendorDevice(*port)) {
        return {false, false, "the boot-mode device at port " + bootDevice.slot + " cannot be opened"};
    }
    if (!vendor.ProbeBootLoader()) return {false, false, "the boot-mode device did not answer the boot loader probe"};
    const BootResult result = vendor.LoadBootImage(inputs_.bootImage, kMemoryTypeRam);
    if (result != BootResult::Success) {
        return {false, false,
                "boot image " + inputs_.bootImage + ": result " + std::to_string(ResultNumber(result)) + ": " +
                    std::string(BootResultText(result))};
    }
    return {true, false, {}};
}

DownloadOutcome CoreUnitSteps::Download(const AttachedDevice& unit, const StepProgress& progress) {
    ParameterSet controls;
    PanelState panel;
    LoadFirmware(panel, inputs_.firmwareFile, controls);
    StepOperator ui(&progress, DownloadWork(panel.firmware));
    auto session = SessionFor(ui, unit);
    Outcome downloaded;
    if (!inputs_.parametersFile.empty()) downloaded = LoadParameters(panel, inputs_.parametersFile, controls);
    DownloadOutcome outcome;
    // Held across the download, so that a unit another program has is told
    // apart from one that failed, and is tried again rather than recorded.
    const HeldUnit held(session->channel);
    if (held.InUse()) {
        outcome.step.busy = true;
        outcome.step.error = ErrorText(Concluded(*session, {}), "in use by another program");
        return outcome;
    }
    downloaded.Add(DownloadFirmware(*session, panel, controls));
    outcome.step.ok = downloaded.Ok();
    if (outcome.step.ok) {
        outcome.parametersSha256 = Sha256Hex(panel.parameterBlock);
    } else {
        outcome.step.error = aborted_ ? "stopped" : ErrorText(downloaded, "Download Firmware did not complete");
    }
    return outcome;
}

StepOutcome CoreUnitSteps::Reset(const AttachedDevice& unit) {
    StepOperator ui;
    auto session = SessionFor(ui, unit);
    const Outcome reset = kestrane::Reset(*session);
    if (reset.Ok()) return {true, false, {}};
    return {false, false, aborted_ ? "stopped" : ErrorText(reset, "Reset was not answered")};
}

StatusOutcome CoreUnitSteps::ReadStatus(const AttachedDevice& unit) {
    StepOperator ui;
    auto session = SessionFor(ui, unit);
    StatusOutcome outcome;
    const StatusReading reading = kestrane::ReadStatus(*session);
    if (reading.outcome.Ok() && reading.words) {
        outcome.step.ok = true;
        outcome.word0 = reading.words->word0;
        outcome.word1 = reading.words->word1;
    } else {
        outcome.step.error = aborted_ ? "stopped" : ErrorText(reading.outcome, "Read Status was not answered");
    }
    return outcome;
}

}  // namespace kestrane::station
