#include "sim/sim_unit.h"
#include "sim/sim_errors.h"

#include <algorithm>
#include <utility>
#include <cstdio>

#include "protocol/usb_ids.h"
#include "platform/file_lock.h"

namespace kestrane::sim {
namespace {

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string Hex6(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

SimUnit::SimUnit(UnitIdentity identity, std::string stateDir, std::vector<Fault> faults, UnitTiming timing,
                 Pacer& pacer, bool keepReceivedReports)
    : identity_(std::move(identity)),
      stateDir_(std::move(stateDir)),
      faults_(std::move(faults)),
      timing_(timing),
      pacer_(pacer),
      keepReceivedReports_(keepReceivedReports),
      flash_(new std::uint8_t[kSimFlashSize]) {
    record_.product = identity_.product;
    record_.serial = identity_.serial;
}

SimUnit::~SimUnit() = default;

Result<void> SimUnit::Load() {
    if (stateDir_.empty()) return {};
    const UnitFiles files = UnitFilesIn(stateDir_, identity_.index);
    std::lock_guard lock(mutex_);
    Result<UnitRecord> record = LoadUnitRecord(files.recordPath, record_);
    if (!record) return record.Failure();
    const Result<std::vector<std::uint8_t>> saved = LoadUnitFlash(files.flashPath);
    if (!saved) return saved.Failure();
    record_ = std::move(*record);
    if (!saved->empty()) {
        std::copy(saved->begin(), saved->end(), flash_.get());
        blockInUse_.set();
    }
    flashDirty_ = false;
    savedRecord_ = record_;
    StampFilesLocked();
    return {};
}

void SimUnit::StampFilesLocked() {
    const UnitFiles files = UnitFilesIn(stateDir_, identity_.index);
    recordStamp_ = StampOf(files.recordPath);
    flashStamp_ = StampOf(files.flashPath);
}

Result<void> SimUnit::ReloadIfSavedElsewhere() {
    const UnitFiles files = UnitFilesIn(stateDir_, identity_.index);
    {
        std::lock_guard lock(mutex_);
        if (StampOf(files.recordPath) == recordStamp_ && StampOf(files.flashPath) == flashStamp_) return {};
    }
    return Load();
}

class SimUnitLock final : public UnitLock {
public:
    SimUnitLock(SimUnit& unit, std::unique_ptr<UnitLock> fileLock) : unit_(unit), fileLock_(std::move(fileLock)) {}
    // Saved before the file lock goes, so the next program reads this one's work.
    ~SimUnitLock() override { unit_.Unlock(); }
    SimUnitLock(const SimUnitLock&) = delete;
    SimUnitLock& operator=(const SimUnitLock&) = delete;

private:
    SimUnit& unit_;
    std::unique_ptr<UnitLock> fileLock_;
};

UnitLockAttempt SimUnit::Lock() {
    {
        std::lock_guard lock(mutex_);
        if (locked_) {
            UnitLockAttempt busy;
            busy.status = UnitLockAttempt::Status::InUse;
            busy.holder = platform::ThisProcess();
            return busy;
        }
        locked_ = true;
    }
    std::unique_ptr<UnitLock> fileLock;
    if (!stateDir_.empty()) {
        UnitLockAttempt file =
            platform::LockFile(UnitFilesIn(stateDir_, identity_.index).lockPath, platform::LockTarget::CreateIfMissing);
        if (file.status != UnitLockAttempt::Status::Locked) {
            std::lock_guard lock(mutex_);
            locked_ = false;
            return file;
        }
        fileLock = std::move(file.lock);
        if (const Result<void> reloaded = ReloadIfSavedElsewhere(); !reloaded) {
            std::lock_guard lock(mutex_);
            lastSaveError_ = reloaded.Failure().message;
        }
    }
    UnitLockAttempt attempt;
    attempt.status = UnitLockAttempt::Status::Locked;
    attempt.lock = std::make_unique<SimUnitLock>(*this, std::move(fileLock));
    return attempt;
}

void SimUnit::Unlock() {
    std::lock_guard lock(mutex_);
    SaveAfterCommandLocked();
    locked_ = false;
}

Result<void> SimUnit::Save() {
    std::lock_guard lock(mutex_);
    return SaveLocked();
}

Result<void> SimUnit::SaveLocked() {
    if (stateDir_.empty()) return {};
    const UnitFiles files = UnitFilesIn(stateDir_, identity_.index);
    if (flashDirty_) {
        if (Result<void> saved = SaveUnitFlash(files.flashPath, FlashLocked(0, kSimFlashSize)); !saved) return saved;
        flashDirty_ = false;
    }
    // Written only when changed here (or never written): a program that only
    // looked at the unit leaves another's newer save alone.
    if (record_ != savedRecord_ || !StampOf(files.recordPath).exists) {
        if (Result<void> saved = SaveUnitRecord(files.recordPath, record_); !saved) return saved;
        savedRecord_ = record_;
    }
    StampFilesLocked();
    lastSaveError_.clear();
    return {};
}

void SimUnit::SaveAfterCommandLocked() {
    if (const Result<void> saved = SaveLocked(); !saved) lastSaveError_ = saved.Failure().message;
}

std::string SimUnit::Product() const {
    std::lock_guard lock(mutex_);
    return record_.product;
}

std::string SimUnit::Serial() const {
    std::lock_guard lock(mutex_);
    return record_.serial;
}

HidDeviceInfo SimUnit::Info() const {
    std::lock_guard lock(mutex_);
    return HidDeviceInfo{identity_.path, kUnitVendorId, kUnitProductIdA, record_.product, record_.serial};
}

std::span<const std::uint8_t> SimUnit::Flash() const {
    std::lock_guard lock(mutex_);
    return FlashLocked(0, kSimFlashSize);
}

std::span<std::uint8_t> SimUnit::FlashLocked(std::size_t start, std::size_t length) const {
    const std::span<std::uint8_t> bytes(flash_.get() + start, length);
    if (length == 0) return bytes;
    for (std::size_t block = start / kFlashBlockSize; block <= (start + length - 1) / kFlashBlockSize; ++block) {
        if (blockInUse_[block]) continue;
        std::fill_n(flash_.get() + block * kFlashBlockSize, kFlashBlockSize, 0xFF);
        blockInUse_.set(block);
    }
    return bytes;
}

std::vector<std::uint8_t> SimUnit::FlashRange(std::uint32_t address, std::size_t length) const {
    std::lock_guard lock(mutex_);
    if (address >= kSimFlashSize) return {};
    const std::size_t end = std::min(kSimFlashSize, std::size_t{address} + length);
    const std::span<const std::uint8_t> bytes = FlashLocked(address, end - address);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::string> SimUnit::Violations() const {
    std::lock_guard lock(mutex_);
    return record_.violations;
}

int SimUnit::ResetCount() const {
    std::lock_guard lock(mutex_);
    return record_.resets;
}

std::optional<std::uint8_t> SimUnit::I2cRegister(int chip, int reg) const {
    std::lock_guard lock(mutex_);
    auto chipIt = record_.i2c.find(chip);
    if (chipIt == record_.i2c.end()) return std::nullopt;
    auto regIt = chipIt->second.find(reg);
    if (regIt == chipIt->second.end()) return std::nullopt;
    return static_cast<std::uint8_t>(regIt->second);
}

std::uint32_t SimUnit::ImageSize() const {
    std::lock_guard lock(mutex_);
    return record_.imageSize;
}

kestrane::StatusWords SimUnit::StatusWords() const {
    std::lock_guard lock(mutex_);
    return StatusWordsLocked();
}

kestrane::StatusWords SimUnit::StatusWordsLocked() const {
    kestrane::StatusWords words;
    words.word0 = commandsSinceReset_;
    words.word1 = (sequenceOpen_ ? 1u : 0u) | (record_.violations.empty() ? 0u : 2u);
    return words;
}

bool SimUnit::FlashSequenceOpen() const {
    std::lock_guard lock(mutex_);
    return sequenceOpen_;
}

std::uint32_t SimUnit::WritePointer() const {
    std::lock_guard lock(mutex_);
    return writePointer_;
}

std::vector<std::vector<std::uint8_t>> SimUnit::ReceivedReports() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void SimUnit::ClearReceivedReports() {
    std::lock_guard lock(mutex_);
    received_.clear();
    reportNumber_ = 0;
}

int SimUnit::OpenHandleCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(handles_.size());
}

bool SimUnit::Unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}

std::string SimUnit::LastSaveError() const {
    std::lock_guard lock(mutex_);
    return lastSaveError_;
}

void SimUnit::Unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
}

void SimUnit::Reenumerate(std::chrono::nanoseconds now) {
    std::lock_guard lock(mutex_);
    awayUntil_ = now + kSimReenumerationTime;
    ++enumeration_;
}

bool SimUnit::AwayLocked(std::chrono::nanoseconds now) const { return awayUntil_ && now < *awayUntil_; }

bool SimUnit::PresentAt(std::chrono::nanoseconds now) const {
    std::lock_guard lock(mutex_);
    return !unplugged_ && !AwayLocked(now);
}

std::optional<std::chrono::nanoseconds> SimUnit::ReturnsAt() const {
    std::lock_guard lock(mutex_);
    if (unplugged_) return std::nullopt;
    return awayUntil_;
}

void SimUnit::LeaveBusOnReset(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    leftBus_ = std::move(listener);
}

bool SimUnit::FaultDue(FaultKind kind, int count) const {
    return std::any_of(faults_.begin(), faults_.end(),
                       [&](const Fault& fault) { return fault.kind == kind && fault.n == count; });
}

Result<int> SimUnit::OpenHandle(HidAccess access) {
    const std::chrono::nanoseconds now = pacer_.Now();
    std::lock_guard lock(mutex_);
    if (unplugged_ || AwayLocked(now)) return SimFailure(kErrorNoDevice, "cannot open " + Path());
    const int id = nextHandle_++;
    handles_.emplace(id, OpenHandleState{access, {}, enumeration_});
    return id;
}

void SimUnit::CloseHandle(int handle) {
    std::lock_guard lock(mutex_);
    handles_.erase(handle);
}

Result<void> SimUnit::WriteReport(int handle, std::span<const std::uint8_t> report) {
    std::chrono::microseconds latency{0};
    const std::chrono::nanoseconds now = pacer_.Now();
    std::function<void()> leftBus;
    {
        std::lock_guard lock(mutex_);
        if (unplugged_) return SimFailure(kErrorNoDevice, "report write");
        auto it = handles_.find(handle);
        if (it == handles_.end() || it->second.access == HidAccess::Read) {
            return SimFailure(kErrorBadHandle, "report write");
        }
        if (AwayLocked(now) || it->second.enumeration != enumeration_) {
            return SimFailure(kErrorNoDevice, "report write");
        }
        const int count = ++writes_;
        if (FaultDue(FaultKind::Unplug, count)) {
            unplugged_ = true;
            return SimFailure(kErrorNoDevice, "report write");
        }
        if (FaultDue(FaultKind::WriteFail, count)) return SimFailure(kErrorIo, "report write");

        ++reportNumber_;
        if (keepReceivedReports_) received_.emplace_back(report.begin(), report.end());
        const UnitInputReport answer = ExecuteLocked(report, latency);
        // Like hidraw: every reader open on the unit gets its own copy.
        for (auto& [id, state] : handles_) {
            if (state.access != HidAccess::Write) state.pending.push_back(answer);
        }
        // The answer to a reset went out; then the unit drops off the bus.
        if (std::exchange(leavingBus_, false) && leftBus_) {
            awayUntil_ = now + kSimReenumerationTime;
            ++enumeration_;
            leftBus = leftBus_;
        }
    }
    if (leftBus) leftBus();
    if (latency.count() > 0) pacer_.Pause(latency);
    return {};
}

HidReadResult SimUnit::ReadReport(int handle, std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
    HidReadResult result;
    const std::chrono::nanoseconds now = pacer_.Now();
    {
        std::lock_guard lock(mutex_);
        if (unplugged_) return HidReadResult{HidReadResult::Status::Failed, 0, kErrorNoDevice};
        auto it = handles_.find(handle);
        if (it == handles_.end() || it->second.access == HidAccess::Write) {
            return HidReadResult{HidReadResult::Status::Failed, 0, kErrorBadHandle};
        }
        auto& pending = it->second.pending;
        // What was answered before the unit left the bus can still be read; nothing more comes.
        const bool gone = AwayLocked(now) || it->second.enumeration != enumeration_;
        if (gone && pending.empty()) return HidReadResult{HidReadResult::Status::Failed, 0, kErrorNoDevice};
        const int count = ++reads_;
        if (FaultDue(FaultKind::EchoFail, count)) {
            if (!pending.empty()) pending.pop_front();
            return HidReadResult{HidReadResult::Status::Failed, 0, kErrorIo};
        }
        const bool lost = FaultDue(FaultKind::EchoTimeout, count);
        if (lost && !pending.empty()) pending.pop_front();
        if (!lost && !pending.empty()) {
            const std::size_t length = std::min(buffer.size(), kUnitInputReportSize);
            std::copy_n(pending.front().begin(), length, buffer.begin());
            pending.pop_front();
            return HidReadResult{HidReadResult::Status::Data, length, 0};
        }
        result = HidReadResult{HidReadResult::Status::TimedOut, 0, kErrorTimedOut};
    }
    // Nothing will arrive: the wait runs out in the world's time, outside the lock.
    pacer_.Pause(std::chrono::duration_cast<std::chrono::microseconds>(timeout));
    return result;
}

void SimUnit::AddViolationLocked(const std::string& what) {
    record_.violations.push_back("report " + std::to_string(reportNumber_) + ": " + what);
}

bool SimUnit::CheckFrameLocked(std::span<const std::uint8_t> report) {
    if (report.size() != kCommandReportSize) {
        AddViolationLocked("report of " + std::to_string(report.size()) + " bytes, expected " +
                           std::to_string(kCommandReportSize));
        return false;
    }
    const std::uint8_t reportId = DecodeHeader(report)->reportId;
    if (reportId != 0) {
        AddViolationLocked("report ID " + Hex2(reportId) + ", expected 0x00");
        return false;
    }
    return true;
}

// A wrong number is recorded and the count follows the host from there, so
// one lost report is one violation rather than one per later command.
bool SimUnit::CheckSequenceLocked(std::uint8_t argument, std::string_view name) {
    if (!sequenceOpen_) {
        AddViolationLocked(std::string(name) + " outside a flash sequence");
        return false;
    }
    if (argument != expectedSequence_) {
        AddViolationLocked(std::string(name) + " carries sequence number " + std::to_string(argument) + ", expected " +
                           std::to_string(expectedSequence_));
    }
    expectedSequence_ = static_cast<std::uint8_t>((argument + 1) % 16);
    return true;
}

UnitInputReport SimUnit::ExecuteLocked(std::span<const std::uint8_t> report, std::chrono::microseconds& latency) {
    latency += timing_.perReport;
    UnitInputReport answer = EchoInputReport(report);
    if (!CheckFrameLocked(report)) return answer;

    const CommandHeader header = *DecodeHeader(report);
    const std::uint8_t argument = header.argument;
    const std::uint8_t code = header.code;
    const std::uint8_t subCode = header.subCode;
    const std::uint8_t payloadLength = header.payloadLength;
    const CommandInfo* info = FindCommand(code);
    if (!info) {
        AddViolationLocked("unknown command code " + Hex2(code));
        return answer;
    }
    if (info->numbered) {
        if (!CheckSequenceLocked(argument, info->name)) return answer;
    } else if (argument != kUnnumbered) {
        AddViolationLocked(std::string(info->name) + " with argument byte " + Hex2(argument) + ", expected 0xF0");
    }

    const std::optional<std::uint8_t> expectedLength = ExpectedPayloadLength(*info, subCode);
    if (!expectedLength) {
        AddViolationLocked("eftWriteData with unknown sub-code " + std::to_string(subCode));
        return answer;
    }
    if (info->code != CommandCode::eftWriteData && subCode != 0) {
        AddViolationLocked(std::string(info->name) + " with sub-code " + std::to_string(subCode) + ", expected 0");
    }
    if (payloadLength != *expectedLength) {
        AddViolationLocked(std::string(info->name) + " with payload length " + std::to_string(payloadLength) +
                           ", expected " + std::to_string(*expectedLength));
    }

    ++commandsSinceReset_;
    RunCommandLocked(code, subCode, PayloadOf(report), latency);

    if (info->code == CommandCode::eftReadStatus) EncodeStatusWords(answer, StatusWordsLocked());
    return answer;
}

void SimUnit::RunCommandLocked(std::uint8_t code, std::uint8_t subCode, std::span<const std::uint8_t> payload,
                               std::chrono::microseconds& latency) {
    switch (static_cast<CommandCode>(code)) {
        case CommandCode::eftReadStatus: break;
        case CommandCode::eftFlashBegin:
            // A host that gave up mid-sequence starts afresh; that is not a fault of the unit's peer.
            sequenceOpen_ = true;
            expectedSequence_ = 1;
            break;
        case CommandCode::eftFlashEnd:
            sequenceOpen_ = false;
            SaveAfterCommandLocked();
            break;
        case CommandCode::eftEraseBlock: {
            const std::size_t start = std::size_t{DecodeEraseBlock(payload).block} * kFlashBlockSize;
            const std::span<std::uint8_t> block = FlashLocked(start, kFlashBlockSize);
            std::fill(block.begin(), block.end(), 0xFF);
            flashDirty_ = true;
            latency += timing_.perBlockErase;
            break;
        }
        case CommandCode::eftSetFlashAddress: {
            const std::uint32_t address = DecodeFlashAddress(payload);
            if (address >= kSimFlashSize) {
                AddViolationLocked("eftSetFlashAddress to " + Hex6(address) + ", beyond the 16 MiB flash");
                break;
            }
            flashAddress_ = address;
            writePointer_ = address;
            break;
        }
        case CommandCode::eftWriteData: {
            ProgramFlashLocked(payload.first(WriteDataLength(subCode)), "eftWriteData");
            break;
        }
        case CommandCode::eftWriteImageHeader: record_.imageSize = DecodeImageSize(payload); break;
        case CommandCode::eftWriteI2C: {
            const I2cWrite write = DecodeWriteI2C(payload);
            record_.i2c[write.chip][write.reg] = write.value;
            SaveAfterCommandLocked();
            break;
        }
        case CommandCode::eftReset:
            ++record_.resets;
            commandsSinceReset_ = 0;
            sequenceOpen_ = false;
            expectedSequence_ = 1;
            leavingBus_ = true;
            SaveAfterCommandLocked();
            break;
    }
}

// NOR flash: programming can only clear bits; a 1 over a 0 stays 0 and is a host error.
void SimUnit::ProgramFlashLocked(std::span<const std::uint8_t> data, std::string_view name) {
    const std::size_t room = kSimFlashSize - writePointer_;
    if (data.size() > room) {
        AddViolationLocked(std::string(name) + " of " + std::to_string(data.size()) + " bytes at " +
                           Hex6(writePointer_) + " runs past the end of the flash");
        data = data.first(room);
    }
    const std::span<std::uint8_t> flash = FlashLocked(writePointer_, data.size());
    std::optional<std::uint32_t> firstUnerased;
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint8_t& cell = flash[i];
        if ((data[i] & ~cell) != 0 && !firstUnerased) firstUnerased = static_cast<std::uint32_t>(writePointer_ + i);
        cell &= data[i];
    }
    if (firstUnerased) {
        AddViolationLocked(std::string(name) + " sets bits that are 0 (flash not erased) at " + Hex6(*firstUnerased));
    }
    flashDirty_ = flashDirty_ || !data.empty();
    writePointer_ += static_cast<std::uint32_t>(data.size());
}

}  // namespace kestrane::sim
