#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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
#include "station/record_file.h"
#include "station/status_rule.h"
#include "station/unit_record.h"
#include "station/unit_steps.h"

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

// What goes into every record besides the unit's own figures.
struct RecordHeader {
    std::string host;
    std::optional<FileRecord> bootImage;
    std::optional<FileRecord> img;
    std::optional<FileRecord> bit;
    std::optional<std::string> parametersName;
};

// What the live view shows of one slot.
struct SlotView {
    enum class State { Empty, Waiting, Busy, Working, Verified, Failed, Unplugged, Interrupted, NotTaken };
    std::string slot;
    State state = State::Empty;
    std::string step;  // the step in progress (Working, Busy)
    int percent = -1;  // of the unit's whole job so far, never going back; -1: no figure
    std::string serial;
    bool programmedAgain = false;
    std::string detail;  // Failed: step and error; Unplugged, Interrupted: the step reached; Busy: who holds it
    std::string advice;  // Failed: what the operator does with the board
};
std::string_view SlotStateName(SlotView::State state);

// Ports in the order they sit on a hub: 1-2 before 1-10, 1-2 before 1-2.1.
bool PortOrderLess(std::string_view left, std::string_view right);
struct PortOrder {
    using is_transparent = void;
    bool operator()(std::string_view left, std::string_view right) const { return PortOrderLess(left, right); }
};

// What the operator does with a board that failed at `step` with `error`.
std::string OperatorAdvice(std::string_view step, std::string_view error);

struct StationTotals {
    int verified = 0;
    int failed = 0;
    int unplugged = 0;
    int interrupted = 0;
    int working = 0;
    std::optional<double> unitsPerHour;
};
// The totals as one line, as every live view shows them.
std::string TotalsText(const StationTotals& totals);

struct StationEvent {
    enum class Kind { Arrived, Left, Busy, StepStarted, Ended, Stopping, Aborting, RecordError };
    Kind kind = Kind::Arrived;
    std::string slot;
    std::string text;              // the step, the outcome, or the error
    std::string serial;            // of the unit concerned, once known
    bool programmedAgain = false;  // Ended: this serial was already worked in this run
    std::string at;                // when, UTC with milliseconds; the station sets it
    std::string record{};          // RecordError: the record that could not be written, as its line
};
std::string_view StationEventName(StationEvent::Kind kind);

// The live view: told of every change, from the station's own thread or
// from a job's. Calls come one at a time.
class StationObserver {
public:
    virtual ~StationObserver() = default;
    virtual void Changed(const std::vector<SlotView>& slots, const StationTotals& totals) = 0;
    virtual void Happened(const StationEvent& event) = 0;
};

struct StationResult {
    int worked = 0;
    int verified = 0;
    int notWorked = 0;  // units left held by another program when the station ended
    // Boards waiting, or plugged in, after the first stop: "port serial".
    std::vector<std::string> notTaken;
    bool recordErrors = false;
    bool AllVerified() const { return worked == verified && notWorked == 0 && !recordErrors; }
};
// Why a run did not end with every unit verified, one sentence each; none
// when it did. Both front ends say these on standard error.
std::vector<std::string> NotAllVerifiedReasons(const StationResult& result, const std::string& recordPath);

// The production station: every unit that appears is worked in its own
// job, up to `jobs` at once, and each job ends in one record.
class Station {
public:
    Station(HotplugMonitor& hotplug, UnitSteps& steps, EventTimeline& timeline, Clock& clock, RecordWriter& records,
            RecordHeader header, StationSettings settings, StationObserver& observer);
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
    void RefuseWaitingUnits();
    int RunningJobsLocked() const;
    void ReapFinishedJobs();
    bool Finished();
    EventTimeline::Duration NextDeadline() const;

    void RunJob(Job& job);
    enum class Return { Back, Pulled, Late };
    bool BootUnit(Job& job);
    void ExpectReturn(Job& job);
    int Departures(Job& job);
    Return AwaitReturn(Job& job, EventTimeline::Duration deadline, const std::string& serial,
                       bool mustHaveLeft = false);
    bool AwaitAnswerAfterReset(Job& job, StatusOutcome& status);
    void JudgeStatus(Job& job, const StatusOutcome& status);
    void EndUnplugged(Job& job, std::string_view step, EventTimeline::Duration began, std::string error);
    bool RunUnitSteps(Job& job);
    bool RetryWhenFree(Job& job, std::string_view step, const std::string& error, bool& toldBusy);
    void EndStep(Job& job, std::string_view step, EventTimeline::Duration began, StepResult result, std::string error);
    void FailStep(Job& job, std::string_view step, EventTimeline::Duration began, const StepOutcome& outcome);
    bool DeviceGone(Job& job);
    void Conclude(Job& job);
    bool IsWaitingBoard(const Slot& slot, const AttachedDevice& device) const;
    UnitRecord NeverWorkedRecord(const Slot& slot, const AttachedDevice& device);
    void Record(const UnitRecord& record);
    void Abandon(Job& job);
    void ShowStep(Job& job, std::string_view step, int percent, SlotView::State state = SlotView::State::Working);

    void Publish();
    void Tell(StationEvent::Kind kind, std::string slot, std::string text, std::string serial = {},
              bool programmedAgain = false, std::string record = {});
    std::string WallTime(EventTimeline::Duration at) const;
    SlotView ViewOf(const Slot& slot) const;
    StationTotals TotalsLocked() const;
    std::int64_t WallMilliseconds(EventTimeline::Duration at) const;

    HotplugMonitor& hotplug_;
    UnitSteps& steps_;
    EventTimeline& timeline_;
    RecordWriter& records_;
    const RecordHeader header_;
    const StationSettings settings_;
    StationObserver& observer_;
    const std::int64_t startWallMs_;
    const std::int64_t runStartMs_;
    const std::string runId_;

    mutable std::mutex mutex_;
    std::mutex observerMutex_;
    std::map<std::string, std::unique_ptr<Slot>, PortOrder> slots_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::set<std::string> serialsWorked_;
    std::atomic<int> stopRequests_{0};
    bool stopTold_ = false;
    bool abortTold_ = false;
    bool recordsFailed_ = false;  // a record could not be written: no new units are taken
    EventTimeline::Duration lastActivity_{0};
    std::optional<std::int64_t> lastEndMs_;  // of the last record written
    StationResult result_;
    StationTotals totals_;
};

}  // namespace kestrane::station
