#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station/unit_record.h"

namespace kestrane::station {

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
SlotView::State SlotStateFor(UnitOutcome outcome);
// The slot once its unit's record is written: the outcome, and what to do
// with a board that failed.
SlotView ConcludedView(SlotView view, const UnitRecord& record);
// The slot once its board left with no job on it: the last outcome stays
// in sight until the next board.
SlotView EmptiedView(SlotView view);
// What the live view says of a unit's end, as the event's text.
std::string EndedText(const UnitRecord& record);

// The whole job's figure while `step` is at `stepPercent`: each step fills
// its own share, the download (erasing and writing flash) nearly all of it.
int JobPercent(std::string_view step, bool fromBootMode, int stepPercent);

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
    std::optional<int> waitingForDatabase;  // records not yet in the line's database; none: no database
};
// The totals as one line, as every live view shows them.
std::string TotalsText(const StationTotals& totals);
// The totals as a JSON object, as the line's database keeps a station's:
// verified, failed, unplugged, interrupted, working, units_per_hour and
// waiting_for_database, the last two null when there is no figure.
std::string TotalsJson(const StationTotals& totals);

struct StationEvent {
    enum class Kind {
        Arrived,
        Left,
        Busy,
        StepStarted,
        Ended,
        Stopping,
        Aborting,
        RecordError,
        DatabaseLost,  // the line's database went out of reach: records wait
        DatabaseBack,  // it answers again
    };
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

}  // namespace kestrane::station
