#include "station/core_steps.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "bootload/vendor_usb_device.h"
#include "firmware/download.h"
#include "firmware/firmware_file.h"
#include "firmware/firmware_set.h"
#include "params/parameter_file.h"
#include "protocol/flash_layout.h"
#include "unit_commands/unit_commands.h"
#include "station/sha256.h"

namespace kestrane::station {
namespace {

// Where a step's operation's events go: nobody reads its log or boxes (the
// outcome tells what failed); its progress is the live view's figure.
// An operation sets a fresh range for each phase (erase, then write, per
// file); given the whole of the ranges to come, the phases add up to one
// figure for the step that never goes back.
class StepSink final : public EventSink {
public:
    explicit StepSink(const StepProgress* progress = nullptr, std::int64_t wholeWork = 0)
        : progress_(progress), wholeWork_(wholeWork) {}

    void Notify(OperationEvent event) override {
        if (const auto* range = std::get_if<ProgressRange>(&event)) SetRange(*range);
        if (const auto* position = std::get_if<ProgressPosition>(&event)) SetPosition(position->position);
    }
    void Acknowledge(const FailureBox&) override {}

private:
    void SetRange(const ProgressRange& range) {
        workBefore_ += RangeSize();
        minimum_ = range.minimum;
        maximum_ = range.maximum;
    }
    void SetPosition(int position) {
        if (progress_ == nullptr || !progress_->percent || RangeSize() <= 0) return;
        const std::int64_t inRange = std::clamp<std::int64_t>(position - minimum_, 0, RangeSize());
        if (wholeWork_ > 0) {
            progress_->percent(
                static_cast<int>(std::min<std::int64_t>(100, (workBefore_ + inRange) * 100 / wholeWork_)));
        } else {
            progress_->percent(static_cast<int>(inRange * 100 / RangeSize()));
        }
    }
    std::int64_t RangeSize() const { return std::int64_t{maximum_} - minimum_; }

    const StepProgress* progress_;
    const std::int64_t wholeWork_;
    std::int64_t workBefore_ = 0;
    int minimum_ = 0;
    int maximum_ = 0;
};

// The progress positions a download of the set goes through: per file its
// erase blocks, then its data blocks and the end; 0 when unknown.
std::int64_t DownloadWork(const FirmwareFileBytes& img, const FirmwareFileBytes& bit) {
    std::int64_t work = 0;
    const std::array<std::pair<const FirmwareFileBytes*, SetFileLayout>, 2> targets{
        {{&img, kFirmwareSetLayout.img}, {&bit, kFirmwareSetLayout.bit}}};
    for (const auto& [file, layout] : targets) {
        const Result<FirmwareFilePlan> plan = PlanFirmwareFile(file->path, file->bytes.size(), layout.flashAddress);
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

// An exchange that failed because the device is no longer there.
bool DeviceGoneIn(const Outcome& outcome) {
    return std::any_of(outcome.Failures().begin(), outcome.Failures().end(),
                       [](const Outcome::Problem& problem) { return problem.error.code == ENODEV; });
}

StepOutcome::End FailedOrGone(const Outcome& outcome) {
    return DeviceGoneIn(outcome) ? StepOutcome::End::Gone : StepOutcome::End::Failed;
}

StepOutcome Failed(const Outcome& outcome, std::string error) { return {FailedOrGone(outcome), std::move(error)}; }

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
      silent_(std::make_unique<StepSink>()),
      sessions_(std::make_unique<Session>(*hid_, *silent_, pacer, clock, settings)),
      inputs_(std::move(inputs)),
      parametersSha256_(Sha256Hex(inputs_.parameters)) {}

CoreUnitSteps::~CoreUnitSteps() = default;

void CoreUnitSteps::Abort() { aborted_ = true; }

std::unique_ptr<Session> CoreUnitSteps::SessionFor(EventSink& events, const AttachedDevice& unit) const {
    std::unique_ptr<Session> session = sessions_->ForUnit(events);
    session->devices.Add(unit.path);
    session->devices.Select(0);
    return session;
}

namespace {

std::optional<UsbPortPath> BootDevicePort(VendorUsbDevice& vendor, const std::string& slot) {
    const Result<std::vector<UsbPortPath>> present = vendor.VendorDevices();
    if (!present) return std::nullopt;
    const auto port =
        std::find_if(present->begin(), present->end(), [&](const UsbPortPath& p) { return p.Text() == slot; });
    if (port == present->end()) return std::nullopt;
    return *port;
}

StepOutcome BootFailure(std::string error) { return {StepOutcome::End::Failed, std::move(error)}; }

}  // namespace

StepOutcome CoreUnitSteps::BootIntoRam(const AttachedDevice& bootDevice, const StepProgress&) {
    if (aborted_) return BootFailure("stopped");
    if (!inputs_.bootImage) {
        return BootFailure(
            "refused: no boot image; name one with --boot-image, or put cyfxuvc.img in the current folder");
    }
    VendorUsbDevice vendor(usb_);
    const std::string gone = "the boot-mode device at port " + bootDevice.slot + " is gone";
    const std::optional<UsbPortPath> port = BootDevicePort(vendor, bootDevice.slot);
    if (!port) return {StepOutcome::End::Gone, gone};
    StepOutcome outcome = Boot(vendor, *port, bootDevice.slot);
    // A transfer that failed because the board was pulled out says only that it failed.
    if (outcome.end == StepOutcome::End::Failed && !aborted_ && !BootDevicePort(vendor, bootDevice.slot)) {
        outcome.end = StepOutcome::End::Gone;
    }
    return outcome;
}

StepOutcome CoreUnitSteps::Boot(VendorUsbDevice& vendor, const UsbPortPath& port, const std::string& slot) {
    if (!vendor.OpenVendorDevice(port))
        return BootFailure("the boot-mode device at port " + slot + " cannot be opened");
    // Held through the probe and the download, as Initialize holds it, so no
    // other program's memory writes come in between.
    const UnitLockAttempt lock = vendor.LockVendorDevice();
    if (lock.status == UnitLockAttempt::Status::InUse) {
        return {StepOutcome::End::Busy, InUseMessage("the boot-mode device at port " + slot, lock.holder)};
    }
    if (!vendor.ProbeBootLoader()) return BootFailure("the boot-mode device did not answer the boot loader probe");
    const BootResult result = vendor.WriteImageToRam(inputs_.bootImage->bytes, kBootLoaderRequest);
    if (result != BootResult::Success) {
        return BootFailure(aborted_
                               ? "stopped"
                               : "boot image " + inputs_.bootImage->path + ": result " +
                                     std::to_string(ResultNumber(result)) + ": " + std::string(BootResultText(result)));
    }
    return {StepOutcome::End::Ok, {}};
}

DownloadOutcome CoreUnitSteps::Download(const AttachedDevice& unit, const StepProgress& progress) {
    StepSink events(&progress, DownloadWork(inputs_.img, inputs_.bit));
    auto session = SessionFor(events, unit);
    DownloadOutcome outcome;
    // Held across the download, so that a unit another program has is told
    // apart from one that failed, and is tried again rather than recorded.
    const HeldUnit held(session->channel);
    if (!held.Hold()) {
        outcome.step.end = StepOutcome::End::Busy;
        outcome.step.error = held.Hold().Failure().message;
        return outcome;
    }
    const Outcome downloaded = DownloadFirmwareSet(*session, inputs_.img, inputs_.bit, inputs_.parameters);
    if (downloaded.Ok()) {
        outcome.step.end = StepOutcome::End::Ok;
        outcome.parametersSha256 = parametersSha256_;
    } else {
        outcome.step =
            Failed(downloaded, aborted_ ? "stopped" : ErrorText(downloaded, "Download Firmware did not complete"));
    }
    return outcome;
}

StepOutcome CoreUnitSteps::Reset(const AttachedDevice& unit) {
    StepSink events;
    auto session = SessionFor(events, unit);
    const Outcome reset = kestrane::Reset(*session);
    if (reset.Ok()) return {StepOutcome::End::Ok, {}};
    return Failed(reset, aborted_ ? "stopped" : ErrorText(reset, "Reset was not answered"));
}

StatusOutcome CoreUnitSteps::ReadStatus(const AttachedDevice& unit) {
    StepSink events;
    auto session = SessionFor(events, unit);
    StatusOutcome outcome;
    const StatusReading reading = kestrane::ReadStatus(*session);
    if (reading.outcome.Ok() && reading.words) {
        outcome.step.end = StepOutcome::End::Ok;
        outcome.word0 = reading.words->word0;
        outcome.word1 = reading.words->word1;
    } else {
        outcome.step =
            Failed(reading.outcome, aborted_ ? "stopped" : ErrorText(reading.outcome, "Read Status was not answered"));
    }
    return outcome;
}

}  // namespace kestrane::station
