/*
 * Turns the station's slots, unit records and totals into what an operator or another program
 * reads: state words, one percentage for a whole job, advice after a failure, and totals as text
 * or JSON. The functions share only constant tables and return new values, so they need no locking
 * among themselves. A slot's view passes through ConcludedView when its job ends and through
 * EmptiedView afterwards, which builds its "last:" text from the state and serial it finds. Port
 * names are ordered here too, with their numbers compared as numbers.
 */
#include "station/live_view.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/enum_names.h"
#include "station/unit_record.h"

namespace kestrane::station {

namespace {

// EmptiedView puts these words into its "last:" text as well, so a changed word shows up there
// too.
constexpr EnumNames<SlotView::State, 9> kSlotStates{{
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

constexpr EnumNames<StationEvent::Kind, 10> kEventNames{{
    {StationEvent::Kind::Arrived, "arrived"},
    {StationEvent::Kind::Left, "left"},
    {StationEvent::Kind::Busy, "busy"},
    {StationEvent::Kind::StepStarted, "step"},
    {StationEvent::Kind::Ended, "ended"},
    {StationEvent::Kind::Stopping, "stopping"},
    {StationEvent::Kind::Aborting, "aborting"},
    {StationEvent::Kind::RecordError, "record-error"},
    {StationEvent::Kind::DatabaseLost, "database-lost"},
    {StationEvent::Kind::DatabaseBack, "database-back"},
}};

// The part of a job's figure each step fills, from and to, in percent; the
// download (erasing and writing flash) is nearly all of the time.
struct StepShare {
    int from = 0;
    int to = 0;
};

// The ranges follow one another in step order, so a job's figure does not fall when the next step
// begins. A unit that did not come from boot mode has no boot steps, so its download starts at 0
// instead of 20. Any step not named here gets the last range, which ends at 99: a running job does
// not show 100.
StepShare ShareOf(std::string_view step, bool fromBootMode) {
    const int downloadFrom = fromBootMode ? 20 : 0;
    if (step == step::kBoot) return {0, 15};
    if (step == step::kWaitAfterBoot) return {15, 20};
    if (step == step::kDownload) return {downloadFrom, 95};
    if (step == step::kReset) return {95, 96};
    if (step == step::kWaitAfterReset) return {96, 98};
    return {98, 99};
}

}  // namespace

// Halfway through the download of a unit from boot mode the share is 20 to 95, giving 20 + 75 * 50
// / 100 = 57; without boot mode it is 95 * 50 / 100 = 47. Multiplying before dividing keeps the
// integer rounding to the last step, and the clamp holds a stray figure within the step's share.
int JobPercent(std::string_view step, bool fromBootMode, int stepPercent) {
    const StepShare share = ShareOf(step, fromBootMode);
    return share.from + (share.to - share.from) * std::clamp(stepPercent, 0, 100) / 100;
}

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// new outcome. A value outside the enumerators falls through and shows as failed, not as verified.
SlotView::State SlotStateFor(UnitOutcome outcome) {
    switch (outcome) {
        case UnitOutcome::Verified: return SlotView::State::Verified;
        case UnitOutcome::Failed: return SlotView::State::Failed;
        case UnitOutcome::Unplugged: return SlotView::State::Unplugged;
        case UnitOutcome::Interrupted: return SlotView::State::Interrupted;
    }
    return SlotView::State::Failed;
}

// Works on a copy, so whatever is not set here, such as the serial, carries over for EmptiedView
// to use. Only a failure shows its step, error and advice; other outcomes show how far the unit
// got. The percent of -1 lies outside what JobPercent returns.
SlotView ConcludedView(SlotView view, const UnitRecord& record) {
    const bool failed = record.outcome == UnitOutcome::Failed;
    view.state = SlotStateFor(record.outcome);
    view.step.clear();
    view.percent = -1;
    view.detail = failed ? record.failedStep + ": " + record.error : record.reached;
    view.advice = failed ? OperatorAdvice(record.failedStep, record.error) : "";
    return view;
}

SlotView EmptiedView(SlotView view) {
    const bool hadOutcome = view.state != SlotView::State::Waiting;
    // Has to be built before the state is overwritten below. A verified slot with serial SIM7
    // becomes "last: verified SIM7", and without a serial "last: verified". A slot that was still
    // waiting has no result to recall and gets an empty detail.
    view.detail =
        hadOutcome ? "last: " + std::string(SlotStateName(view.state)) + (view.serial.empty() ? "" : " " + view.serial)
                   : "";
    view.state = SlotView::State::Empty;
    view.step.clear();
    view.percent = -1;
    return view;
}

// A failure names its step and error; any other outcome names the point reached, or stands alone
// when that is empty.
std::string EndedText(const UnitRecord& record) {
    const std::string outcome(UnitOutcomeName(record.outcome));
    if (record.outcome == UnitOutcome::Failed) return outcome + " at " + record.failedStep + ": " + record.error;
    return record.reached.empty() ? outcome : outcome + " during " + record.reached;
}

std::string_view SlotStateName(SlotView::State state) { return NameOf(kSlotStates, state, "empty"); }

// Orders "1-2" before "1-10", which plain text order would reverse: the 1s and the dashes match,
// then "2" has fewer digits than "10". It is a strict order, so a sort can use it.
bool PortOrderLess(std::string_view left, std::string_view right) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Moves the position past the whole run of digits and returns it without leading zeros. The
    // last digit is kept, so "00" becomes "0" and not an empty text.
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
            // With leading zeros gone, more digits means a larger number, and equal lengths
            // compare correctly as text. Nothing is converted, so a long run of digits cannot
            // overflow.
            if (a.size() != b.size()) return a.size() < b.size();
            if (a != b) return a < b;
        } else {
            if (left[i] != right[j]) return left[i] < right[j];
            ++i;
            ++j;
        }
    }
    // At least one side is used up here, and the one with nothing left comes first: "1-2" before
    // "1-2.1".
    if (left.size() - i != right.size() - j) return left.size() - i < right.size() - j;
    // Keeps "1-02" and "1-2" from counting as the same port in a sorted container; identical names
    // give false, as a strict order requires.
    return left < right;  // only numbers written with leading zeros get here
}

// The first match wins, and the tests on the error's words come before those on the step: a board
// held by another program gets that advice even when it failed while booting. The words are
// searched for in the message itself, so rewording an error elsewhere can silently change the
// advice.
std::string OperatorAdvice(std::string_view step, std::string_view error) {
    const auto says = [&error](std::string_view words) { return error.find(words) != std::string_view::npos; };
    if (says("echo back error")) return "echo time-out: reseat the board and plug it in again";
    if (says("in use by")) return "held by another program: close that program, then plug the board in again";
    // Must come before the general boot advice, which would also match this step and have the
    // operator reseat a board that is not at fault. BootIntoRam writes these words when it has no
    // image.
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

std::string TotalsText(const StationTotals& totals) {
    char rate[32] = "-";
    // Rounded to a whole number for reading, so 59.6 shows as 60; the dash stays when there is no
    // rate yet.
    if (totals.unitsPerHour) std::snprintf(rate, sizeof rate, "%.0f", *totals.unitsPerHour);
    return "verified " + std::to_string(totals.verified) + ", failed " + std::to_string(totals.failed) +
           ", unplugged " + std::to_string(totals.unplugged) + ", interrupted " + std::to_string(totals.interrupted) +
           ", working " + std::to_string(totals.working) + ", units/hour " + rate +
           (totals.waitingForDatabase ? ", waiting for the database " + std::to_string(*totals.waitingForDatabase)
                                      : "");
}

std::string TotalsJson(const StationTotals& totals) {
    nlohmann::json json = {{"verified", totals.verified},   {"failed", totals.failed},
                           {"unplugged", totals.unplugged}, {"interrupted", totals.interrupted},
                           {"working", totals.working}};
    // Both optional keys are written even without a value, as null, so a reader can tell unknown
    // from 0 and finds the same keys each time. The rate is not rounded here as it is in
    // TotalsText.
    json["units_per_hour"] = totals.unitsPerHour ? nlohmann::json(*totals.unitsPerHour) : nlohmann::json();
    json["waiting_for_database"] =
        totals.waitingForDatabase ? nlohmann::json(*totals.waitingForDatabase) : nlohmann::json();
    return json.dump();
}

std::string_view StationEventName(StationEvent::Kind kind) { return NameOf(kEventNames, kind, "event"); }

}  // namespace kestrane::station
