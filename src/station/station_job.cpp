/*
 * Carries one job from its start to its end on the job's own thread. RunJob gives a UnitScript a
 * JobLink, through which the script reports steps and asks about its board, and then ends the job
 * in Conclude, which writes a record, or in Abandon, which does not. Slots, totals and the job
 * fields shared with the station's thread are touched under mutex_, and Publish, Tell and Record
 * are called after it is released. Both endings set `finished` last and then wake the timeline.
 */
#include "station/station_job.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "station/utc_time.h"

namespace kestrane::station {

// What the job's script sees of the station: its own job, under the station's lock.
class Station::JobLink : public JobHost {
public:
    JobLink(Station& station, Job& job) : station_(station), job_(job) {}

    // A reference to the job's own field: after AwaitReturn answers Back it shows the board as it
    // came back, possibly under another path. Copy what must outlast that.
    const AttachedDevice& Device() const override { return job_.device; }
    void Identified() override { station_.Identified(job_); }
    void ShowStep(std::string_view step, int stepPercent, SlotView::State state) override {
        station_.ShowStep(job_, step, stepPercent, state);
    }
    void TellBusy(const std::string& error) override { station_.TellBusy(job_, error); }
    // Call this before the board is made to leave. It sets the count to zero, so a departure
    // counted earlier would be lost, and AwaitReturn needs at least one before it accepts a board
    // as back.
    void ExpectReturn() override {
        std::lock_guard lock(station_.mutex_);
        job_.awaitingReturn = true;
        job_.departures = 0;
    }
    Return AwaitReturn(EventTimeline::Duration deadline, const std::string& serial) override {
        return station_.AwaitReturn(job_, deadline, serial);
    }
    int Departures() const override {
        std::lock_guard lock(station_.mutex_);
        return job_.departures;
    }
    bool Left() const override {
        std::lock_guard lock(station_.mutex_);
        return job_.deviceLeft;
    }
    // The stop level is atomic, so it is read without the station's lock.
    StopLevel Stop() const override { return station_.stopLevel_.load(); }

private:
    Station& station_;
    Job& job_;
};

void Station::RunJob(Job& job) {
    // Declared first and therefore destroyed last: the thread stays a member of the timeline until
    // Conclude or Abandon has made its last use of it.
    EventTimelineMember member(timeline_);
    JobLink link(*this, job);
    UnitScript script(steps_, timeline_, settings_, link, job.record, records_.Header().bootImage);
    if (script.Run() == UnitScript::End::Concluded) {
        Conclude(job);
    } else {
        Abandon(job);
    }
}

// Decides by the departures counted since ExpectReturn. With 0, a unit in the port is still the
// one that has yet to leave, so the wait goes on; with 1, a unit there is the board come back;
// with 2 or more it was pulled, even if a unit is there again. Pulled and Late leave the job's
// device as it was.
JobHost::Return Station::AwaitReturn(Job& job, EventTimeline::Duration deadline, const std::string& serial) {
    for (;;) {
        // The station first takes in what the system reported up to now.
        timeline_.Pause(EventTimeline::Duration{0});
        {
            std::lock_guard lock(mutex_);
            if (job.departures >= 2) return JobHost::Return::Pulled;
            const std::optional<AttachedDevice>& there = job.slot->device;
            if (there && there->kind == AttachedKind::Unit && job.departures >= 1) {
                // Another serial means that a different board was put in. With an empty serial
                // there is nothing to compare, and any unit is accepted.
                if (!serial.empty() && there->serial != serial) return JobHost::Return::Pulled;
                // The job takes over the device as the port now reports it. Conclude and Abandon
                // compare this path with the slot's, so with the old path the returned board could
                // pass for a new one and be queued again.
                job.device = *there;
                job.deviceLeft = false;
                job.awaitingReturn = false;
                return JobHost::Return::Back;
            }
        }
        // Tested after the port, so a board that is back just as the deadline passes still counts
        // as Back. A first stop request does not cut the wait short; aborting does.
        if (timeline_.Time() >= deadline || stopLevel_.load() == StopLevel::Aborting) return JobHost::Return::Late;
        timeline_.Pause(settings_.returnPoll);
    }
}

// The error stays in the view until ShowStep reports a working step, which clears it.
void Station::TellBusy(Job& job, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        job.slot->view.detail = error;
    }
    Publish();
    Tell(StationEvent::Kind::Busy, job.slot->name, error, job.record.serial);
}

void Station::Identified(Job& job) {
    std::lock_guard lock(mutex_);
    job.record.serial = job.device.serial;
    // The record belongs to the job's thread, so the station's thread needs this copy, which the
    // lock guards.
    job.serial = job.device.serial;
    job.record.product = job.device.product;
    // insert() reports whether the serial was new: the first unit with "A1" gives false here, a
    // later one true. The serial is entered now and not at the end of the job, so a unit that
    // fails still counts as seen. Units without a serial are neither entered nor marked.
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

// Ends a job without a record: the unit counts as not worked and the port is freed for another
// job.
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
            // The flag for a departed device matters as well as the path, because a replacement in
            // the same port may appear under the same path.
            slot.waiting = true;
            slot.view.state = SlotView::State::Waiting;
            slot.view.serial = slot.device->serial;
        }
        lastActivity_ = timeline_.Time();
    }
    Publish();
    // Set after the last use of the slot and the job's results, since from here on the station may
    // treat the job as done. The wake follows, so that whoever wakes finds the flag set.
    job.finished = true;
    timeline_.Wake();
}

// The record is completed and handed to Record first, outside the lock; then the counts and the
// slot change together under it, so a reader holding the lock sees both or neither.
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
        // Jobs end on several threads, and one that took its time earlier may get here later. If
        // 5200 is stored and this job ended at 5000, 5200 stays; the first job stores its own
        // time.
        lastEndMs_ = std::max(lastEndMs_.value_or(endMs), endMs);
        switch (record.outcome) {
            // Verified units count in the result as well as in the totals. The other outcomes
            // appear in the totals alone, and `worked` above counts them all.
            case UnitOutcome::Verified: ++result_.verified, ++totals_.verified; break;
            case UnitOutcome::Failed: ++totals_.failed; break;
            case UnitOutcome::Unplugged: ++totals_.unplugged; break;
            case UnitOutcome::Interrupted: ++totals_.interrupted; break;
        }
        slot.job = nullptr;
        slot.view = ConcludedView(std::move(slot.view), record);
        // Any other outcome clears the path, so one left by an earlier job in this port does not
        // linger.
        slot.endedUnpluggedPath = record.outcome == UnitOutcome::Unplugged ? job.device.path : "";
        // A board already swapped in while this one was worked gets its own job.
        if (slot.device && slot.device->path != job.device.path) slot.waiting = true;
        lastActivity_ = timeline_.Time();
    }
    Tell(StationEvent::Kind::Ended, record.slot, EndedText(record), record.serial, record.programmedAgain);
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
        // If the job stands at 40 and a restarted count works out at 25, it stays at 40. The
        // figure is also kept up while a unit waits, so it is right when work resumes.
        job.percent = std::max(job.percent, JobPercent(step, job.fromBootMode, stepPercent));
        const int shown = state == SlotView::State::Working ? job.percent : -1;
        SlotView& view = job.slot->view;
        stepChanged = view.step != step || view.state != state;
        // Repeated reports that would change nothing on view end here and are not published.
        if (!stepChanged && shown == view.percent) return;
        if (state == SlotView::State::Working) view.detail.clear();
        view.state = state;
        view.step = step;
        view.percent = shown;
    }
    // A step that goes back from waiting to working is told again, because the change of state
    // counts as a change of step.
    if (stepChanged && state == SlotView::State::Working) {
        Tell(StationEvent::Kind::StepStarted, job.slot->name, std::string(step), job.record.serial);
    }
    Publish();
}

}  // namespace kestrane::station
