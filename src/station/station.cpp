#include "station/station.h"

#include <algorithm>
#include <random>
#include <utility>

#include "station/run_figures.h"
#include "station/station_job.h"
#include "station/utc_time.h"

namespace kestrane::station {

namespace {

std::int64_t Milliseconds(EventTimeline::Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

Station::Station(HotplugMonitor& hotplug, UnitSteps& steps, EventTimeline& timeline, Clock& clock,
                 RecordWriter& records, RecordHeader header, StationSettings settings, StationObserver& observer,
                 LineForwarder* forwarder)
    : hotplug_(hotplug),
      steps_(steps),
      timeline_(timeline),
      settings_(std::move(settings)),
      observer_(observer),
      startWallMs_(clock.MillisecondsSinceEpoch() - Milliseconds(timeline.Time())),
      records_(records, std::move(header), WallMilliseconds(timeline.Time()), std::random_device{}(), forwarder) {}

Station::~Station() {
    // Jobs still running (Run never returned) must not outlive what they use.
    steps_.Abort();
    for (auto& job : jobs_) {
        if (job->thread.joinable()) job->thread.join();
    }
}

std::int64_t Station::WallMilliseconds(EventTimeline::Duration at) const { return startWallMs_ + Milliseconds(at); }

std::string Station::WallTime(EventTimeline::Duration at) const { return FormatUtc(WallMilliseconds(at)); }

void Station::RequestStop() {
    StopLevel level = stopLevel_.load();
    while (level != StopLevel::Aborting && !stopLevel_.compare_exchange_weak(level, NextStopLevel(level))) {}
    timeline_.Wake();
}

Station::Ran Station::Run() {
    const Result<std::vector<AttachedDevice>> started = hotplug_.Start([this] { timeline_.Wake(); });
    if (!started) return {result_, {}, started.Failure().message};
    // Each turn shows the records still waiting for the database; a turn
    // more when that changes while no unit does.
    struct WatchingWaiting {
        RunRecords& records;
        ~WatchingWaiting() { records.WatchWaiting({}); }
    } watching{records_};
    records_.WatchWaiting([this] { timeline_.Wake(); });
    {
        std::lock_guard lock(mutex_);
        lastActivity_ = timeline_.Time();
    }
    for (const AttachedDevice& device : *started) DeviceArrived(device);
    for (;;) {
        TakeEvents();
        ReapFinishedJobs();
        TellDatabaseChange();
        const StopLevel stop = stopLevel_.load();
        const bool stopping = stop != StopLevel::Running;
        if (stopping && !stopTold_) {
            stopTold_ = true;
            int finishing = 0;
            {
                std::lock_guard lock(mutex_);
                finishing = RunningJobsLocked();
            }
            Tell(StationEvent::Kind::Stopping, "",
                 "taking no new units; " + std::to_string(finishing) + (finishing == 1 ? " unit" : " units") +
                     " finishing");
        }
        if (stop == StopLevel::Aborting && !abortTold_) {
            abortTold_ = true;
            steps_.Abort();
            Tell(StationEvent::Kind::Aborting, "", "the units in progress are interrupted");
        }
        bool recordsFailed = false;
        {
            std::lock_guard lock(mutex_);
            recordsFailed = recordsFailed_;
        }
        if (stopping || recordsFailed) {
            RefuseWaitingUnits(stopping ? "the station was stopping" : "the record file cannot be written");
        } else {
            StartWaitingJobs();
        }
        Publish();
        if (Finished()) break;
        timeline_.WaitUntil(NextDeadline());
    }
    ReapFinishedJobs();
    std::lock_guard lock(mutex_);
    return {result_, TotalsLocked(), {}};
}

// Once when the line's database goes, once when it is back: the operator
// learns that records wait, and how many, without a line per attempt.
void Station::TellDatabaseChange() {
    const std::string outage = records_.Outage();
    if (outage.empty() != databaseOutTold_) return;
    databaseOutTold_ = !outage.empty();
    const int waiting = records_.Waiting().value_or(0);
    const std::string count = std::to_string(waiting) + (waiting == 1 ? " record waits" : " records wait");
    if (databaseOutTold_) {
        Tell(StationEvent::Kind::DatabaseLost, "",
             "the line's database cannot be reached (" + outage + "); records go on to the file, " + count);
    } else {
        Tell(StationEvent::Kind::DatabaseBack, "", "the line's database answers again; " + count);
    }
}

void Station::TakeEvents() {
    for (const HotplugEvent& event : hotplug_.TakeEvents()) {
        if (event.change == HotplugEvent::Change::Arrived) {
            DeviceArrived(event.device);
        } else {
            DeviceLeft(event.device);
        }
    }
}

void Station::DeviceArrived(const AttachedDevice& device) {
    bool newUnit = false;
    {
        std::lock_guard lock(mutex_);
        auto& slot = slots_[device.slot];
        if (!slot) {
            slot = std::make_unique<Slot>();
            slot->name = device.slot;
            slot->view.slot = device.slot;
        }
        slot->device = device;
        slot->arrivedAt = timeline_.Time();
        lastActivity_ = timeline_.Time();
        NoteSameSerialLocked(device);
        // A job in progress follows its device (a boot-mode device coming up as a unit).
        if (slot->job == nullptr) {
            slot->waiting = true;
            slot->view = SlotView{device.slot, SlotView::State::Waiting, "", -1, device.serial, false, "", ""};
            newUnit = true;
        }
    }
    if (newUnit) {
        Tell(StationEvent::Kind::Arrived, device.slot,
             device.kind == AttachedKind::BootDevice ? "boot-mode device" : "unit " + device.serial, device.serial);
    }
}

// A board that arrives with the serial of one being worked: both records say so.
void Station::NoteSameSerialLocked(const AttachedDevice& device) {
    if (device.serial.empty()) return;
    for (const auto& job : jobs_) {
        if (!job->finished && job->slot->name != device.slot && job->serial == device.serial) {
            job->sameSerialAt.insert(device.slot);
        }
    }
}

void Station::DeviceLeft(const AttachedDevice& device) {
    std::optional<UnitRecord> neverWorked;
    {
        std::lock_guard lock(mutex_);
        const auto found = slots_.find(device.slot);
        if (found == slots_.end()) return;
        Slot& slot = *found->second;
        const bool inPort = slot.device && slot.device->path == device.path;
        const bool waitingBoard = inPort && IsWaitingBoard(slot, device);
        if (waitingBoard) neverWorked = NeverWorkedRecord(slot, device);
        if (inPort) slot.device.reset();
        if (slot.job != nullptr) {
            if (!waitingBoard && (slot.job->device.path == device.path || slot.job->awaitingReturn)) {
                slot.job->deviceLeft = true;
                ++slot.job->departures;
            }
        } else if (!slot.device) {
            slot.waiting = false;
            // The pull its job ended on, told after the job saw it fail: the
            // tile shows the same whichever came first.
            const bool toldLate =
                slot.view.state == SlotView::State::Unplugged && slot.endedUnpluggedPath == device.path;
            if (!toldLate) slot.view = EmptiedView(std::move(slot.view));
        }
        slot.endedUnpluggedPath.clear();
    }
    Tell(StationEvent::Kind::Left, device.slot, device.serial, device.serial);
    if (neverWorked) Record(*neverWorked);
}

int Station::RunningJobsLocked() const {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) { return !job->finished; }));
}

// After a stop, or once a record could not be written, a board waiting for
// its turn, or plugged in since, is left as it is, and the operator is shown
// which ones those are.
void Station::RefuseWaitingUnits(const std::string& why) {
    std::lock_guard lock(mutex_);
    for (auto& [name, slot] : slots_) {
        if (!slot->waiting) continue;
        slot->waiting = false;
        const std::string serial = slot->device ? slot->device->serial : "";
        slot->view = SlotView{name, SlotView::State::NotTaken, "", -1, serial, false, why, ""};
        result_.notTaken.push_back(serial.empty() ? name : name + " " + serial);
    }
}

// A board in its port that no job has taken yet.
bool Station::IsWaitingBoard(const Slot& slot, const AttachedDevice& device) const {
    if (slot.job == nullptr) return slot.waiting;
    const Job& job = *slot.job;
    if (job.device.path == device.path) return false;
    // While the job's board is away, a unit of another serial is another board.
    const bool otherSerial = device.kind == AttachedKind::Unit && !job.serial.empty() && device.serial != job.serial;
    return !job.awaitingReturn || otherSerial;
}

// Every board plugged in has its record, even one pulled out before any
// job could take it: it was never touched.
UnitRecord Station::NeverWorkedRecord(const Slot& slot, const AttachedDevice& device) {
    UnitRecord record = records_.Begin(slot.name, WallTime(slot.arrivedAt));
    record.end = WallTime(timeline_.Time());
    record.serial = device.serial;
    record.product = device.product;
    record.outcome = UnitOutcome::Unplugged;
    record.reached = step::kWaiting;
    ++result_.worked;
    ++totals_.unplugged;
    lastActivity_ = timeline_.Time();
    return record;
}

// Writes a record; one that cannot be written stops the station taking
// boards, and goes to the live view whole so that it is not lost.
void Station::Record(const UnitRecord& record) {
    const RunRecords::Written written = records_.Write(record);
    if (written.error.empty()) return;
    {
        std::lock_guard lock(mutex_);
        result_.recordErrors = true;
        recordsFailed_ = true;
    }
    Tell(StationEvent::Kind::RecordError, record.slot,
         written.error + "; no more units are taken, the ones in progress finish", record.serial, false, written.line);
}

void Station::StartWaitingJobs() {
    std::lock_guard lock(mutex_);
    // Traceability first: no unit is worked that could not be recorded.
    if (recordsFailed_) return;
    for (auto& [name, slot] : slots_) {
        if (settings_.jobs && RunningJobsLocked() >= *settings_.jobs) return;
        if (!slot->waiting || !slot->device) continue;
        slot->waiting = false;
        auto job = std::make_unique<Job>();
        job->slot = slot.get();
        job->device = *slot->device;
        job->record = records_.Begin(name, WallTime(timeline_.Time()));
        job->fromBootMode = job->device.kind == AttachedKind::BootDevice;
        slot->job = job.get();
        slot->view.state = SlotView::State::Working;
        Job& started = *job;
        jobs_.push_back(std::move(job));
        // Joined before the thread exists, so virtual time cannot move on without it.
        timeline_.Join();
        started.thread = std::jthread([this, &started] { RunJob(started); });
    }
}

void Station::ReapFinishedJobs() {
    std::vector<std::unique_ptr<Job>> finished;
    {
        std::lock_guard lock(mutex_);
        auto done = std::stable_partition(jobs_.begin(), jobs_.end(), [](const auto& job) { return !job->finished; });
        std::move(done, jobs_.end(), std::back_inserter(finished));
        jobs_.erase(done, jobs_.end());
    }
    for (auto& job : finished) job->thread.join();
}

bool Station::Finished() {
    std::lock_guard lock(mutex_);
    if (!jobs_.empty()) return false;
    if (stopLevel_.load() != StopLevel::Running || recordsFailed_) return true;
    if (!settings_.once) return false;
    const bool waiting =
        std::any_of(slots_.begin(), slots_.end(), [](const auto& slot) { return slot.second->waiting; });
    return !waiting && timeline_.Time() >= lastActivity_ + settings_.idleExit;
}

EventTimeline::Duration Station::NextDeadline() const {
    std::lock_guard lock(mutex_);
    if (!settings_.once || !jobs_.empty()) return EventTimeline::kForever;
    return lastActivity_ + settings_.idleExit;
}

StationTotals Station::TotalsLocked() const {
    StationTotals totals = totals_;
    totals.working = RunningJobsLocked();
    totals.waitingForDatabase = records_.Waiting();
    // Over the run as its records tell it, from its start to its last unit's
    // end, so that the record file gives the same figure afterwards.
    if (lastEndMs_) totals.unitsPerHour = UnitsPerHour(totals.verified, *lastEndMs_ - records_.RunStartMs());
    return totals;
}

// The picture is taken under the observer's lock: taken before it, a job's
// older picture could be shown after a newer one and its figure go back.
void Station::Publish() {
    std::lock_guard told(observerMutex_);
    std::vector<SlotView> views;
    StationTotals totals;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, slot] : slots_) views.push_back(slot->view);
        totals = TotalsLocked();
    }
    observer_.Changed(views, totals);
    records_.ShowLive(std::move(views), totals);
}

void Station::Tell(StationEvent::Kind kind, std::string slot, std::string text, std::string serial,
                   bool programmedAgain, std::string record) {
    // Timed under the lock too, so that the events' times never go back.
    std::lock_guard told(observerMutex_);
    const StationEvent event{kind,
                             std::move(slot),
                             std::move(text),
                             std::move(serial),
                             programmedAgain,
                             WallTime(timeline_.Time()),
                             std::move(record)};
    observer_.Happened(event);
}

}  // namespace kestrane::station
