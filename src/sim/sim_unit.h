#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "ports/hid_backend.h"
#include "protocol/command_report.h"
#include "protocol/flash_layout.h"
#include "protocol/values.h"
#include "sim/sim_fault.h"
#include "sim/unit_state_file.h"

namespace kestrane::sim {

// How long a unit is off the bus after a reset, or after a boot-mode device
// started its image, before it is listed again: an FX3 re-enumerates.
inline constexpr std::chrono::milliseconds kSimReenumerationTime{1000};

struct UnitTiming {
    std::chrono::microseconds perReport{0};
    std::chrono::microseconds perBlockErase{0};
    // How long after its answer to a reset the unit still sits on the bus as
    // it was, before it drops off to re-enumerate: on hardware the drop lags
    // the answer by a few to tens of milliseconds.
    std::chrono::microseconds dropAfterReset{0};
};

struct UnitIdentity {
    int index = 0;
    std::string path;
    std::string product;  // defaults; a saved state overrides them
    std::string serial;
};

// One simulated capture unit with firmware: its flash, the command
// protocol's state, and the handles open on it. Every method is safe to call
// from any thread; the lock is the unit's own.
class SimUnit {
public:
    // `stateDir` empty: nothing is loaded or saved. `keepReceivedReports`
    // false: ReceivedReports() stays empty, so a long session holds no copy
    // of every report sent.
    SimUnit(UnitIdentity identity, std::string stateDir, std::vector<Fault> faults, UnitTiming timing, Pacer& pacer,
            bool keepReceivedReports = true);
    ~SimUnit();
    SimUnit(const SimUnit&) = delete;
    SimUnit& operator=(const SimUnit&) = delete;

    // Reads the saved state, if any; an error names the file.
    Result<void> Load();
    // Writes the record, and the flash when it changed since the last save.
    Result<void> Save();

    int Index() const { return identity_.index; }
    const std::string& Path() const { return identity_.path; }
    std::string Product() const;
    std::string Serial() const;
    HidDeviceInfo Info() const;

    // The whole flash, for reading while no command runs on this unit.
    std::span<const std::uint8_t> Flash() const;
    // A copy taken under the unit's lock; clipped at the end of the flash.
    std::vector<std::uint8_t> FlashRange(std::uint32_t address, std::size_t length) const;
    std::vector<std::string> Violations() const;
    int ResetCount() const;
    std::optional<std::uint8_t> I2cRegister(int chip, int reg) const;
    std::uint32_t ImageSize() const;  // 0 before any eftWriteImageHeader
    kestrane::StatusWords StatusWords() const;
    bool FlashSequenceOpen() const;
    std::uint32_t WritePointer() const;
    std::vector<std::vector<std::uint8_t>> ReceivedReports() const;
    void ClearReceivedReports();
    int OpenHandleCount() const;
    bool Unplugged() const;
    // The last failed save during a command (the unit cannot report it on the wire).
    std::string LastSaveError() const;

    // Makes the unit vanish at once, as an unplug fault does.
    void Unplug();

    // Takes the unit off the bus from `now` for kSimReenumerationTime, as a
    // reset does: handles opened before stay dead, and it is listed (and
    // opens) again only once that time has passed.
    void Reenumerate(std::chrono::nanoseconds now);
    // Listed and answering at `now`: neither pulled nor off the bus.
    bool PresentAt(std::chrono::nanoseconds now) const;
    // When a unit off the bus comes back; none when it is not off the bus.
    std::optional<std::chrono::nanoseconds> ReturnsAt() const;
    // When a unit that answered a reset drops off the bus; none when no drop is due.
    std::optional<std::chrono::nanoseconds> DropsAt() const;
    // From now on a reset takes the unit off the bus (see Reenumerate), at
    // once or, with a dropAfterReset, once that lag has passed; `listener`
    // is told, outside the unit's lock, each time it answers a reset.
    void LeaveBusOnReset(std::function<void()> listener);

    // Takes the unit for one program, as a real unit's lock does: with a
    // state folder, against every process that shares the folder (the unit
    // is then read again if another one saved it since); without one, against
    // the other operations of this process. Releasing it saves what changed.
    UnitLockAttempt Lock();

    // Backend side, used by the simulated HID backend.
    // The id of a new handle; fails once the unit is unplugged.
    Result<int> OpenHandle(HidAccess access);
    void CloseHandle(int handle);
    Result<void> WriteReport(int handle, std::span<const std::uint8_t> report);
    HidReadResult ReadReport(int handle, std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout);

private:
    friend class SimUnitLock;
    void Unlock();
    Result<void> ReloadIfSavedElsewhere();
    void StampFilesLocked();

    struct OpenHandleState {
        HidAccess access;
        std::deque<UnitInputReport> pending;
        int enumeration = 0;  // handles of an earlier enumeration are dead
    };
    bool AwayLocked(std::chrono::nanoseconds now) const;
    // A drop that came due takes the unit off the bus: the handles opened before are dead from then on.
    void SettleDropLocked(std::chrono::nanoseconds now);

    bool FaultDue(FaultKind kind, int count) const;
    UnitInputReport ExecuteLocked(std::span<const std::uint8_t> report, std::chrono::microseconds& latency);
    bool CheckFrameLocked(std::span<const std::uint8_t> report);
    bool CheckSequenceLocked(std::uint8_t argument, std::string_view name);
    void RunCommandLocked(std::uint8_t code, std::uint8_t subCode, std::span<const std::uint8_t> payload,
                          std::chrono::microseconds& latency);
    void ProgramFlashLocked(std::span<const std::uint8_t> data, std::string_view name);
    void AddViolationLocked(const std::string& what);
    // The flash bytes of [start, start + length), erasing on first use the blocks never touched.
    std::span<std::uint8_t> FlashLocked(std::size_t start, std::size_t length) const;
    kestrane::StatusWords StatusWordsLocked() const;
    Result<void> SaveLocked();
    void SaveAfterCommandLocked();

    const UnitIdentity identity_;
    const std::string stateDir_;
    const std::vector<Fault> faults_;
    const UnitTiming timing_;
    Pacer& pacer_;
    const bool keepReceivedReports_;

    mutable std::mutex mutex_;
    UnitRecord record_;
    UnitRecord savedRecord_;  // as last loaded or saved: an unchanged record is not written over another's
    FileStamp recordStamp_;
    FileStamp flashStamp_;
    bool locked_ = false;
    // Left as the system hands it out, and each 64 KiB block filled with
    // 0xFF on first use: a unit that is listed, or has a few blocks written,
    // costs no 16 MiB of memory and filling.
    const std::unique_ptr<std::uint8_t[]> flash_;
    mutable std::bitset<kSimFlashSize / kFlashBlockSize> blockInUse_;
    bool flashDirty_ = false;
    std::uint32_t flashAddress_ = 0;
    std::uint32_t writePointer_ = 0;
    bool sequenceOpen_ = false;
    std::uint8_t expectedSequence_ = kFirstSequenceNumber;
    std::uint32_t commandsSinceReset_ = 0;
    bool unplugged_ = false;
    std::optional<std::chrono::nanoseconds> awayUntil_;
    std::optional<std::chrono::nanoseconds> dropAt_;  // a reset was answered: the unit leaves then
    int enumeration_ = 0;
    bool leavingBus_ = false;  // a reset was executed: the unit leaves once it has answered
    std::function<void()> leftBus_;
    int writes_ = 0;
    int reads_ = 0;
    int nextHandle_ = 1;
    std::map<int, OpenHandleState> handles_;
    std::vector<std::vector<std::uint8_t>> received_;
    std::size_t reportNumber_ = 0;  // reports received since the last clear, kept or not
    std::string lastSaveError_;
};

}  // namespace kestrane::sim
