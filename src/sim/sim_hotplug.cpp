/*
 * Reads plug and unplug options into timed steps, checks a whole schedule before the run, and then
 * plays the steps while telling a listener what changed on the ports. Start takes the first
 * listing, registers with the world and puts the steps on the timeline. A due step reaches Apply,
 * which changes the world; the world's notification comes back into Compare, which sets the
 * present listing against the last one and queues the differences. TakeEvents hands the queue
 * over. Timeline callbacks go through a shared lifetime record, since they may come due after the
 * monitor is gone.
 */
#include "sim/sim_hotplug.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "sim/sim_world.h"

namespace kestrane::sim {
namespace {

// One day, 86,400,000 ms, is the latest time a step may have.
constexpr long long kMaxScheduleMs = 24LL * 3600 * 1000;

// The number must fill the whole text: "250" gives 250 ms, while "", "-1", "+5" and "250ms" give
// nullopt.
std::optional<std::chrono::milliseconds> ParseTime(std::string_view text) {
    long long value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > kMaxScheduleMs) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(value);
}

// A port path as the kernel writes it: bus, '-', then ports separated by '.'.
bool IsPortPath(std::string_view slot) {
    const auto dash = slot.find('-');
    // Refuses a slot with no dash, or with nothing before or after the first one.
    if (dash == 0 || dash == std::string_view::npos || dash + 1 >= slot.size()) return false;
    // A separator must follow a digit and the text must end in one. "1-2.3" passes; "1-2..3" fails
    // at the second dot, "1.2-3" at a dot before the dash, and "1-2-3" at its second dash.
    bool digitBefore = false;
    for (std::size_t i = 0; i < slot.size(); ++i) {
        const char c = slot[i];
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if ((c == '.' && i > dash) || i == dash) {
            if (!digitBefore) return false;
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

// Serial and product are left out, so a change in them alone is no event. A new path in the same
// slot counts as one device leaving and another arriving.
bool SameDevice(const AttachedDevice& a, const AttachedDevice& b) {
    return a.kind == b.kind && a.slot == b.slot && a.path == b.path;
}

}  // namespace

// Splits at the first colon, then at the first '@' after it. "500:unit=A1@1-2" gives 500 ms,
// serial "A1" and slot "1-2"; a serial may thus hold a colon but no '@'.
Result<PlugStep> ParsePlugStep(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return Fail("expected TIME_MS:KIND[@SLOT]");
    PlugStep step;
    const auto at = ParseTime(std::string_view(text).substr(0, colon));
    if (!at) return Fail("the time must be milliseconds from 0 to " + std::to_string(kMaxScheduleMs));
    step.at = *at;
    std::string kind = text.substr(colon + 1);
    if (const auto sign = kind.find('@'); sign != std::string::npos) {
        step.slot = kind.substr(sign + 1);
        kind.resize(sign);
        // An '@' with nothing after it is refused here, so it does not pass for a step that leaves
        // the port to the world.
        if (!IsPortPath(step.slot)) return Fail("the slot must be a port path such as 1-2.3");
    }
    if (kind == "boot") {
        step.kind = PlugStep::Kind::PlugBootDevice;
    } else if (kind == "unit" || kind.rfind("unit=", 0) == 0) {
        step.kind = PlugStep::Kind::PlugUnit;
        // "unit=" is five characters long, so a bare "unit=" leaves the serial empty, just as
        // "unit" does.
        if (kind.size() > 5) step.serial = kind.substr(5);
    } else {
        return Fail("the kind must be unit, unit=SERIAL or boot");
    }
    return step;
}

Result<PlugStep> ParseUnplugStep(const std::string& text) {
    const auto sign = text.find('@');
    if (sign == std::string::npos) return Fail("expected TIME_MS@SLOT");
    const auto at = ParseTime(std::string_view(text).substr(0, sign));
    if (!at) return Fail("the time must be milliseconds from 0 to " + std::to_string(kMaxScheduleMs));
    PlugStep step{*at, PlugStep::Kind::Pull, text.substr(sign + 1), {}};
    if (!IsPortPath(step.slot)) return Fail("the slot must be a port path such as 1-2.3");
    return step;
}

// Plays the steps through two sets of ports: those taken at the moment, and those that have held a
// board at some time.
Result<void> CheckPlugSchedule(const std::vector<PlugStep>& schedule, const std::vector<std::string>& taken) {
    std::vector<const PlugStep*> inOrder;
    for (const PlugStep& step : schedule) inOrder.push_back(&step);
    // The sort must be stable, because steps of one moment keep the order given: a pull and a plug
    // at the same port and time pass only with the pull first.
    std::stable_sort(inOrder.begin(), inOrder.end(), [](const auto* a, const auto* b) { return a->at < b->at; });
    std::set<std::string> now(taken.begin(), taken.end());
    std::set<std::string> ever = now;
    // Goes up with each plug that names no slot and is not lowered by a pull: two such plugs get
    // 3-1 and 3-2 even if 3-1 was emptied in between.
    int nextFreePort = 1;
    for (const PlugStep* step : inOrder) {
        const std::string when = " at " + std::to_string(step->at.count()) + " ms";
        if (step->kind == PlugStep::Kind::Pull) {
            // Only a port that never held a board is an error. Pulling from one that has since
            // been emptied passes, and the erase below then does nothing.
            if (!ever.contains(step->slot)) {
                return Fail("--sim-unplug " + std::to_string(step->at.count()) + "@" + step->slot + ": port " +
                            step->slot + " never has a board in it");
            }
            now.erase(step->slot);
            continue;
        }
        // As the world chooses: the next port of bus 3.
        const std::string slot = step->slot.empty() ? "3-" + std::to_string(nextFreePort++) : step->slot;
        if (now.contains(slot)) return Fail("--sim-plug: port " + slot + " is taken" + when);
        now.insert(slot);
        ever.insert(slot);
    }
    return {};
}

SimHotplugMonitor::SimHotplugMonitor(SimWorld& world, EventTimeline& timeline, std::vector<PlugStep> schedule)
    : world_(world), timeline_(timeline), schedule_(std::move(schedule)) {}

// Callbacks share ownership of the lifetime record, so it outlives the monitor. Taking its mutex
// waits for a callback running on another thread; later ones find alive false and leave the
// monitor alone.
SimHotplugMonitor::~SimHotplugMonitor() {
    world_.SetAttachedChanged(nullptr);
    std::lock_guard lock(lifetime_->mutex);
    lifetime_->alive = false;
}

Result<std::vector<AttachedDevice>> SimHotplugMonitor::Start(std::function<void()> onEvents) {
    std::vector<AttachedDevice> attached;
    {
        // Devices in this first listing are returned, not queued as arrivals. The lock must end
        // before the steps are scheduled: a timeline may run a due step within At, and that step
        // leads to Compare, which takes the same mutex.
        std::lock_guard lock(mutex_);
        onEvents_ = std::move(onEvents);
        known_ = world_.Attached();
        attached = known_;
    }
    world_.SetAttachedChanged([this] { Compare(true); });
    for (const PlugStep& step : schedule_) {
        // The callback holds its own copies of the step and the lifetime pointer. The lifetime
        // lock stays held through Apply, so the destructor cannot finish while the step is being
        // made.
        timeline_.At(std::chrono::duration_cast<EventTimeline::Duration>(step.at), [this, step, lifetime = lifetime_] {
            std::lock_guard lock(lifetime->mutex);
            if (lifetime->alive) Apply(step);
        });
    }
    return attached;
}

void SimHotplugMonitor::Apply(const PlugStep& step) {
    // A step that cannot be made (a taken port, an empty one) is what a
    // technician's hand would find too: nothing happens.
    switch (step.kind) {
        case PlugStep::Kind::PlugUnit: static_cast<void>(world_.PlugUnit(step.slot, step.serial)); break;
        case PlugStep::Kind::PlugBootDevice: static_cast<void>(world_.PlugBootDevice(step.slot)); break;
        case PlugStep::Kind::Pull: {
            // A unit off the bus (re-enumerating) is not listed, yet the hub
            // sees it go: its removal is told all the same.
            Compare(true);
            // Must be asked before the pull, since AwayAt passes over unplugged units. A unit that
            // is away is missing from the listing both before and after the pull, so Compare would
            // see no difference; its Left event is queued by hand below.
            const std::optional<AttachedDevice> away = world_.AwayAt(step.slot);
            if (!world_.Pull(step.slot) || !away) break;
            std::function<void()> notify;
            {
                std::lock_guard lock(mutex_);
                queued_.push_back({HotplugEvent::Change::Left, *away});
                // Copied under the lock but called after it, so that the listener can call
                // TakeEvents, which needs the same mutex.
                notify = onEvents_;
            }
            if (notify) notify();
            break;
        }
    }
}

// A unit that answered a reset drops off the bus, and one that left it to
// re-enumerate is listed again, each at its time: the ports are looked at
// once more then.
void SimHotplugMonitor::WatchListingChanges() {
    for (const std::chrono::nanoseconds back : world_.ListingChangeTimes()) {
        {
            std::lock_guard lock(mutex_);
            // Compare comes here each time, so the same moments turn up again. A moment already in
            // the set has its callback, and one callback serves all units that change then, as
            // Compare looks at the whole listing.
            if (!changesWatched_.insert(back).second) continue;
        }
        timeline_.At(std::chrono::duration_cast<EventTimeline::Duration>(back), [this, lifetime = lifetime_] {
            std::lock_guard lock(lifetime->mutex);
            if (lifetime->alive) Compare(true);
        });
    }
}

void SimHotplugMonitor::Compare(bool notifyChanges) {
    std::function<void()> notify;
    {
        // Looked at under the lock: two threads comparing at once would
        // otherwise each set what it saw, and a device would leave twice.
        std::lock_guard lock(mutex_);
        const std::vector<AttachedDevice> now = world_.Attached();
        const std::size_t before = queued_.size();
        // Departures are queued before arrivals, so a board swapped between two looks is told as
        // Left and then Arrived for that port.
        for (const AttachedDevice& gone : known_) {
            const bool stays = std::any_of(now.begin(), now.end(), [&](const auto& d) { return SameDevice(d, gone); });
            if (!stays) queued_.push_back({HotplugEvent::Change::Left, gone});
        }
        for (const AttachedDevice& device : now) {
            const bool known =
                std::any_of(known_.begin(), known_.end(), [&](const auto& d) { return SameDevice(d, device); });
            if (!known) queued_.push_back({HotplugEvent::Change::Arrived, device});
        }
        known_ = now;
        // Only changes found by this call ring the listener; events still waiting from before do
        // not ring it again.
        if (notifyChanges && queued_.size() != before) notify = onEvents_;
    }
    WatchListingChanges();
    if (notify) notify();
}

std::vector<HotplugEvent> SimHotplugMonitor::TakeEvents() {
    // Units gone through an unplug fault tell no one; they are found missing here.
    Compare(false);
    std::lock_guard lock(mutex_);
    return std::exchange(queued_, {});
}

}  // namespace kestrane::sim
