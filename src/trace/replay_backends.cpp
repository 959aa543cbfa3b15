#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "protocol/command_report.h"
#include "trace/error_names.h"
#include "trace/trace_replay.h"
#include "trace/tracing_backends.h"

// The HID and USB backends a replay answers through: each call becomes the
// exchange it would have been in a trace, and the recording's answer to it
// becomes the call's result.
namespace kestrane {
namespace {

// Replayed units fail with Linux's numbers on every system, as simulated
// ones do, so a replay gives the same texts wherever it runs.
constexpr int kStopped = 71;  // EPROTO: what every call returns once the replay has stopped
constexpr int kFailedIo = 5;  // EIO: a failure the trace recorded without a number

// The recording's numbers may be another system's, so its text would not be
// this one's: the number is given as recorded.
Error RecordedFailure(int code, const std::string& what) {
    return Fail(code, what + ": error " + std::to_string(code) + " in the recording");
}

Error Stopped(const std::string& what) { return Fail(kStopped, what + ": the replay has stopped"); }

class ReplayHidStream final : public HidStream {
public:
    ReplayHidStream(TraceReplay& replay, std::string path) : replay_(replay), path_(std::move(path)) {}

    Result<void> Write(std::span<const std::uint8_t> report) override {
        TraceRecord sent;
        sent.op = TraceOp::HidWrite;
        sent.device = path_;
        sent.data.assign(report.begin(), report.end());
        const TraceReplay::Answer answer = replay_.Next(sent);
        if (!answer.record) return Stopped("report write");
        if (answer.record->error) return RecordedFailure(*answer.record->error, "report write");
        return {};
    }

    HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        TraceRecord sent;
        sent.op = TraceOp::HidRead;
        sent.device = path_;
        const TraceReplay::Answer answer = replay_.Next(sent);
        if (!answer.record) return HidReadResult{HidReadResult::Status::Failed, 0, kStopped};
        const TraceRecord& recorded = *answer.record;
        if (recorded.error && IsRecordedTimeOut(*recorded.error)) {
            replay_.ReplayPacer().Pause(std::chrono::duration_cast<std::chrono::microseconds>(timeout));
            return HidReadResult{HidReadResult::Status::TimedOut, 0, *recorded.error};
        }
        if (recorded.error) return HidReadResult{HidReadResult::Status::Failed, 0, *recorded.error};
        // The trace puts the report ID the platform strips back in front.
        const std::span<const std::uint8_t> report = WithoutReportId(recorded.data);
        const std::size_t length = std::min(report.size(), buffer.size());
        std::copy_n(report.begin(), length, buffer.begin());
        return HidReadResult{HidReadResult::Status::Data, length, 0};
    }

private:
    TraceReplay& replay_;
    const std::string path_;
};

// A replayed unit lives in this process alone, so its lock only keeps two
// operations of this process from working it at once.
class ReplayLocks {
public:
    UnitLockAttempt Take(const std::string& unit) {
        UnitLockAttempt attempt;
        const std::lock_guard guard(mutex_);
        if (!held_.insert(unit).second) {
            attempt.status = UnitLockAttempt::Status::InUse;
            return attempt;
        }
        attempt.status = UnitLockAttempt::Status::Locked;
        attempt.lock = std::make_unique<Held>(*this, unit);
        return attempt;
    }

private:
    class Held final : public UnitLock {
    public:
        Held(ReplayLocks& locks, std::string unit) : locks_(locks), unit_(std::move(unit)) {}
        ~Held() override {
            const std::lock_guard guard(locks_.mutex_);
            locks_.held_.erase(unit_);
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        ReplayLocks& locks_;
        const std::string unit_;
    };

    std::mutex mutex_;
    std::set<std::string> held_;
};

class ReplayHidBackend final : public HidBackend {
public:
    explicit ReplayHidBackend(TraceReplay& replay) : replay_(replay) {}

    HidEnumeration Enumerate() override { return HidEnumeration{replay_.Units(), 0}; }

    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) override {
        TraceRecord sent;
        sent.op = TraceOp::HidOpen;
        sent.device = path;
        sent.access = TraceAccessName(access);
        const TraceReplay::Answer answer = replay_.Next(sent);
        const std::string what = "cannot open " + path;
        if (!answer.record) return Stopped(what);
        if (!answer.record->ok) return RecordedFailure(answer.record->error.value_or(kFailedIo), what);
        return std::make_unique<ReplayHidStream>(replay_, path);
    }

    UnitLockAttempt LockUnit(const std::string& path) override { return locks_.Take(path); }

private:
    TraceReplay& replay_;
    ReplayLocks locks_;
};

class ReplayUsbDevice final : public UsbDevice {
public:
    ReplayUsbDevice(TraceReplay& replay, std::string name, ReplayLocks& locks)
        : replay_(replay), name_(std::move(name)), locks_(locks) {}

    UnitLockAttempt Lock() override { return locks_.Take(name_); }

    Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout) override {
        TraceRecord sent;
        sent.op = TraceOp::UsbControl;
        sent.device = name_;
        sent.setup = EncodeUsbSetup(setup);
        const bool toHost = IsToHost(setup);
        if (!toHost)
            sent.data.assign(data.begin(), data.begin() + std::min<std::ptrdiff_t>(setup.length, std::ssize(data)));
        const TraceReplay::Answer answer = replay_.Next(sent);
        if (!answer.record) return Stopped("control transfer");
        const TraceRecord& recorded = *answer.record;
        if (!recorded.ok) {
            if (recorded.error && IsRecordedTimeOut(*recorded.error)) {
                replay_.ReplayPacer().Pause(std::chrono::duration_cast<std::chrono::microseconds>(timeout));
            }
            return RecordedFailure(recorded.error.value_or(kFailedIo), "control transfer");
        }
        if (!toHost) return std::size_t{setup.length};
        const std::size_t length = std::min({recorded.data.size(), data.size(), std::size_t{setup.length}});
        std::copy_n(recorded.data.begin(), length, data.begin());
        return length;
    }

private:
    TraceReplay& replay_;
    const std::string name_;
    ReplayLocks& locks_;
};

class ReplayUsbBackend final : public UsbBackend {
public:
    explicit ReplayUsbBackend(TraceReplay& replay) : replay_(replay) {}

    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override { return replay_.BootDevicePorts(); }

    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override {
        TraceRecord sent;
        sent.op = TraceOp::UsbOpen;
        sent.device = replay_.RecordedBootDevice(port);
        sent.port = port.Text();
        const std::string what = "cannot open the boot-mode device in port " + port.Text();
        const TraceReplay::Answer answer = replay_.Next(sent);
        if (!answer.record) return Stopped(what);
        // Traces of older versions record no reason for a failed open.
        if (!answer.record->ok) return RecordedFailure(answer.record->error.value_or(kFailedIo), what);
        return std::make_unique<ReplayUsbDevice>(replay_, sent.device, locks_);
    }

private:
    TraceReplay& replay_;
    ReplayLocks locks_;
};

}  // namespace

std::unique_ptr<HidBackend> TraceReplay::MakeHidBackend(TraceReplay& replay) {
    return std::make_unique<ReplayHidBackend>(replay);
}

std::unique_ptr<UsbBackend> TraceReplay::MakeUsbBackend(TraceReplay& replay) {
    return std::make_unique<ReplayUsbBackend>(replay);
}

}  // namespace kestrane
