#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/pacer.h"
#include "base/timeline.h"
#include "ports/hotplug.h"
#include "station/live_view.h"
#include "station/run_records.h"
#include "station/station_settings.h"
#include "station/unit_script.h"
#include "station/unit_steps.h"

namespace kestrane::station {

// The production station: every unit that appears is worked in its own
// job, up to `jobs` at once, and each job ends in one record.
class Station {
public:
    Station(HotplugMonitor& hotplug, UnitSteps& steps, EventTimeline& timeline, Clock& clock, RecordWriter& records,
            RecordHeader header, StationSettings settings, StationObserver& observer,
            LineForwarder* forwarder = nullptr);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Runs until stopped (or, with `once`, idle), then waits for the jobs in
    // progress. Error text when the bus cannot be watched.
    struct Ran {
        StationResult result;
        StationTotals totals;
        std::string error;
    };
    Ran Run();

    // First call: take no new units, let the ones in progress finish.
    // Second: abort those too (recorded as interrupted). Safe from any thread.
    void RequestStop();

private:
    struct Job;
    struct Slot;

    void TakeEvents();
    void DeviceArrived(const AttachedDevice& device);
    void DeviceLeft(const AttachedDevice& device);
    void NoteSameSerialLocked(const AttachedDevice& device);
    void StartWaitingJobs();
    void RefuseWaitingUnits(const std::string& why);
    int RunningJobsLocked() const;
    void ReapFinishedJobs();
    bool Finished();
    EventTimeline::Duration NextDeadline() const;

    class JobLink;
    void RunJob(Job& job);
    JobHost::Return AwaitReturn(Job& job, EventTimeline::Duration deadline, const std::string& serial);
    void Identified(Job& job);
    void TellBusy(Job& job, const std::string& error);
    bool IsWaitingBoard(const Slot& slot, const AttachedDevice& device) const;
    UnitRecord NeverWorkedRecord(const Slot& slot, const AttachedDevice& device);
    void Record(const UnitRecord& record);
    void Conclude(Job& job);
    void Abandon(Job& job);
    void ShowStep(Job& job, std::string_view step, int percent, SlotView::State state);

    void TellDatabaseChange();
    void Publish();
    void Tell(StationEvent::Kind kind, std::string slot, std::string text, std::string serial = {},
              bool programmedAgain = false, std::string record = {});
    std::string WallTime(EventTimeline::Duration at) const;
    StationTotals TotalsLocked() const;
    std::int64_t WallMilliseconds(EventTimeline::Duration at) const;

    HotplugMonitor& hotplug_;
    UnitSteps& steps_;
    EventTimeline& timeline_;
    const StationSettings settings_;
    StationObserver& observer_;
    const std::int64_t startWallMs_;
    RunRecords records_;

    mutable std::mutex mutex_;
    std::mutex observerMutex_;
    std::map<std::string, std::unique_ptr<Slot>, PortOrder> slots_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::set<std::string> serialsWorked_;
    std::atomic<StopLevel> stopLevel_{StopLevel::Running};
    bool stopTold_ = false;
    bool abortTold_ = false;
    bool databaseOutTold_ = false;  // the station's thread's alone
    bool recordsFailed_ = false;    // a record could not be written: no new units are taken
    EventTimeline::Duration lastActivity_{0};
    std::optional<std::int64_t> lastEndMs_;  // of the last record written
    StationResult result_;
    StationTotals totals_;
};

}  // namespace kestrane::station
