#pragma once

// The station's own view of a port and of the job working it, shared by its
// scheduler (station.cpp) and the jobs' side (station_job.cpp) only.

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "station/station.h"

namespace kestrane::station {

struct Station::Slot {
    std::string name;
    std::optional<AttachedDevice> device;  // what is in the port now
    Job* job = nullptr;                    // the job working it
    bool waiting = false;                  // a device waits for a job
    EventTimeline::Duration arrivedAt{0};  // of the device in the port now
    std::string endedUnpluggedPath;        // the device whose job last ended because it was pulled
    SlotView view;
};

struct Station::Job {
    Slot* slot = nullptr;
    AttachedDevice device;  // changes once a boot-mode device came up as a unit
    bool deviceLeft = false;
    // While a step expects the board back (after the boot, after Reset): it
    // leaves once to come back; any more going away at its port is a pull.
    bool awaitingReturn = false;
    int departures = 0;
    // Begun before the job's thread starts, then the job's own: the
    // station's thread never reads it while the job runs.
    UnitRecord record;
    bool fromBootMode = false;
    // Guarded by the station's mutex: what the station's thread knows of the unit.
    std::string serial;
    std::set<std::string> sameSerialAt;
    int percent = 0;                     // of the whole job, as the view shows it
    std::atomic<bool> finished{false};
    std::jthread thread;
};

}  // namespace kestrane::station
