#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "base/timeline.h"
#include "station/status_rule.h"

namespace kestrane::station {

using namespace std::chrono_literals;

struct StationSettings {
    std::optional<int> jobs;  // units worked at once; none: no limit
    bool once = false;        // end once nothing arrived for idleExit
    EventTimeline::Duration idleExit = 10s;
    EventTimeline::Duration waitAfterBoot = 10s;   // for the started unit to show up at its port
    EventTimeline::Duration waitAfterReset = 10s;  // for the unit to answer again after Reset
    EventTimeline::Duration busyRetry = 500ms;     // how often a unit held by another program is tried again
    EventTimeline::Duration returnPoll = 100ms;
    EventTimeline::Duration unplugGrace = 1s;  // for the system to report a pull that made a step fail
    std::vector<StatusRule> statusRules;       // what the status words must show; none: not judged
};

}  // namespace kestrane::station
