#include "station/station.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <utility>

#include "station/run_figures.h"
#include "station/utc_time.h"

namespace kestrane::station {

struct Station::Slot {
    std::string name;
    std::optional<AttachedDevice> device;  // what is in the port now
    Job* job = nullptr;                    // the job working it
    bool waiting = false;                  // a device waits for a job
    EventTimeline::Duration arrivedAt{0};  // of the device in the port now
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
    UnitRecord record;
    bool fromBootMode = false;
    std::set<std::string> sameSerialAt;  // guarded by the station's mutex
    int percent = 0;  // of the whole job, as the view shows it
    std::atomic<bool> finished{false};
    std::jthread thread;
};

namespace {

constexpr std::array<std::pair<SlotView::State, std::string_view>, 9> kSlotStates{{
    {SlotView::State::Empty, "empty"},
    {SlotView::State::Waiting, "waiting"},
    {SlotView::State::Busy, "busy"},
    {SlotView::State::Working, "working"},
    {SlotView::State::Verified, "verified"},
    {SlotView::State::Failed, "failed"},
    {SlotView::State::Unplugged, "unplugged"},
    {SlotView::State::Interrupted, "interrupted"},
    {SlotView::State::NotTaken, "not taken"},
}};

constexpr std::array<std::pair<StationEvent::Kind, std::string_view>, 8> kEventNames{{
    {StationEvent::Kind::Arrived, "arrived"},
    {StationEvent::Kind::Left, "left"},
    {StationEvent::Kind::Busy, "busy"},
    {StationEvent::Kind::StepStarted, "step"},
    {StationEvent::Kind::Ended, "ended"},
    {StationEvent::Kind::Stopping, "stopping"},
    {StationEvent::Kind::Aborting, "aborting"},
    {StationEvent::Kind::RecordError, "record-error"},
}};

SlotView::State StateFor(UnitOutcome outcome) {
    switch (outcome) {
        case UnitOutcome::Verified: return SlotView::State::Verified;
        case UnitOutcome::Failed: return SlotView::State::Failed;
        case UnitOutcome::Unplugged: return SlotView::State::Unplugged;
        case UnitOutcome::Interrupted: return SlotView::State::Interrupted;
    }
    return SlotView::State::Failed;
}

std::string Seconds(EventTimeline::Duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

std::int64_t Milliseconds(EventTimeline::Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The part of a job's figure each step fills, from and to, in percent; the
// download (erasing and writing flash) is nearly all of the time.
struct StepShare {
    int from = 0;
    int to = 0;
};

StepShare ShareOf(std::string_view step, bool fromBootMode) {
    const int downloadFrom = fromBootMode ? 20 : 0;
    if (step == step::kBoot) return {0, 15};
    if (step == step::kWaitAfterBoot) return {15, 20};
    if (step == step::kDownload) return {downloadFrom, 95};
    if (step == step::kReset) return {95, 96};
    if (step == step::kWaitAfterReset) return {96, 98};
    return {98, 99};
}

int JobPercent(std::string_view step, bool fromBootMode, int stepPercent) {
    const StepShare share = ShareOf(step, fromBootMode);
    return share.from + (share.to - share.from) * std::clamp(stepPercent, 0, 100) / 100;
}

}  // namespace

std::string_view SlotStateName(SlotView::State state) {
    for (const auto& [value, name] : kSlotStates) {
        if (value == state) return name;
    }
    return "empty";
}

bool PortOrderLess(std::string_view left, std::string_view right) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto number = [&](std::string_view text, std::size_t& at) {
        const std::size_t begin = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        std::string_view digits = text.substr(begin, at - begin);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        return digits;
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            const std::string_view a = number(left, i);
            const std::string_view b = number(right, j);
            if (a.size() != b.size()) return a.size() < b.size();
            if (a != b) return a < b;
        } else {
            if (left[i] != right[j]) return left[i] < right[j];
            ++i;
            ++j;
        }
    }
    if (left.size() - i != right.size() - j) return left.size() - i < right.size() - j;
    return left < right;  // only numbers written with leading zeros get here
}

std::string OperatorAdvice(std::string_view step, std::string_view error) {
    const auto says = [&error](std::string_view words) { return error.find(words) != std::string_view::npos; };
    if (says("echo back error")) return "echo time-out: reseat the board and plug it in again";
    if (says("in use by")) return "held by another program: close that program, then plug the board in again";
    if (step == step::kBoot && says("no boot image")) {
        return "no boot image: stop the station and start it with one for boards in boot mode";
    }
    if (step == step::kBoot || step == step::kWaitAfterBoot) {
        return "did not start from the boot image: reseat the board and plug it in again; if it fails again, set "
               "it aside";
    }
    if (step == step::kReset || step == step::kWaitAfterReset) {
        return "did not come back after reset: reseat the board and plug it in again";
    }
    if (step == step::kStatus) return "wrong status after reset: set the board aside for repair";
    return "plug the board in again; if it fails again, set it aside for repair";
}

std::vector<std::string> NotAllVerifiedReasons(const StationResult& result, const std::string& recordPath) {
    std::vector<std::string> reasons;
    if (result.verified < result.worked) {
        reasons.push_back(std::to_string(result.worked - result.verified) + " of " + std::to_string(result.worked) +
                          " units worked were not verified (see " + recordPath + ")");
    }
    if (result.notWorked > 0) {
        reasons.push_back(std::to_string(result.notWorked) + " units were held by another program and not worked");
    }
    if (result.recordErrors) reasons.push_back("not every unit could be written to " + recordPath);
    return reasons;
}

std::string TotalsText(const StationTotals& totals) {
    char rate[32] = "-";
    if (totals.unitsPerHour) std::snprintf(rate, sizeof rate, "%.0f", *totals.unitsPerHour);
    return "verified " + std::to_string(totals.verified) + ", failed " + std::to_string(totals.failed) +
           ", unplugged " + std::to_string(totals.unplugged) + ", interrupted " + std::to_string(totals.interrupted) +
           ", working " + std::to_string(totals.working) + ", units/hour " + rate;
}

std::string_view StationEventName(StationEvent::Kind kind) {
    for (const auto& [value, name] : kEventNames) {
        if (value == kind) return name;
    }
    return "event";
}

Station::Station(HotplugMonitor& hotplug, UnitSteps& steps, EventTimeline& timeline, Clock& clock,
                 RecordWriter& records, RecordHeader header, StationSettings settings, StationObserver& observer)
    : hotplug_(hotplug),
      steps_(steps),
      timeline_(timeline),
      records_(records),
      header_(std::move(header)),
      settings_(settings),
      observer_(observer),
      startWallMs_(clock.MillisecondsSinceEpoch() - Milliseconds(timeline.Time())),
      runStartMs_(WallMilliseconds(timeline.Time())),
      runId_(MakeRunId(runStartMs_, header_.host, std::random_device{}())) {}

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
    ++stopRequests_;
    timeline_.Wake();
}

Station::Ran Station::Run() {
    const Result<std::vector<AttachedDevice>> started = hotplug_.Start([this] { timeline_.Wake(); });
    if (!started) return {result_, {}, started.Failure().message};
    {
        std::lock_guard lock(mutex_);
        lastActivity_ = timeline_.Time();
    }
    for (const AttachedDevice& device : *started) DeviceArrived(device);
    for (;;) {
        TakeEvents();
        ReapFinishedJobs();
        const int stops = stopRequests_.load();
        if (stops >= 1 && !stopTold_) {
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
        if (stops >= 2 && !abortTold_) {
            abortTold_ = true;
            steps_.Abort();
            Tell(StationEvent::Kind::Aborting, "", "the units in progress are interrupted");
        }
        if (stops >= 1) {
            RefuseWaitingUnits();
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
        if (!job->finished && job->slot->name != device.slot && job->record.serial == device.serial) {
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
            const bool hadOutcome = slot.view.state != SlotView::State::Waiting;
            slot.view.detail = hadOutcome ? "last: " + std::string(SlotStateName(slot.view.state)) +
                                                (slot.view.serial.empty() ? "" : " " + slot.view.serial)
                                          : "";
            slot.view.state = SlotView::State::Empty;
            slot.view.step.clear();
            slot.view.percent = -1;
        }
    }
    Tell(StationEvent::Kind::Left, device.slot, device.serial, device.serial);
    if (neverWorked) Record(*neverWorked);
}

int Station::RunningJobsLocked() const {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) { return !job->finished; }));
}

// After a stop a board waiting for its turn, or plugged in since, is left as
// it is, and the operator is shown which ones those are.
void Station::RefuseWaitingUnits() {
    std::lock_guard lock(mutex_);
    for (auto& [name, slot] : slots_) {
        if (!slot->waiting) continue;
        slot->waiting = false;
        const std::string serial = slot->device ? slot->device->serial : "";
        slot->view = SlotView{name, SlotView::State::NotTaken, "", -1, serial, false, "the station was stopping", ""};
        result_.notTaken.push_back(serial.empty() ? name : name + " " + serial);
    }
}

// A board in its port that no job has taken yet.
bool Station::IsWaitingBoard(const Slot& slot, const AttachedDevice& device) const {
    if (slot.job == nullptr) return slot.waiting;
    const Job& job = *slot.job;
    if (job.device.path == device.path) return false;
    // While the job's board is away, a unit of another serial is another board.
    const bool otherSerial =
        device.kind == AttachedKind::Unit && !job.record.serial.empty() && device.serial != job.record.serial;
    return !job.awaitingReturn || otherSerial;
}

// Every board plugged in has its record, even one pulled out before any
// job could take it: it was never touched.
UnitRecord Station::NeverWorkedRecord(const Slot& slot, const AttachedDevice& device) {
    UnitRecord record;
    record.run = runId_;
    record.start = WallTime(slot.arrivedAt);
    record.end = WallTime(timeline_.Time());
    record.host = header_.host;
    record.slot = slot.name;
    record.serial = device.serial;
    record.product = device.product;
    record.img = header_.img;
    record.bit = header_.bit;
    record.parametersName = header_.parametersName;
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
    const std::string recordError = records_.Append(record);
    if (recordError.empty()) return;
    {
        std::lock_guard lock(mutex_);
        result_.recordErrors = true;
        recordsFailed_ = true;
    }
    Tell(StationEvent::Kind::RecordError, record.slot,
         recordError + "; no more units are taken, the ones in progress finish", record.serial, false,
         ToJsonLine(record));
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
    if (stopRequests_.load() >= 1 || recordsFailed_) return true;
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

// ---- one job, on its own thread ----

void Station::RunJob(Job& job) {
    EventTimelineMember member(timeline_);
    UnitRecord& record = job.record;
    record.run = runId_;
    record.start = WallTime(timeline_.Time());
    record.host = header_.host;
    record.slot = job.slot->name;
    record.img = header_.img;
    record.bit = header_.bit;
    record.parametersName = header_.parametersName;

    job.fromBootMode = job.device.kind == AttachedKind::BootDevice;
    if (job.fromBootMode && !BootUnit(job)) return;
    if (RunUnitSteps(job)) {
        Conclude(job);
    } else {
        Abandon(job);
    }
}

// Boot image into RAM, then the unit it became at the same port. False when
// the job ended here (concluded or abandoned).
bool Station::BootUnit(Job& job) {
    UnitRecord& record = job.record;
    record.bootImage = header_.bootImage;
    StepOutcome booted;
    EventTimeline::Duration began{};
    bool toldBusy = false;
    for (;;) {
        ShowStep(job, step::kBoot, 0);
        began = timeline_.Time();
        // The boot-mode device leaves as it starts the image.
        ExpectReturn(job);
        booted = steps_.BootIntoRam(job.device, {[&](int percent) { ShowStep(job, step::kBoot, percent); }});
        if (!booted.busy) break;
        if (!RetryWhenFree(job, step::kBoot, booted.error, toldBusy)) {
            Abandon(job);
            return false;
        }
    }
    if (!booted.ok) {
        FailStep(job, step::kBoot, began, booted);
        Conclude(job);
        return false;
    }
    EndStep(job, step::kBoot, began, StepResult::Ok, "");
    ShowStep(job, step::kWaitAfterBoot, -1);
    const EventTimeline::Duration waiting = timeline_.Time();
    const Return back = AwaitReturn(job, waiting + settings_.waitAfterBoot, "");
    if (back == Return::Back) {
        EndStep(job, step::kWaitAfterBoot, waiting, StepResult::Ok, "");
        return true;
    }
    if (back == Return::Pulled) {
        EndUnplugged(job, step::kWaitAfterBoot, waiting, "the board was pulled out before it came up as a unit");
    } else {
        FailStep(job, step::kWaitAfterBoot, waiting,
                 {false, false, false,
                  "no unit came up at port " + record.slot + " within " + Seconds(settings_.waitAfterBoot)});
    }
    Conclude(job);
    return false;
}

int Station::Departures(Job& job) {
    std::lock_guard lock(mutex_);
    return job.departures;
}

// From here the board is expected to leave once and come back at its port.
void Station::ExpectReturn(Job& job) {
    std::lock_guard lock(mutex_);
    job.awaitingReturn = true;
    job.departures = 0;
}

// Waits for the board to be back at its port as a unit (with `serial`, when
// known; once it was seen to leave, with `mustHaveLeft`). Pulled: it went
// away more than once, or another board is there.
Station::Return Station::AwaitReturn(Job& job, EventTimeline::Duration deadline, const std::string& serial,
                                     bool mustHaveLeft) {
    for (;;) {
        // The station first takes in what the system reported up to now.
        timeline_.Pause(EventTimeline::Duration{0});
        {
            std::lock_guard lock(mutex_);
            if (job.departures >= 2) return Return::Pulled;
            const std::optional<AttachedDevice>& there = job.slot->device;
            if (there && there->kind == AttachedKind::Unit && (!mustHaveLeft || job.departures >= 1)) {
                if (!serial.empty() && there->serial != serial) return Return::Pulled;
                job.device = *there;
                job.deviceLeft = false;
                job.awaitingReturn = false;
                return Return::Back;
            }
        }
        if (timeline_.Time() >= deadline || stopRequests_.load() >= 2) return Return::Late;
        timeline_.Pause(settings_.returnPoll);
    }
}

// A device another program holds is tried again once it may be free. False:
// it stayed held until it was pulled or the station was stopped.
bool Station::RetryWhenFree(Job& job, std::string_view step, const std::string& error, bool& toldBusy) {
    ShowStep(job, step, -1, SlotView::State::Busy);
    if (!toldBusy) {
        {
            std::lock_guard lock(mutex_);
            job.slot->view.detail = error;
        }
        Publish();
        Tell(StationEvent::Kind::Busy, job.slot->name, error, job.record.serial);
    }
    toldBusy = true;
    bool gone = false;
    {
        std::lock_guard lock(mutex_);
        gone = job.deviceLeft;
    }
    if (gone || stopRequests_.load() >= 1) return false;
    timeline_.Pause(settings_.busyRetry);
    return true;
}

// The unit stayed held by another program until it was pulled or the
// station stopped: it was never worked, so it has no record.
void Station::Abandon(Job& job) {
    {
        std::lock_guard lock(mutex_);
        Slot& slot = *job.slot;
        ++result_.notWorked;
        slot.job = nullptr;
        slot.view.state = slot.device ? SlotView::State::Busy : SlotView::State::Empty;
        slot.view.step.clear();
        slot.view.percent = -1;
        slot.view.detail = "not worked: held by another program";
        // The held board was pulled and another one put in meanwhile: that one is worked.
        if (slot.device && (job.deviceLeft || slot.device->path != job.device.path)) {
            slot.waiting = true;
            slot.view.state = SlotView::State::Waiting;
            slot.view.serial = slot.device->serial;
        }
        lastActivity_ = timeline_.Time();
    }
    Publish();
    job.finished = true;
    timeline_.Wake();
}

// The unit's serial is known from here on.
bool Station::RunUnitSteps(Job& job) {
    {
        std::lock_guard lock(mutex_);
        job.record.serial = job.device.serial;
        job.record.product = job.device.product;
        job.record.programmedAgain = !job.device.serial.empty() && !serialsWorked_.insert(job.device.serial).second;
        for (const auto& [name, slot] : slots_) {
            if (slot.get() != job.slot && slot->device && !job.device.serial.empty() &&
                slot->device->serial == job.device.serial) {
                job.sameSerialAt.insert(name);
            }
        }
        job.slot->view.serial = job.device.serial;
        job.slot->view.programmedAgain = job.record.programmedAgain;
    }

    // Download; a unit another program holds is tried again until it is free.
    // Told once: the retries of a unit that stays held change nothing to see.
    DownloadOutcome downloaded;
    EventTimeline::Duration began{};
    bool toldBusy = false;
    ShowStep(job, step::kDownload, 0);
    for (;;) {
        began = timeline_.Time();
        downloaded = steps_.Download(job.device, {[&](int percent) { ShowStep(job, step::kDownload, percent); }});
        if (!downloaded.step.busy) break;
        if (!RetryWhenFree(job, step::kDownload, downloaded.step.error, toldBusy)) return false;
    }
    job.record.parametersSha256 = downloaded.parametersSha256;
    if (!downloaded.step.ok) {
        FailStep(job, step::kDownload, began, downloaded.step);
        return true;
    }
    EndStep(job, step::kDownload, began, StepResult::Ok, "");

    ShowStep(job, step::kReset, -1);
    began = timeline_.Time();
    // A unit leaves the bus as it resets and comes back as itself.
    ExpectReturn(job);
    const StepOutcome reset = steps_.Reset(job.device);
    // A unit may leave the bus before its answer to Reset is out: one whose
    // Reset failed was reset all the same when it comes back as itself.
    const bool cameBack = !reset.ok && stopRequests_.load() < 2 &&
                          AwaitReturn(job, timeline_.Time() + settings_.waitAfterReset, job.record.serial, true) ==
                              Return::Back;
    if (!reset.ok && !cameBack) {
        FailStep(job, step::kReset, began, reset);
        return true;
    }
    EndStep(job, step::kReset, began, StepResult::Ok, "");

    StatusOutcome status;
    if (!AwaitAnswerAfterReset(job, status)) return true;
    JudgeStatus(job, status);
    return true;
}

// Back at the same port with the serial it had, and answering Read Status.
bool Station::AwaitAnswerAfterReset(Job& job, StatusOutcome& status) {
    ShowStep(job, step::kWaitAfterReset, -1);
    const EventTimeline::Duration began = timeline_.Time();
    const EventTimeline::Duration deadline = began + settings_.waitAfterReset;
    for (;;) {
        const Return back = AwaitReturn(job, deadline, job.record.serial);
        if (back == Return::Pulled) {
            EndUnplugged(job, step::kWaitAfterReset, began, "the board was pulled out, or another one put in its place");
            return false;
        }
        if (back == Return::Back) {
            status = steps_.ReadStatus(job.device);
            if (status.step.ok) break;
            // Gone once it had left and come back: pulled while its status
            // was read. Gone before its leaving was reported: it is still
            // re-enumerating.
            if (status.step.gone && Departures(job) >= 1) {
                EndStep(job, step::kWaitAfterReset, began, StepResult::Ok, "");
                EndUnplugged(job, step::kStatus, timeline_.Time(), status.step.error);
                return false;
            }
        }
        if (timeline_.Time() >= deadline || stopRequests_.load() >= 2) {
            const bool stopped = stopRequests_.load() >= 2;
            const std::string why = stopped ? "stopped"
                                            : "the unit did not answer at port " + job.record.slot + " within " +
                                                  Seconds(settings_.waitAfterReset) + " after Reset" +
                                                  (status.step.error.empty() ? "" : " (" + status.step.error + ")");
            const StepResult result = stopped ? StepResult::Interrupted : StepResult::Failed;
            EndStep(job, step::kWaitAfterReset, began, result, why);
            job.record.outcome = stopped ? UnitOutcome::Interrupted : UnitOutcome::Failed;
            if (stopped) {
                job.record.reached = step::kWaitAfterReset;
            } else {
                job.record.failedStep = step::kWaitAfterReset;
                job.record.error = why;
            }
            return false;
        }
        timeline_.Pause(settings_.returnPoll);
    }
    EndStep(job, step::kWaitAfterReset, began, StepResult::Ok, "");
    return true;
}

// The words are recorded always; they fail the unit only by the line's own rules.
void Station::JudgeStatus(Job& job, const StatusOutcome& status) {
    ShowStep(job, step::kStatus, -1);
    const EventTimeline::Duration began = timeline_.Time();
    job.record.statusWords = std::array<std::uint32_t, 2>{status.word0, status.word1};
    std::string broken;
    for (const StatusRule& rule : settings_.statusRules) {
        if (!rule.HoldsFor(status.word0, status.word1)) broken += (broken.empty() ? "" : ", ") + rule.Text();
    }
    if (!broken.empty()) {
        char words[64];
        std::snprintf(words, sizeof words, "status words 0x%08x 0x%08x", status.word0, status.word1);
        const std::string why = std::string(words) + " break --expect-status " + broken;
        EndStep(job, step::kStatus, began, StepResult::Failed, why);
        job.record.outcome = UnitOutcome::Failed;
        job.record.failedStep = step::kStatus;
        job.record.error = why;
        return;
    }
    EndStep(job, step::kStatus, began, StepResult::Ok, "");
    job.record.outcome = UnitOutcome::Verified;
}

void Station::EndUnplugged(Job& job, std::string_view step, EventTimeline::Duration began, std::string error) {
    EndStep(job, step, began, StepResult::Unplugged, std::move(error));
    job.record.outcome = UnitOutcome::Unplugged;
    job.record.reached = step;
}

void Station::EndStep(Job& job, std::string_view step, EventTimeline::Duration began, StepResult result,
                      std::string error) {
    job.record.steps.push_back({std::string(step), result, Milliseconds(timeline_.Time() - began), std::move(error)});
}

// A failed step is an unplug when the device is gone (the exchange said so,
// or the system reports it), an interruption when the second stop aborted
// it, and a failure otherwise.
void Station::FailStep(Job& job, std::string_view step, EventTimeline::Duration began, const StepOutcome& outcome) {
    UnitRecord& record = job.record;
    if (stopRequests_.load() >= 2) {
        EndStep(job, step, began, StepResult::Interrupted, outcome.error);
        record.outcome = UnitOutcome::Interrupted;
        record.reached = step;
    } else if (outcome.gone || DeviceGone(job)) {
        EndUnplugged(job, step, began, outcome.error);
    } else {
        EndStep(job, step, began, StepResult::Failed, outcome.error);
        record.outcome = UnitOutcome::Failed;
        record.failedStep = step;
        record.error = outcome.error;
    }
}

// The report of a pull may come a little after the failed exchange it caused.
bool Station::DeviceGone(Job& job) {
    const EventTimeline::Duration deadline = timeline_.Time() + settings_.unplugGrace;
    for (;;) {
        timeline_.Pause(EventTimeline::Duration{0});
        {
            std::lock_guard lock(mutex_);
            if (job.deviceLeft) return true;
        }
        if (timeline_.Time() >= deadline) return false;
        timeline_.Pause(settings_.returnPoll);
    }
}

void Station::Conclude(Job& job) {
    UnitRecord& record = job.record;
    const std::int64_t endMs = WallMilliseconds(timeline_.Time());
    record.end = FormatUtc(endMs);
    {
        std::lock_guard lock(mutex_);
        record.sameSerialAt.assign(job.sameSerialAt.begin(), job.sameSerialAt.end());
    }
    Record(record);
    {
        std::lock_guard lock(mutex_);
        Slot& slot = *job.slot;
        ++result_.worked;
        lastEndMs_ = std::max(lastEndMs_.value_or(endMs), endMs);
        switch (record.outcome) {
            case UnitOutcome::Verified: ++result_.verified, ++totals_.verified; break;
            case UnitOutcome::Failed: ++totals_.failed; break;
            case UnitOutcome::Unplugged: ++totals_.unplugged; break;
            case UnitOutcome::Interrupted: ++totals_.interrupted; break;
        }
        slot.job = nullptr;
        slot.view.state = StateFor(record.outcome);
        slot.view.step.clear();
        slot.view.percent = -1;
        slot.view.detail =
            record.outcome == UnitOutcome::Failed ? record.failedStep + ": " + record.error : record.reached;
        slot.view.advice = record.outcome == UnitOutcome::Failed ? OperatorAdvice(record.failedStep, record.error) : "";
        // A board already swapped in while this one was worked gets its own job.
        if (slot.device && slot.device->path != job.device.path) slot.waiting = true;
        lastActivity_ = timeline_.Time();
    }
    Tell(StationEvent::Kind::Ended, record.slot,
         std::string(UnitOutcomeName(record.outcome)) + (record.outcome == UnitOutcome::Failed
                                                             ? " at " + record.failedStep + ": " + record.error
                                                         : record.reached.empty() ? ""
                                                                                  : " during " + record.reached),
         record.serial, record.programmedAgain);
    Publish();
    job.finished = true;
    timeline_.Wake();
}

// The figure shown is the whole job's: each step fills its share, and a
// step that starts its count again (one file after the other) never takes
// the figure back. A unit waiting for another program shows none.
void Station::ShowStep(Job& job, std::string_view step, int stepPercent, SlotView::State state) {
    bool stepChanged = false;
    {
        std::lock_guard lock(mutex_);
        job.percent = std::max(job.percent, JobPercent(step, job.fromBootMode, stepPercent));
        const int shown = state == SlotView::State::Working ? job.percent : -1;
        SlotView& view = job.slot->view;
        stepChanged = view.step != step || view.state != state;
        if (!stepChanged && shown == view.percent) return;
        if (state == SlotView::State::Working) view.detail.clear();
        view.state = state;
        view.step = step;
        view.percent = shown;
    }
    if (stepChanged && state == SlotView::State::Working) {
        Tell(StationEvent::Kind::StepStarted, job.slot->name, std::string(step), job.record.serial);
    }
    Publish();
}

StationTotals Station::TotalsLocked() const {
    StationTotals totals = totals_;
    totals.working = RunningJobsLocked();
    // Over the run as its records tell it, from its start to its last unit's
    // end, so that the record file gives the same figure afterwards.
    if (lastEndMs_) totals.unitsPerHour = UnitsPerHour(totals.verified, *lastEndMs_ - runStartMs_);
    return totals;
}

void Station::Publish() {
    std::vector<SlotView> views;
    StationTotals totals;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, slot] : slots_) views.push_back(slot->view);
        totals = TotalsLocked();
    }
    std::lock_guard lock(observerMutex_);
    observer_.Changed(views, totals);
}

void Station::Tell(StationEvent::Kind kind, std::string slot, std::string text, std::string serial,
                   bool programmedAgain, std::string record) {
    const StationEvent event{kind,           std::move(slot), std::move(text), std::move(serial),
                             programmedAgain, WallTime(timeline_.Time()), std::move(record)};
    std::lock_guard lock(observerMutex_);
    observer_.Happened(event);
}

}  // namespace kestrane::station
