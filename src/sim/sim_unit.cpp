// The simulated unit as a device: its identity, flash, handles and presence
// on the bus. Its command handling and its saved state have files of their own.
#include "sim/sim_unit.h"
#include "sim/sim_errors.h"

#include <algorithm>
#include <utility>

#include "protocol/usb_ids.h"

namespace kestrane::sim {

// The flash is allocated without being filled. FlashLocked erases a block when it is first
// touched, so the bytes must be reached through it and not through flash_ directly.
SimUnit::SimUnit(UnitIdentity identity, std::string stateDir, std::vector<Fault> faults, UnitTiming timing,
                 Pacer& pacer, bool keepReceivedReports)
    : identity_(std::move(identity)),
      stateDir_(std::move(stateDir)),
      faults_(std::move(faults)),
      timing_(timing),
      pacer_(pacer),
      keepReceivedReports_(keepReceivedReports),
      flash_(new std::uint8_t[kSimFlashSize]) {
    // Product(), Serial() and Info() answer from the record; identity_ goes on supplying the path.
    record_.product = identity_.product;
    record_.serial = identity_.serial;
}

SimUnit::~SimUnit() = default;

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

// Touches all blocks, so the whole flash is filled where it was not yet in use. The span looks
// into live memory and later changes show through it; FlashRange gives a copy made under the lock.
std::span<const std::uint8_t> SimUnit::Flash() const {
    std::lock_guard lock(mutex_);
    return FlashLocked(0, kSimFlashSize);
}

// The range must lie within the flash, as it is not checked here. Callers hold mutex_, which also
// guards the record of blocks in use.
std::span<std::uint8_t> SimUnit::FlashLocked(std::size_t start, std::size_t length) const {
    const std::span<std::uint8_t> bytes(flash_.get() + start, length);
    // With a start and length of 0, the last-byte sum below would wrap round to a huge number.
    if (length == 0) return bytes;
    // Runs from the block of the first byte to that of the last. Two bytes starting at
    // kFlashBlockSize - 1 touch blocks 0 and 1.
    for (std::size_t block = start / kFlashBlockSize; block <= (start + length - 1) / kFlashBlockSize; ++block) {
        // A block is filled with 0xFF once only; filling it again would wipe what has been written
        // to it.
        if (blockInUse_[block]) continue;
        std::fill_n(flash_.get() + block * kFlashBlockSize, kFlashBlockSize, 0xFF);
        blockInUse_.set(block);
    }
    return bytes;
}

std::vector<std::uint8_t> SimUnit::FlashRange(std::uint32_t address, std::size_t length) const {
    std::lock_guard lock(mutex_);
    if (address >= kSimFlashSize) return {};
    // A range that runs over the end is cut short: 16 bytes asked for at kSimFlashSize - 4 give 4.
    // One that starts at or past the end gives none.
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

// Nullopt means that no value is recorded for that chip or register, which is different from a
// recorded 0.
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
    // The violation bit stays set for as long as the record holds a violation; closing the flash
    // sequence clears only the other bit.
    words.word1 =
        (sequenceOpen_ ? kStatusFlashSequenceOpen : 0u) | (record_.violations.empty() ? 0u : kStatusViolationSeen);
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
    // The report number starts again, but writes_ and reads_ do not, so injected faults keep their
    // place in the count.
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
    // Open handles stay in the table, but reads and writes on them now fail with kErrorNoDevice,
    // even where answers are still waiting.
    unplugged_ = true;
}

void SimUnit::Reenumerate(std::chrono::nanoseconds now) {
    std::lock_guard lock(mutex_);
    awayUntil_ = now + kSimReenumerationTime;
    // Handles remember the enumeration they were opened in, so the new number makes the earlier
    // ones stale even after the unit is back.
    ++enumeration_;
}

// Works out a due drop without settling it, so const callers get the right answer too. The unit is
// away from the drop itself up to, but not including, the moment of return.
bool SimUnit::AwayLocked(std::chrono::nanoseconds now) const {
    if (dropAt_ && now >= *dropAt_) return now < *dropAt_ + kSimReenumerationTime;
    return awayUntil_ && now < *awayUntil_;
}

// Turns a drop that has come due into a plain absence with a new enumeration. It must run before
// enumeration_ is compared or given to a handle; otherwise a handle opened after the return would
// carry the old number and go stale at the next call.
void SimUnit::SettleDropLocked(std::chrono::nanoseconds now) {
    if (!dropAt_ || now < *dropAt_) return;
    // Counted from the drop and not from now, so noticing it late does not make the absence
    // longer.
    awayUntil_ = *dropAt_ + kSimReenumerationTime;
    ++enumeration_;
    dropAt_.reset();
}

bool SimUnit::PresentAt(std::chrono::nanoseconds now) const {
    std::lock_guard lock(mutex_);
    return !unplugged_ && !AwayLocked(now);
}

std::optional<std::chrono::nanoseconds> SimUnit::ReturnsAt() const {
    std::lock_guard lock(mutex_);
    if (unplugged_) return std::nullopt;
    // A drop still recorded decides the return, even before it has happened. Otherwise awayUntil_
    // is given as it stands, which may be in the past.
    if (dropAt_) return *dropAt_ + kSimReenumerationTime;
    return awayUntil_;
}

std::optional<std::chrono::nanoseconds> SimUnit::DropsAt() const {
    std::lock_guard lock(mutex_);
    if (unplugged_) return std::nullopt;
    // May already be past, as the drop stays recorded until an open, write or read settles it.
    return dropAt_;
}

// Without a listener the unit stays on the bus after a reset, since WriteReport takes it off only
// when one is set.
void SimUnit::LeaveBusOnReset(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    leftBus_ = std::move(listener);
}

bool SimUnit::FaultDue(FaultKind kind, int count) const {
    // The count must match exactly, so a fault with n = 3 hits the third operation and no other.
    // The fault's unit is not looked at: faults_ must hold this unit's faults only.
    return std::any_of(faults_.begin(), faults_.end(),
                       [&](const Fault& fault) { return fault.kind == kind && fault.n == count; });
}

Result<int> SimUnit::OpenHandle(HidAccess access) {
    const std::chrono::nanoseconds now = pacer_.Now();
    std::lock_guard lock(mutex_);
    SettleDropLocked(now);
    if (unplugged_ || AwayLocked(now)) return SimFailure(kErrorNoDevice, "cannot open " + Path());
    const int id = nextHandle_++;
    // Starts with no pending answers, so a reader sees only what is answered after it opened.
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
        SettleDropLocked(now);
        if (unplugged_) return SimFailure(kErrorNoDevice, "report write");
        auto it = handles_.find(handle);
        if (it == handles_.end() || it->second.access == HidAccess::Read) {
            return SimFailure(kErrorBadHandle, "report write");
        }
        if (AwayLocked(now) || it->second.enumeration != enumeration_) {
            return SimFailure(kErrorNoDevice, "report write");
        }
        // Writes refused above are not counted, so a fault's n refers to writes that got through
        // to the unit. One that fails by a fault below does use up its number, but is neither
        // logged nor carried out.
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
        // The answer to a reset went out; then the unit drops off the bus,
        // at once or after the lag it was given. A reset answered while a
        // drop is due changes nothing: the unit is on its way out.
        if (std::exchange(leavingBus_, false) && leftBus_ && !dropAt_) {
            if (timing_.dropAfterReset.count() > 0) {
                // With a lag the unit stays reachable until the drop; without one, the branch
                // below takes it off at once and makes open handles stale.
                dropAt_ = now + timing_.dropAfterReset;
            } else {
                awayUntil_ = now + kSimReenumerationTime;
                ++enumeration_;
            }
            // Set for a delayed drop as well, so the listener can learn of the coming change
            // before it happens.
            leftBus = leftBus_;
        }
    }
    // Both calls come after the lock is released: the listener may ask this unit for its times,
    // and other threads can collect the answer during the pause.
    if (leftBus) leftBus();
    if (latency.count() > 0) pacer_.Pause(latency);
    return {};
}

HidReadResult SimUnit::ReadReport(int handle, std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
    HidReadResult result;
    const std::chrono::nanoseconds now = pacer_.Now();
    {
        std::lock_guard lock(mutex_);
        SettleDropLocked(now);
        if (unplugged_) return HidReadResult{HidReadResult::Status::Failed, 0, kErrorNoDevice};
        auto it = handles_.find(handle);
        if (it == handles_.end() || it->second.access == HidAccess::Write) {
            return HidReadResult{HidReadResult::Status::Failed, 0, kErrorBadHandle};
        }
        auto& pending = it->second.pending;
        // What was answered before the unit left the bus can still be read; nothing more comes.
        const bool gone = AwayLocked(now) || it->second.enumeration != enumeration_;
        // Answers still queued are handed out first; the error comes once they are used up.
        if (gone && pending.empty()) return HidReadResult{HidReadResult::Status::Failed, 0, kErrorNoDevice};
        // Reads that end in a timeout count too, so a fault's n goes by attempts and not by
        // answers received.
        const int count = ++reads_;
        if (FaultDue(FaultKind::EchoFail, count)) {
            // The answer that was waiting is lost with the failed read; the next read gets the one
            // after it.
            if (!pending.empty()) pending.pop_front();
            return HidReadResult{HidReadResult::Status::Failed, 0, kErrorIo};
        }
        // A lost echo is dropped and then treated as if nothing had come, so the caller waits out
        // its full timeout.
        const bool lost = FaultDue(FaultKind::EchoTimeout, count);
        if (lost && !pending.empty()) pending.pop_front();
        if (!lost && !pending.empty()) {
            // A buffer shorter than the report gets only its beginning, and the rest goes when the
            // report is popped.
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

}  // namespace kestrane::sim
