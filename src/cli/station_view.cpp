#include "cli/station_view.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace kestrane::cli {

using station::SlotView;
using station::StationTotals;

StationView::StationView(Mode mode, std::FILE* out) : mode_(mode), out_(out) {}

std::string SlotRow(const SlotView& slot) {
    char head[64];
    // The widths are minimums: a slot name over 12 characters pushes the later columns to the
    // right. snprintf cuts what does not fit the buffer, so long names cannot overrun it.
    std::snprintf(head, sizeof head, "%-12s %-11s", slot.slot.c_str(), std::string(SlotStateName(slot.state)).c_str());
    std::string row = head;
    std::string step = slot.step;
    // A negative percent means there is none to show. Step "A" at 40 gives "A 40%"; with no step
    // the number is left out too.
    if (!step.empty() && slot.percent >= 0) step += " " + std::to_string(slot.percent) + "%";
    char middle[48];
    std::snprintf(middle, sizeof middle, " %-22s %-16s", step.c_str(), slot.serial.empty() ? "-" : slot.serial.c_str());
    row += middle;
    if (slot.programmedAgain) row += " programmed again";
    if (!slot.detail.empty()) row += " " + slot.detail;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

void StationView::Changed(const std::vector<SlotView>& slots, const StationTotals& totals) {
    if (mode_ != Mode::Table) return;
    rows_.clear();
    // Escaped before the rows are joined: a line break a unit put in its
    // serial is shown, and never starts a row of its own.
    for (const SlotView& slot : slots) rows_ += TerminalText(SlotRow(slot), Tabs::Keep) + "\n";
    rows_ += station::TotalsText(totals) + "\n";
    Redraw();
}

// The notices are drawn with the table, below it: written on their own, the
// next redraw would draw the table over them.
void StationView::Redraw() {
    const std::string table = rows_ + notices_ + database_ + alarms_;
    if (table == lastTable_) return;
    const std::size_t alarmsBegin = rows_.size() + notices_.size() + database_.size();
    // Back to the first row drawn, then every row anew, each line cleared first.
    if (rowsDrawn_ > 0) std::fprintf(out_, "\x1b[%dA", rowsDrawn_);
    rowsDrawn_ = 0;
    // Every row is escaped already: its line breaks are the table's own.
    std::size_t begin = 0;
    while (begin < table.size()) {
        const std::size_t end = table.find('\n', begin);
        const std::string row = table.substr(begin, end - begin);
        std::fprintf(out_, begin >= alarmsBegin ? "\r\x1b[2K\x1b[31m%s\x1b[0m\n" : "\r\x1b[2K%s\n", row.c_str());
        ++rowsDrawn_;
        begin = end + 1;
    }
    std::fflush(out_);
    lastTable_ = table;
}

namespace {

// The serial beside an outcome, so that a line's software need not follow
// the port's earlier events to know whose outcome it is.
std::string SerialNote(const station::StationEvent& event) {
    // Gives " (serial X)" or " (serial X, programmed again)", and nothing for other events or when
    // the serial is unknown.
    if (event.kind != station::StationEvent::Kind::Ended || event.serial.empty()) return {};
    return " (serial " + event.serial + (event.programmedAgain ? ", programmed again)" : ")");
}

// A record the file could not take is kept on standard error, one line
// each, so no unit's record is lost.
void KeepRecordOnStandardError(const station::StationEvent& event) {
    if (event.kind != station::StationEvent::Kind::RecordError || event.record.empty()) return;
    std::fprintf(stderr, "record not written: %s\n", event.record.c_str());
    std::fflush(stderr);
}

}  // namespace

void StationView::Happened(const station::StationEvent& event) {
    KeepRecordOnStandardError(event);
    const std::string kind(station::StationEventName(event.kind));
    if (mode_ == Mode::Json) {
        nlohmann::json line = {{"time", event.at}, {"event", kind}, {"slot", event.slot}};
        if (!event.serial.empty()) line["serial"] = event.serial;
        if (event.kind == station::StationEvent::Kind::Ended) line["programmed_again"] = event.programmedAgain;
        line["detail"] = event.text;
        std::fprintf(out_, "%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        std::fflush(out_);
        return;
    }
    // Piped or on the terminal, the operator learns what a second Ctrl-C does.
    const std::string abortNote = event.kind == station::StationEvent::Kind::Stopping
                                      ? "; press Ctrl-C again to abort them mid-flash (recorded as interrupted)"
                                      : "";
    const std::string line =
        TerminalText((event.slot.empty() ? "station" : event.slot) + ": " + kind +
                         (event.text.empty() ? "" : ": " + event.text) + abortNote + SerialNote(event),
                     Tabs::Keep);
    if (mode_ == Mode::Lines) {
        std::fprintf(out_, "%s %s\n", event.at.c_str(), line.c_str());
        std::fflush(out_);
        return;
    }
    // On the table only what it cannot show: stopping, and records that failed.
    if (event.kind == station::StationEvent::Kind::Stopping) {
        notices_ += line + "\n";
    } else if (event.kind == station::StationEvent::Kind::Aborting) {
        notices_ += line + "\n";
    } else if (event.kind == station::StationEvent::Kind::RecordError) {
        alarms_ += line + "\n";
    } else if (event.kind == station::StationEvent::Kind::DatabaseLost) {
        database_ = line + "\n";
    } else if (event.kind == station::StationEvent::Kind::DatabaseBack) {
        database_.clear();
    } else {
        return;
    }
    Redraw();
}

void StationView::Summary(const StationTotals& totals, const station::StationResult& result) {
    if (mode_ == Mode::Json) {
        nlohmann::json line = {{"event", "summary"},
                               {"verified", totals.verified},
                               {"failed", totals.failed},
                               {"unplugged", totals.unplugged},
                               {"interrupted", totals.interrupted},
                               {"not_worked", result.notWorked},
                               {"not_taken", result.notTaken}};
        line["units_per_hour"] = totals.unitsPerHour ? nlohmann::json(*totals.unitsPerHour) : nlohmann::json();
        std::fprintf(out_, "%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        std::string notTaken;
        for (const std::string& board : result.notTaken) notTaken += (notTaken.empty() ? "" : ", ") + board;
        std::fprintf(out_, "station: %s%s%s\n", station::TotalsText(totals).c_str(),
                     result.notWorked > 0
                         ? (", not worked " + std::to_string(result.notWorked) + " (held by another program)").c_str()
                         : "",
                     result.notTaken.empty() ? ""
                                             : (", not taken " + std::to_string(result.notTaken.size()) +
                                                " (never worked: " + notTaken + ")")
                                                   .c_str());
    }
    std::fflush(out_);
}

}  // namespace kestrane::cli
