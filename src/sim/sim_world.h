#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/pacer.h"
#include "base/result.h"
#include "ports/usb_backend.h"
#include "ports/hid_backend.h"
#include "ports/hotplug.h"
#include "sim/sim_boot_device.h"
#include "sim/sim_fault.h"
#include "sim/sim_unit.h"

namespace kestrane::sim {

// Units and boot-mode devices attached at once; paths are numbered with at
// least two digits.
inline constexpr int kMaxSimDevices = 100;

struct SimOptions {
    int hidUnits = 0;
    int bootDevices = 0;
    std::string stateDir;  // empty: nothing persists
    std::vector<Fault> faults;
    bool realisticTiming = false;
    // Each unit shows this many HID interfaces, each listed with a path of
    // its own (SimInterfacePath) as a composite device is; one unit behind
    // them all, locked as one.
    int hidInterfacesPerUnit = 1;
    // Units leave the bus after a reset, and a boot-mode device's unit
    // comes up, only after kSimReenumerationTime, as hardware does.
    bool reenumerate = false;
    // With reenumerate: a unit stays on the bus this long after answering a
    // reset before it drops off, as hardware's drop lags the answer.
    std::chrono::microseconds dropAfterReset{0};
    // Boards a schedule will plug in later: faults may name the units they make.
    int plugged = 0;
    // Each unit keeps a copy of every report it received, for tests to read
    // back; a front end that never reads them turns this off.
    bool keepReceivedReports = true;
};

// "sim:unit-07": sorts in unit order for every index below kMaxSimDevices.
std::string SimUnitPath(int index);
// The path of a unit's further HID interface: "sim:unit-07.if1"; interface
// 0 is the unit's own path.
std::string SimInterfacePath(const std::string& unitPath, int interfaceNumber);
// Boot-mode device i sits in port i + 1 of bus 1's root hub.
UsbPortPath SimBootPort(int index);

class SimHidBackend;
class SimUsbBackend;

// The simulated hardware attached to one run of the tool. Backends and the
// streams and devices they open must not outlive it. Each unit and device
// has its own lock, so threads working on different units do not wait for
// each other; the pacer is called from those threads.
class SimWorld {
public:
    static Result<std::unique_ptr<SimWorld>> Create(const SimOptions& options, Pacer& pacer);
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    HidBackend& Hid();
    UsbBackend& Usb();

    // Boot-mode devices that ran their entry request join here, after the
    // units created at start.
    int HidUnitCount() const;
    SimUnit& HidUnit(int index);
    int BootDeviceCount() const;
    SimBootDevice& BootDevice(int index);

    // A boot-mode device's lock (see SimUnit::Lock; a boot-mode device has
    // no saved state).
    UnitLockAttempt LockBootDevice(int index);
    // The ports a production station watches. Unit i made at start sits in
    // port i + 1 of bus 2, boot-mode device i in port i + 1 of bus 1, and
    // the unit a boot-mode device becomes comes up in the port it was in.
    std::vector<AttachedDevice> Attached() const;
    // Plugs a new unit into `slot` (empty: the next free port of bus 3); a
    // serial of its own, or SIM<n> when empty. Fails when the port is taken
    // or the simulator is full.
    Result<void> PlugUnit(std::string slot, std::string serial);
    Result<void> PlugBootDevice(std::string slot);
    // Pulls out whatever is in `slot`: every later exchange with it fails.
    // Fails when nothing is plugged in there.
    Result<void> Pull(const std::string& slot);
    // Called (without the world's lock) after anything was plugged in,
    // pulled out or came up from boot mode.
    void SetAttachedChanged(std::function<void()> listener);
    // When the units leaving or off the bus change how they are listed: a
    // reset's drop still to come, and the return of one re-enumerating.
    std::vector<std::chrono::nanoseconds> ListingChangeTimes() const;
    // The unit off the bus in `slot`, as it will be listed when it is back.
    std::optional<AttachedDevice> AwayAt(const std::string& slot) const;
    // Whether boot-mode device `index` was pulled out: its transfers then fail.
    bool BootDevicePulled(int index) const;

    // Saves every unit; also done on destruction. Fails with every problem,
    // one a line: also a unit whose state could not be loaded when it
    // joined, and saves that failed during a command.
    Result<void> Save();

private:
    SimWorld(const SimOptions& options, Pacer& pacer);
    UnitTiming Timing() const;
    std::vector<Fault> FaultsFor(int unit, bool boot) const;
    std::unique_ptr<SimUnit> MakeUnit(int index, std::string product, std::string serial, std::string stateDir);
    void JoinAsUnit(SimBootDevice& device);
    void JoinAsUnitLocked(SimBootDevice& device);
    bool SlotTakenLocked(const std::string& slot) const;
    int AttachedCountLocked() const;
    bool BootDevicePresentLocked(int index) const;
    void NotifyAttachedChanged();
    // The backends the tool sees the world through (sim_backends.cpp).
    static std::unique_ptr<HidBackend> MakeHidBackend(SimWorld& world);
    static std::unique_ptr<UsbBackend> MakeUsbBackend(SimWorld& world);

    friend class SimHidBackend;
    friend class SimUsbBackend;

    const SimOptions options_;
    Pacer& pacer_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<SimUnit>> units_;
    std::vector<std::unique_ptr<SimBootDevice>> bootDevices_;
    std::vector<std::string> joinErrors_;
    std::set<int> lockedBootDevices_;
    std::map<int, std::string> unitSlots_;  // by unit index
    std::map<int, std::string> bootSlots_;  // by boot-mode device index
    std::vector<int> pulledBootDevices_;
    int nextFreePort_ = 1;
    std::function<void()> attachedChanged_;
    std::unique_ptr<HidBackend> hid_;
    std::unique_ptr<UsbBackend> usb_;
};

}  // namespace kestrane::sim
