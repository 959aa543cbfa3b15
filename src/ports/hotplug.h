#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrane {

enum class AttachedKind {
    Unit,        // a unit with firmware: its HID interface
    BootDevice,  // a unit in boot mode: the FX3 boot loader
};

// A device at one USB port.
struct AttachedDevice {
    AttachedKind kind = AttachedKind::Unit;
    // The USB port path: bus, then the chain of ports ("1-2.3"). It stays the
    // same while boards are swapped, so it names a place on the line.
    std::string slot;
    // What the backend opens: a unit's HID path; a boot-mode device's slot.
    std::string path;
    std::string serial;  // a unit's serial string; boot-mode devices have none
    std::string product;
};

struct HotplugEvent {
    enum class Change { Arrived, Left };
    Change change = Change::Arrived;
    AttachedDevice device;  // for Left, what was at the slot
};

// Tells which units come and go, as the system reports it (no polling of
// the whole bus).
class HotplugMonitor {
public:
    virtual ~HotplugMonitor() = default;

    // Begins watching and lists what is attached now; every change after
    // that is queued, and `onEvents` is called (from any thread) when it is.
    // Fails when watching is not possible.
    virtual Result<std::vector<AttachedDevice>> Start(std::function<void()> onEvents) = 0;
    // The changes queued since the last call, in order.
    virtual std::vector<HotplugEvent> TakeEvents() = 0;
};

}  // namespace kestrane
