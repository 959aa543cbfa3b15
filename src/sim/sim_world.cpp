/*
 * Builds a set of simulated capture units and boot-mode devices from the options and owns them for
 * the life of the world. Create checks the limits, loads each unit's saved state and wires every
 * boot device to a callback that adds it to the unit list once its image starts. One mutex guards
 * the lists and the boot-device claims, while each unit has a lock of its own, so slow work such
 * as saving runs outside the world's mutex. Destroying the world saves all units a last time.
 */
#include "sim/sim_world.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

#include "base/file_path.h"
#include "platform/file_lock.h"

namespace kestrane::sim {
namespace {

// These apply only with realistic timing; otherwise reports, erases and memory requests take no
// simulated time.
constexpr std::chrono::microseconds kReportTime{300};
constexpr std::chrono::microseconds kBlockEraseTime{25000};
constexpr std::chrono::microseconds kMemoryRequestTime{100};

// A boot-mode device's lock: in this process, and through its lock file
// against the others that share the state folder.
class BootDeviceLock final : public UnitLock {
public:
    BootDeviceLock(std::function<void()> release, std::unique_ptr<UnitLock> fileLock)
        : release_(std::move(release)), fileLock_(std::move(fileLock)) {}
    // The release callback reaches into the world that issued the lock, so the lock must be
    // destroyed before that world.
    ~BootDeviceLock() override { release_(); }
    BootDeviceLock(const BootDeviceLock&) = delete;
    BootDeviceLock& operator=(const BootDeviceLock&) = delete;

private:
    std::function<void()> release_;
    std::unique_ptr<UnitLock> fileLock_;
};

UnitLockAttempt InUseHere() {
    UnitLockAttempt busy;
    busy.status = UnitLockAttempt::Status::InUse;
    busy.holder = platform::ThisProcess();
    return busy;
}

std::string DefaultProduct() { return "FX3 Capture Unit (simulated)"; }

// Two digits are a minimum, not a limit: 3 gives "03" and 120 gives "120".
std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

std::string SimUnitPath(int index) { return "sim:unit-" + TwoDigits(index); }

// Interface 0 keeps the unit's own path. Interface 2 of "sim:unit-03" becomes "sim:unit-03.if2".
std::string SimInterfacePath(const std::string& unitPath, int interfaceNumber) {
    return interfaceNumber == 0 ? unitPath : unitPath + ".if" + std::to_string(interfaceNumber);
}

// Matches the slot text Create assigns: device 0 gets 1 and port 1 here, and "1-1" there.
UsbPortPath SimBootPort(int index) { return UsbPortPath{1, {static_cast<std::uint8_t>(index + 1)}}; }

SimWorld::SimWorld(const SimOptions& options, Pacer& pacer)
    : options_(options), pacer_(pacer), hid_(MakeHidBackend(*this)), usb_(MakeUsbBackend(*this)) {}

// A destructor has no way to report a failed save, so a caller that needs the errors calls Save
// itself first.
SimWorld::~SimWorld() { static_cast<void>(Save()); }

Result<std::unique_ptr<SimWorld>> SimWorld::Create(const SimOptions& options, Pacer& pacer) {
    if (options.hidUnits < 0 || options.bootDevices < 0) {
        return Fail("the number of simulated units and boot-mode devices cannot be negative");
    }
    if (options.hidInterfacesPerUnit < 1 || options.hidInterfacesPerUnit > 4) {
        return Fail("a simulated unit has 1 to 4 HID interfaces (asked for " +
                    std::to_string(options.hidInterfacesPerUnit) + ")");
    }
    const int total = options.hidUnits + options.bootDevices;
    if (total > kMaxSimDevices) {
        return Fail("at most " + std::to_string(kMaxSimDevices) +
                    " simulated units and boot-mode devices in all (asked for " + std::to_string(total) + ")");
    }
    for (const Fault& fault : options.faults) {
        const bool boot = IsBootFault(fault.kind);
        // A boot-mode device that starts its image becomes a HID unit after the others.
        const int limit = (boot ? options.bootDevices : total) + std::max(options.plugged, 0);
        if (fault.unit >= limit) {
            return Fail("fault " + std::string(FaultKindName(fault.kind)) + " names " +
                        (boot ? "boot-mode device " : "unit ") + std::to_string(fault.unit) + ", but only " +
                        std::to_string(limit) + (boot ? " boot-mode devices" : " units") + " can exist");
        }
    }
    if (!options.stateDir.empty()) {
        std::error_code ec;
        // The error-code form does not throw on a file system error, and a folder that already
        // exists is not an error.
        std::filesystem::create_directories(FilePathFromUtf8(options.stateDir), ec);
        if (ec)
            return Fail(ec.value(),
                        "cannot create the simulator state folder '" + options.stateDir + "': " + ec.message());
    }

    std::unique_ptr<SimWorld> world(new SimWorld(options, pacer));
    for (int i = 0; i < options.hidUnits; ++i) {
        auto unit = world->MakeUnit(i, DefaultProduct(), "SIM" + TwoDigits(i), options.stateDir);
        if (const Result<void> loaded = unit->Load(); !loaded) {
            // Nothing may be saved over a state file that could not be read.
            world->units_.clear();
            return loaded.Failure();
        }
        // A unit enters the list only after its state has loaded, because the list is what Save
        // walks.
        world->units_.push_back(std::move(unit));
        world->unitSlots_[i] = "2-" + std::to_string(i + 1);
    }
    for (int i = 0; i < options.bootDevices; ++i) {
        // The callback holds a plain pointer to the world. It stays valid when the owning pointer
        // is moved to the caller, since the world itself does not move, and the world owns the
        // device that holds the callback.
        SimWorld* self = world.get();
        world->bootDevices_.push_back(
            std::make_unique<SimBootDevice>(i, SimBootPort(i), world->FaultsFor(i, true),
                                            options.realisticTiming ? kMemoryRequestTime : std::chrono::microseconds{0},
                                            pacer, [self](SimBootDevice& device) { self->JoinAsUnit(device); }));
        world->bootSlots_[i] = "1-" + std::to_string(i + 1);
    }
    return world;
}

UnitTiming SimWorld::Timing() const {
    // The lag after a reset is an option of its own and applies with or without realistic timing.
    if (!options_.realisticTiming) return UnitTiming{{}, {}, options_.dropAfterReset};
    return UnitTiming{kReportTime, kBlockEraseTime, options_.dropAfterReset};
}

std::vector<Fault> SimWorld::FaultsFor(int unit, bool boot) const {
    std::vector<Fault> faults;
    for (const Fault& fault : options_.faults) {
        // Units and boot devices are both numbered from 0, so the number alone is ambiguous. The
        // kind of fault decides which of the two is meant.
        if (fault.unit == unit && IsBootFault(fault.kind) == boot) faults.push_back(fault);
    }
    return faults;
}

std::unique_ptr<SimUnit> SimWorld::MakeUnit(int index, std::string product, std::string serial, std::string stateDir) {
    auto unit = std::make_unique<SimUnit>(
        UnitIdentity{index, SimUnitPath(index), std::move(product), std::move(serial)}, std::move(stateDir),
        FaultsFor(index, false), Timing(), pacer_, options_.keepReceivedReports);
    // Without this call a reset leaves the unit on the bus.
    if (options_.reenumerate) unit->LeaveBusOnReset([this] { NotifyAttachedChanged(); });
    return unit;
}

void SimWorld::JoinAsUnit(SimBootDevice& device) {
    JoinAsUnitLocked(device);
    // Sent after the mutex is released, so a listener may call back into the world, for instance
    // to count the units, without deadlocking.
    NotifyAttachedChanged();
}

// Takes the mutex itself, so it must not be called with it held.
void SimWorld::JoinAsUnitLocked(SimBootDevice& device) {
    // Read before waiting for the mutex and loading the state, so neither lengthens the time the
    // unit stays off the bus.
    const std::chrono::nanoseconds now = pacer_.Now();
    std::lock_guard lock(mutex_);
    // The next free index, taken under the mutex so that two devices starting together cannot get
    // the same one. The serial number instead follows the boot device: device 0 joining two
    // existing units becomes unit 2 with serial SIMBOOT00.
    const int index = static_cast<int>(units_.size());
    const std::string product = DefaultProduct() + " booted from RAM";
    const std::string serial = "SIMBOOT" + TwoDigits(device.Index());
    auto unit = MakeUnit(index, product, serial, options_.stateDir);
    if (const Result<void> loaded = unit->Load(); !loaded) {
        // The join goes ahead regardless; the message is kept and comes out as an error of Save.
        joinErrors_.push_back(loaded.Failure().message);
        // Keep the unreadable file as it is: this unit runs without persistence.
        unit = MakeUnit(index, product, serial, std::string());
    }
    // The started image comes up as a unit once it has enumerated.
    if (options_.reenumerate) unit->Reenumerate(now);
    units_.push_back(std::move(unit));
    // The unit appears in the slot its boot device had, as the same hardware on the same port
    // would.
    unitSlots_[index] = bootSlots_[device.Index()];
}

// Claims the device within this process first, then, with a state folder, through a lock file.
// Both claims must succeed.
UnitLockAttempt SimWorld::LockBootDevice(int index) {
    {
        std::lock_guard lock(mutex_);
        if (!lockedBootDevices_.insert(index).second) return InUseHere();
    }
    auto release = [this, index] {
        std::lock_guard lock(mutex_);
        lockedBootDevices_.erase(index);
    };
    std::unique_ptr<UnitLock> fileLock;
    if (!options_.stateDir.empty()) {
        const std::string path =
            Utf8FromFilePath(FilePathFromUtf8(options_.stateDir) / ("boot-" + std::to_string(index) + ".lock"));
        UnitLockAttempt file = platform::LockFile(path, platform::LockTarget::CreateIfMissing);
        if (file.status != UnitLockAttempt::Status::Locked) {
            // Without giving the claim back, the device would count as in use here although nobody
            // holds a lock on it. The file's own result is returned so the caller sees its status.
            release();
            return file;
        }
        fileLock = std::move(file.lock);
    }
    UnitLockAttempt attempt;
    attempt.status = UnitLockAttempt::Status::Locked;
    attempt.lock = std::make_unique<BootDeviceLock>(release, std::move(fileLock));
    return attempt;
}

HidBackend& SimWorld::Hid() { return *hid_; }
UsbBackend& SimWorld::Usb() { return *usb_; }

int SimWorld::HidUnitCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(units_.size());
}

SimUnit& SimWorld::HidUnit(int index) {
    std::lock_guard lock(mutex_);
    // The reference outlives the mutex because the list holds pointers, and its growth moves those
    // and not the units. A bad index, negative ones included, throws std::out_of_range.
    return *units_.at(static_cast<std::size_t>(index));
}

int SimWorld::BootDeviceCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(bootDevices_.size());
}

SimBootDevice& SimWorld::BootDevice(int index) {
    std::lock_guard lock(mutex_);
    return *bootDevices_.at(static_cast<std::size_t>(index));
}

// The pointers are copied under the mutex and the units saved without it, so other threads can use
// the world meanwhile. One failing unit does not stop the rest: messages are joined by line
// breaks. Join errors are not cleared, so each later call reports them again.
Result<void> SimWorld::Save() {
    std::vector<SimUnit*> units;
    std::string errors;
    {
        std::lock_guard lock(mutex_);
        for (auto& unit : units_) units.push_back(unit.get());
        for (const auto& error : joinErrors_) errors += (errors.empty() ? "" : "\n") + error;
    }
    for (SimUnit* unit : units) {
        const Result<void> saved = unit->Save();
        if (!saved) errors += (errors.empty() ? "" : "\n") + saved.Failure().message;
    }
    if (!errors.empty()) return Fail(errors);
    return {};
}

}  // namespace kestrane::sim
