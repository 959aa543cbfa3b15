#include "station/unit_script.h"

#include <array>
#include <cstdio>
#include <utility>

#include "base/hex_text.h"

namespace kestrane::station {

namespace {

std::string Seconds(EventTimeline::Duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

std::int64_t Milliseconds(EventTimeline::Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

UnitScript::UnitScript(UnitSteps& steps, EventTimeline& timeline, const StationSettings& settings, JobHost& host,
                       UnitRecord& record, const std::optional<FileRecord>& bootImage)
    : steps_(steps), timeline_(timeline), settings_(settings), host_(host), record_(record), bootImage_(bootImage) {}

UnitScript::End UnitScript::Run() {
    if (host_.Device().kind == AttachedKind::BootDevice) {
        if (const std::optional<End> ended = BootUnit()) return *ended;
    }
    return RunUnitSteps();
}

// Boot image into RAM, then the unit it became at the same port. An end
// when the job ended here.
std::optional<UnitScript::End> UnitScript::BootUnit() {
    record_.bootImage = bootImage_;
    StepOutcome booted;
    EventTimeline::Duration began{};
    bool toldBusy = false;
    for (;;) {
        host_.ShowStep(step::kBoot, 0);
        began = timeline_.Time();
        // The boot-mode device leaves as it starts the image.
        host_.ExpectReturn();
        booted = steps_.BootIntoRam(host_.Device(), {[&](int percent) { host_.ShowStep(step::kBoot, percent); }});
        if (booted.end != StepOutcome::End::Busy) break;
        if (!RetryWhenFree(step::kBoot, booted.error, toldBusy)) return End::Abandoned;
    }
    if (!booted.Ok()) {
        FailStep(step::kBoot, began, booted);
        return End::Concluded;
    }
    EndStep(step::kBoot, began, StepResult::Ok, "");
    host_.ShowStep(step::kWaitAfterBoot, -1);
    const EventTimeline::Duration waiting = timeline_.Time();
    // The started unit is taken only once the boot-mode device was seen to leave.
    const JobHost::Return back = host_.AwaitReturn(waiting + settings_.waitAfterBoot, "");
    if (back == JobHost::Return::Back) {
        EndStep(step::kWaitAfterBoot, waiting, StepResult::Ok, "");
        return std::nullopt;
    }
    if (back == JobHost::Return::Pulled) {
        EndUnit(step::kWaitAfterBoot, waiting, StepResult::Unplugged,
                "the board was pulled out before it came up as a unit");
    } else {
        const std::string within = " within " + Seconds(settings_.waitAfterBoot);
        FailStep(
            step::kWaitAfterBoot, waiting,
            {StepOutcome::End::Failed, host_.Departures() == 0 ? "the boot-mode device did not leave the bus at port " +
                                                                     record_.slot + within + " after the boot"
                                                               : "no unit came up at port " + record_.slot + within});
    }
    return End::Concluded;
}

// A device another program holds is tried again once it may be free. False:
// it stayed held until it was pulled or the station was stopped.
bool UnitScript::RetryWhenFree(std::string_view step, const std::string& error, bool& toldBusy) {
    host_.ShowStep(step, -1, SlotView::State::Busy);
    if (!toldBusy) host_.TellBusy(error);
    toldBusy = true;
    if (host_.Left() || host_.Stop() != StopLevel::Running) return false;
    timeline_.Pause(settings_.busyRetry);
    return true;
}

UnitScript::End UnitScript::RunUnitSteps() {
    host_.Identified();

    // Download; a unit another program holds is tried again until it is free.
    // Told once: the retries of a unit that stays held change nothing to see.
    DownloadOutcome downloaded;
    EventTimeline::Duration began{};
    bool toldBusy = false;
    host_.ShowStep(step::kDownload, 0);
    for (;;) {
        began = timeline_.Time();
        downloaded = steps_.Download(host_.Device(), {[&](int percent) { host_.ShowStep(step::kDownload, percent); }});
        if (downloaded.step.end != StepOutcome::End::Busy) break;
        if (!RetryWhenFree(step::kDownload, downloaded.step.error, toldBusy)) return End::Abandoned;
    }
    record_.parametersSha256 = downloaded.parametersSha256;
    if (!downloaded.step.Ok()) {
        FailStep(step::kDownload, began, downloaded.step);
        return End::Concluded;
    }
    EndStep(step::kDownload, began, StepResult::Ok, "");

    host_.ShowStep(step::kReset, -1);
    began = timeline_.Time();
    // A unit leaves the bus as it resets and comes back as itself.
    host_.ExpectReturn();
    const StepOutcome reset = steps_.Reset(host_.Device());
    // A unit may leave the bus before its answer to Reset is out: one whose
    // Reset failed was reset all the same when it comes back as itself.
    const bool cameBack =
        !reset.Ok() && !Aborted() &&
        host_.AwaitReturn(timeline_.Time() + settings_.waitAfterReset, record_.serial) == JobHost::Return::Back;
    if (!reset.Ok() && !cameBack) {
        FailStep(step::kReset, began, reset);
        return End::Concluded;
    }
    EndStep(step::kReset, began, StepResult::Ok, "");

    StatusOutcome status;
    if (AwaitAnswerAfterReset(status)) JudgeStatus(status);
    return End::Concluded;
}

// Back at the same port with the serial it had, and answering Read Status.
// A unit answers Reset before it leaves the bus, and its leaving is told a
// moment later still: until then what answers at the port is the instance
// that was reset, so nothing is read before the unit was seen to leave.
bool UnitScript::AwaitAnswerAfterReset(StatusOutcome& status) {
    host_.ShowStep(step::kWaitAfterReset, -1);
    const EventTimeline::Duration began = timeline_.Time();
    const EventTimeline::Duration deadline = began + settings_.waitAfterReset;
    for (;;) {
        const JobHost::Return back = host_.AwaitReturn(deadline, record_.serial);
        if (back == JobHost::Return::Pulled) {
            EndUnit(step::kWaitAfterReset, began, StepResult::Unplugged,
                    "the board was pulled out, or another one put in its place");
            return false;
        }
        if (back == JobHost::Return::Back) {
            status = steps_.ReadStatus(host_.Device());
            if (status.step.Ok()) break;
            // It left and came back: gone now, it was pulled while its status was read.
            if (status.step.end == StepOutcome::End::Gone) {
                EndStep(step::kWaitAfterReset, began, StepResult::Ok, "");
                EndUnit(step::kStatus, timeline_.Time(), StepResult::Unplugged, status.step.error);
                return false;
            }
        }
        if (timeline_.Time() >= deadline || Aborted()) {
            const bool stopped = Aborted();
            const std::string why = stopped ? "stopped"
                                    : host_.Departures() == 0
                                        ? "the unit did not leave the bus at port " + record_.slot + " within " +
                                              Seconds(settings_.waitAfterReset) + " after Reset"
                                        : "the unit did not answer at port " + record_.slot + " within " +
                                              Seconds(settings_.waitAfterReset) + " after Reset" +
                                              (status.step.error.empty() ? "" : " (" + status.step.error + ")");
            EndUnit(step::kWaitAfterReset, began, stopped ? StepResult::Interrupted : StepResult::Failed, why);
            return false;
        }
        timeline_.Pause(settings_.returnPoll);
    }
    EndStep(step::kWaitAfterReset, began, StepResult::Ok, "");
    return true;
}

// The words are recorded always; they fail the unit only by the line's own rules.
void UnitScript::JudgeStatus(const StatusOutcome& status) {
    host_.ShowStep(step::kStatus, -1);
    const EventTimeline::Duration began = timeline_.Time();
    record_.statusWords = std::array<std::uint32_t, 2>{status.word0, status.word1};
    std::string broken;
    for (const StatusRule& rule : settings_.statusRules) {
        if (!rule.HoldsFor(status.word0, status.word1)) broken += (broken.empty() ? "" : ", ") + rule.Text();
    }
    if (!broken.empty()) {
        const std::string why =
            "status words " + HexWord(status.word0) + " " + HexWord(status.word1) + " break --expect-status " + broken;
        EndUnit(step::kStatus, began, StepResult::Failed, why);
        return;
    }
    EndUnit(step::kStatus, began, StepResult::Ok, "");
}

// The unit's verdict follows from the step it ended in: Ok only for the last
// step; a failure keeps the step and why, an unplug or interruption how far
// the unit got.
void UnitScript::EndUnit(std::string_view step, EventTimeline::Duration began, StepResult result, std::string error) {
    EndStep(step, began, result, error);
    switch (result) {
        case StepResult::Ok: record_.outcome = UnitOutcome::Verified; break;
        case StepResult::Failed:
            record_.outcome = UnitOutcome::Failed;
            record_.failedStep = step;
            record_.error = std::move(error);
            break;
        case StepResult::Unplugged:
            record_.outcome = UnitOutcome::Unplugged;
            record_.reached = step;
            break;
        case StepResult::Interrupted:
            record_.outcome = UnitOutcome::Interrupted;
            record_.reached = step;
            break;
    }
}

void UnitScript::EndStep(std::string_view step, EventTimeline::Duration began, StepResult result, std::string error) {
    record_.steps.push_back({std::string(step), result, Milliseconds(timeline_.Time() - began), std::move(error)});
}

// A failed step is an unplug when the device is gone (the exchange said so,
// or the system reports it), an interruption when the second stop aborted
// it, and a failure otherwise.
void UnitScript::FailStep(std::string_view step, EventTimeline::Duration began, const StepOutcome& outcome) {
    if (Aborted()) {
        EndUnit(step, began, StepResult::Interrupted, outcome.error);
    } else if (outcome.end == StepOutcome::End::Gone || DeviceGone()) {
        EndUnit(step, began, StepResult::Unplugged, outcome.error);
    } else {
        EndUnit(step, began, StepResult::Failed, outcome.error);
    }
}

// The report of a pull may come a little after the failed exchange it caused.
bool UnitScript::DeviceGone() {
    const EventTimeline::Duration deadline = timeline_.Time() + settings_.unplugGrace;
    for (;;) {
        timeline_.Pause(EventTimeline::Duration{0});
        if (host_.Left()) return true;
        if (timeline_.Time() >= deadline) return false;
        timeline_.Pause(settings_.returnPoll);
    }
}

}  // namespace kestrane::station
