/*
 * Keeps track of which port each simulated unit and boot device sits in, and carries out plugging,
 * pulling and listing. A pulled device keeps its place in the vectors and slot maps, so indexes
 * stay valid and presence is worked out from its state on each question. Methods whose names end
 * in Locked expect the caller to hold the world's mutex; the others take it themselves. Plug and
 * pull change the state under that mutex, release it and only then notify the listener, which may
 * come straight back for a new listing.
 */
#include <algorithm>

#include "sim/sim_world.h"

namespace kestrane::sim {
namespace {

constexpr const char* kBootLoaderProduct = "FX3 boot loader (simulated)";

// "1-2.3": bus 1, root port 2, hub port 3 (checked when the schedule was read).
UsbPortPath ParsePortPath(const std::string& slot) {
    UsbPortPath port;
    const auto dash = slot.find('-');
    port.bus = std::stoi(slot.substr(0, dash));
    // Reads one port number per pass. For "1-2.3" the first pass reads 2 and moves past the dot,
    // and the second finds no dot, so substr runs to the end and gives 3.
    for (std::size_t at = dash + 1; at < slot.size();) {
        const auto dot = slot.find('.', at);
        port.ports.push_back(static_cast<std::uint8_t>(std::stoi(slot.substr(at, dot - at))));
        at = dot == std::string::npos ? slot.size() : dot + 1;
    }
    return port;
}

}  // namespace

// The index must be one already in bootDevices_. A device is gone either because Pull listed it
// here or because its own Present() says so.
bool SimWorld::BootDevicePresentLocked(int index) const {
    const bool pulled =
        std::find(pulledBootDevices_.begin(), pulledBootDevices_.end(), index) != pulledBootDevices_.end();
    return !pulled && bootDevices_[static_cast<std::size_t>(index)]->Present();
}

// Boards pulled out leave room for others: a long run plugs in any number.
int SimWorld::AttachedCountLocked() const {
    int count = 0;
    for (const auto& [index, slot] : unitSlots_) {
        // Asks for Unplugged, not PresentAt: a unit that is re-enumerating will be back and still
        // counts towards the limit.
        if (!units_[static_cast<std::size_t>(index)]->Unplugged()) ++count;
    }
    for (const auto& [index, slot] : bootSlots_) {
        if (BootDevicePresentLocked(index)) ++count;
    }
    return count;
}

bool SimWorld::SlotTakenLocked(const std::string& slot) const {
    for (const auto& [index, taken] : unitSlots_) {
        // Several indexes may carry the same slot, since pulled units keep their entries, so the
        // search goes on past those no longer there. A re-enumerating unit still holds its port.
        if (taken == slot && !units_[static_cast<std::size_t>(index)]->Unplugged()) return true;
    }
    for (const auto& [index, taken] : bootSlots_) {
        if (taken == slot && BootDevicePresentLocked(index)) return true;
    }
    return false;
}

// True only for a device taken out through Pull. One that started its image or left through a
// fault gives false.
bool SimWorld::BootDevicePulled(int index) const {
    std::lock_guard lock(mutex_);
    return std::find(pulledBootDevices_.begin(), pulledBootDevices_.end(), index) != pulledBootDevices_.end();
}

std::vector<AttachedDevice> SimWorld::Attached() const {
    // One reading of the clock serves the whole listing, so all units are judged at the same
    // instant.
    const std::chrono::nanoseconds now = pacer_.Now();
    std::lock_guard lock(mutex_);
    std::vector<AttachedDevice> attached;
    for (const auto& [index, slot] : unitSlots_) {
        const SimUnit& unit = *units_[static_cast<std::size_t>(index)];
        // PresentAt locks the unit while the world's mutex is held. The order is world, then unit,
        // so code that holds a unit's lock must not call into the world.
        if (unit.PresentAt(now))
            attached.push_back({AttachedKind::Unit, slot, unit.Path(), unit.Serial(), unit.Product()});
    }
    for (const auto& [index, slot] : bootSlots_) {
        if (BootDevicePresentLocked(index)) {
            // A boot device has no path of its own here: the slot stands for it, and the serial is
            // empty.
            attached.push_back({AttachedKind::BootDevice, slot, slot, "", kBootLoaderProduct});
        }
    }
    return attached;
}

std::vector<std::chrono::nanoseconds> SimWorld::ListingChangeTimes() const {
    const std::chrono::nanoseconds now = pacer_.Now();
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::nanoseconds> times;
    for (const auto& unit : units_) {
        for (const std::optional<std::chrono::nanoseconds> change : {unit->DropsAt(), unit->ReturnsAt()}) {
            // ReturnsAt and DropsAt may still give moments that have passed; only those ahead can
            // change the listing again. A unit waiting to drop adds two times, its drop and its
            // return.
            if (change && *change > now) times.push_back(*change);
        }
    }
    return times;
}

std::optional<AttachedDevice> SimWorld::AwayAt(const std::string& slot) const {
    const std::chrono::nanoseconds now = pacer_.Now();
    std::lock_guard lock(mutex_);
    for (const auto& [index, taken] : unitSlots_) {
        const SimUnit& unit = *units_[static_cast<std::size_t>(index)];
        // Finds just the units Attached leaves out for now: still in the port, but off the bus.
        if (taken == slot && !unit.Unplugged() && !unit.PresentAt(now)) {
            return AttachedDevice{AttachedKind::Unit, slot, unit.Path(), unit.Serial(), unit.Product()};
        }
    }
    return std::nullopt;
}

Result<void> SimWorld::PlugUnit(std::string slot, std::string serial) {
    {
        std::lock_guard lock(mutex_);
        // The number is used up even if the plug is refused below. CheckPlugSchedule also counts
        // one number for each plug without a slot, so the two must change together.
        if (slot.empty()) slot = "3-" + std::to_string(nextFreePort_++);
        if (SlotTakenLocked(slot)) return Fail("port " + slot + " is taken");
        if (AttachedCountLocked() >= kMaxSimDevices) {
            return Fail("at most " + std::to_string(kMaxSimDevices) + " simulated units and boot-mode devices in all");
        }
        const int index = static_cast<int>(units_.size());
        // Unit 4 becomes SIM04 and unit 12 SIM12. Pulled units stay in units_, so a later unit
        // does not get an earlier one's index.
        if (serial.empty()) serial = "SIM" + std::string(index < 10 ? "0" : "") + std::to_string(index);
        units_.push_back(MakeUnit(index, "FX3 Capture Unit (simulated)", serial, std::string()));
        unitSlots_[index] = slot;
    }
    NotifyAttachedChanged();
    return {};
}

Result<void> SimWorld::PlugBootDevice(std::string slot) {
    {
        std::lock_guard lock(mutex_);
        // Draws on the same counter as PlugUnit, so units and boot devices plugged without a slot
        // do not get the same number.
        if (slot.empty()) slot = "3-" + std::to_string(nextFreePort_++);
        if (SlotTakenLocked(slot)) return Fail("port " + slot + " is taken");
        if (AttachedCountLocked() >= kMaxSimDevices) {
            return Fail("at most " + std::to_string(kMaxSimDevices) + " simulated units and boot-mode devices in all");
        }
        const int index = static_cast<int>(bootDevices_.size());
        SimWorld* self = this;
        // The index passed in must be the device's place in the vector, as lookups go by it. The
        // handler given last turns the device into a unit once its image starts.
        bootDevices_.push_back(std::make_unique<SimBootDevice>(
            index, ParsePortPath(slot), FaultsFor(index, true),
            options_.realisticTiming ? std::chrono::microseconds{100} : std::chrono::microseconds{0}, pacer_,
            [self](SimBootDevice& device) { self->JoinAsUnit(device); }));
        bootSlots_[index] = slot;
    }
    NotifyAttachedChanged();
    return {};
}

Result<void> SimWorld::Pull(const std::string& slot) {
    bool pulled = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [index, taken] : unitSlots_) {
            SimUnit& unit = *units_[static_cast<std::size_t>(index)];
            if (taken == slot && !unit.Unplugged()) {
                // Only marks the unit as unplugged; its slot entry stays, and the port counts as
                // free from then on.
                unit.Unplug();
                pulled = true;
            }
        }
        for (const auto& [index, taken] : bootSlots_) {
            if (taken == slot && BootDevicePresentLocked(index)) {
                // SimBootDevice has no call to unplug it, so the world records the pull itself.
                pulledBootDevices_.push_back(index);
                pulled = true;
            }
        }
    }
    if (!pulled) return Fail("nothing is plugged into port " + slot);
    NotifyAttachedChanged();
    return {};
}

void SimWorld::SetAttachedChanged(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    attachedChanged_ = std::move(listener);
}

void SimWorld::NotifyAttachedChanged() {
    // Copied under the lock and called without it: the hot-plug monitor's listener calls Attached,
    // which takes this mutex again.
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        listener = attachedChanged_;
    }
    if (listener) listener();
}

}  // namespace kestrane::sim
