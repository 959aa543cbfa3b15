// The simulated unit's state in its state folder: loaded, locked against
// other programs that share the folder, and saved after each change.
#include "sim/sim_unit.h"

#include <algorithm>
#include <utility>

#include "platform/file_lock.h"

namespace kestrane::sim {

// Both files are read before anything is replaced, so a failure in either leaves the record and
// flash in memory as they were.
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
        // The copy goes straight into flash_ and not through FlashLocked, so every block is marked
        // as in use here.
        blockInUse_.set();
    }
    flashDirty_ = false;
    // With the two records equal and the flash not dirty, the next save has no change to write.
    savedRecord_ = record_;
    StampFilesLocked();
    return {};
}

// The stamps remember how the files looked when this unit last read or saved them.
// ReloadIfSavedElsewhere takes a difference as another program's save.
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
    // Called after the scope above has released mutex_, because Load takes it again.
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
    // Members are destroyed after the destructor's body, so Unlock has saved by the time this file
    // lock is released.
    std::unique_ptr<UnitLock> fileLock_;
};

// Locks in two steps: the locked_ flag keeps out other users in this process, then the lock file
// keeps out other programs. The state is compared with the files only once the file lock is held.
UnitLockAttempt SimUnit::Lock() {
    {
        std::lock_guard lock(mutex_);
        if (locked_) {
            UnitLockAttempt busy;
            busy.status = UnitLockAttempt::Status::InUse;
            busy.holder = platform::ThisProcess();
            return busy;
        }
        // Claimed before the file work, which runs without mutex_, so a second caller gets InUse
        // meanwhile.
        locked_ = true;
    }
    std::unique_ptr<UnitLock> fileLock;
    if (!stateDir_.empty()) {
        UnitLockAttempt file =
            platform::LockFile(UnitFilesIn(stateDir_, identity_.index).lockPath, platform::LockTarget::CreateIfMissing);
        if (file.status != UnitLockAttempt::Status::Locked) {
            std::lock_guard lock(mutex_);
            // The claim is undone, otherwise the unit would stay locked here with nobody holding
            // the lock.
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

// Writes the flash first, then the record. flashDirty_ and savedRecord_ change only after a
// successful write, so a failed part is tried again at the next save.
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
    // Fresh stamps keep ReloadIfSavedElsewhere from taking this save for another program's.
    StampFilesLocked();
    lastSaveError_.clear();
    return {};
}

// A command has no result to carry a save failure, so the message is kept until a later save
// succeeds.
void SimUnit::SaveAfterCommandLocked() {
    if (const Result<void> saved = SaveLocked(); !saved) lastSaveError_ = saved.Failure().message;
}

}  // namespace kestrane::sim
