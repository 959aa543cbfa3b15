#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/timeline.h"
#include "ports/hotplug.h"

namespace kestrane::sim {

class SimWorld;

// One change a technician makes at the simulated bench, at a time after the
// start of the run.
struct PlugStep {
    enum class Kind { PlugUnit, PlugBootDevice, Pull };
    std::chrono::milliseconds at{0};
    Kind kind = Kind::PlugUnit;
    std::string slot;    // empty when plugging: the next free port
    std::string serial;  // PlugUnit: empty gives SIM<n>
};

// "TIME_MS:unit[=SERIAL][@SLOT]" or "TIME_MS:boot[@SLOT]".
Result<PlugStep> ParsePlugStep(const std::string& text);
// "TIME_MS@SLOT".
Result<PlugStep> ParseUnplugStep(const std::string& text);

// Refuses a schedule with a step no hand could make: a plug into a port
// that is taken at that moment, or a pull from a port that never had a board
// in it. `taken`: the ports taken at the start. Steps of one moment are
// made in the order given.
Result<void> CheckPlugSchedule(const std::vector<PlugStep>& schedule, const std::vector<std::string>& taken);

// Hot-plug of simulated units: the world's ports as they change, and the
// changes of a schedule made at their times on the timeline.
class SimHotplugMonitor final : public HotplugMonitor {
public:
    SimHotplugMonitor(SimWorld& world, EventTimeline& timeline, std::vector<PlugStep> schedule);
    ~SimHotplugMonitor() override;

    Result<std::vector<AttachedDevice>> Start(std::function<void()> onEvents) override;
    std::vector<HotplugEvent> TakeEvents() override;

private:
    // Scheduled changes may come due after the monitor is gone.
    // Recursive: a change made under it may schedule more, and a timeline may
    // run what is due within that call, on the same thread.
    struct Lifetime {
        std::recursive_mutex mutex;
        bool alive = true;
    };

    void Compare(bool notify);
    void Apply(const PlugStep& step);
    void WatchListingChanges();

    SimWorld& world_;
    EventTimeline& timeline_;
    const std::vector<PlugStep> schedule_;
    std::mutex mutex_;
    std::function<void()> onEvents_;
    std::vector<AttachedDevice> known_;
    std::vector<HotplugEvent> queued_;
    std::set<std::chrono::nanoseconds> changesWatched_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace kestrane::sim
