#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/timeline.h"
#include "ports/hotplug.h"
#include "station/live_view.h"
#include "station/station_settings.h"
#include "station/unit_record.h"
#include "station/unit_steps.h"

namespace kestrane::station {

// How far the person at the station has asked it to stop: each request takes
// it one level further, and the last level stays.
enum class StopLevel {
    Running,
    Stopping,  // take no new units; those in progress finish
    Aborting,  // interrupt those in progress too
};

constexpr StopLevel NextStopLevel(StopLevel level) {
    return level == StopLevel::Running ? StopLevel::Stopping : StopLevel::Aborting;
}

// What a unit's script asks of the station that runs it: the board's
// comings and goings at its port, the live view, and whether to stop.
class JobHost {
public:
    enum class Return { Back, Pulled, Late };

    virtual ~JobHost() = default;
    // The device worked now; a boot-mode device becomes the unit it started.
    virtual const AttachedDevice& Device() const = 0;
    // The unit's serial is known: the record and the view take it.
    virtual void Identified() = 0;
    virtual void ShowStep(std::string_view step, int stepPercent, SlotView::State state = SlotView::State::Working) = 0;
    // Another program holds the device; told once per step.
    virtual void TellBusy(const std::string& error) = 0;
    // From here the board is expected to leave once and come back at its port.
    virtual void ExpectReturn() = 0;
    // Waits for the board to leave its port and then to be back there as a
    // unit (with `serial`, when known): what is in the port before it was
    // seen to leave is the device as it was. Pulled: it went away more than
    // once, or another board is there. Late: it did not leave (Departures()
    // is 0) or did not come back by `deadline`.
    virtual Return AwaitReturn(EventTimeline::Duration deadline, const std::string& serial) = 0;
    virtual int Departures() const = 0;
    // The system reported the device gone from its port.
    virtual bool Left() const = 0;
    virtual StopLevel Stop() const = 0;
};

// The steps one board goes through, from boot mode or from a unit to its
// verdict, written into its record as they end.
class UnitScript {
public:
    enum class End {
        Concluded,  // the record holds the verdict
        Abandoned,  // held by another program until pulled or stopped: never worked, no record
    };

    UnitScript(UnitSteps& steps, EventTimeline& timeline, const StationSettings& settings, JobHost& host,
               UnitRecord& record, const std::optional<FileRecord>& bootImage);
    End Run();

private:
    std::optional<End> BootUnit();
    End RunUnitSteps();
    bool RetryWhenFree(std::string_view step, const std::string& error, bool& toldBusy);
    bool AwaitAnswerAfterReset(StatusOutcome& status);
    void JudgeStatus(const StatusOutcome& status);
    void EndStep(std::string_view step, EventTimeline::Duration began, StepResult result, std::string error);
    // Ends the step the unit's script ends in and writes the unit's verdict by it.
    void EndUnit(std::string_view step, EventTimeline::Duration began, StepResult result, std::string error);
    void FailStep(std::string_view step, EventTimeline::Duration began, const StepOutcome& outcome);
    bool DeviceGone();
    bool Aborted() const { return host_.Stop() == StopLevel::Aborting; }

    UnitSteps& steps_;
    EventTimeline& timeline_;
    const StationSettings& settings_;
    JobHost& host_;
    UnitRecord& record_;
    const std::optional<FileRecord>& bootImage_;
};

}  // namespace kestrane::station
