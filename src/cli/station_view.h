#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "station/station.h"

namespace kestrane::cli {

// The station's live view on the terminal: one row per slot redrawn in
// place and a totals line; piped, one line per event; with --json, one JSON
// object per event, for a line's own software to follow.
class StationView final : public station::StationObserver {
public:
    enum class Mode { Table, Lines, Json };
    StationView(Mode mode, std::FILE* out);

    void Changed(const std::vector<station::SlotView>& slots, const station::StationTotals& totals) override;
    void Happened(const station::StationEvent& event) override;

    // The closing totals, as a line (or a JSON object), and the boards left
    // as they were.
    void Summary(const station::StationTotals& totals, const station::StationResult& result);

private:
    void Redraw();

    const Mode mode_;
    std::FILE* out_;
    std::string rows_;     // the slots and the totals
    std::string notices_;  // what the operator must see until the end: stopping, aborting
    std::string alarms_;   // the same, drawn in red: records that could not be written
    std::string database_;  // while the line's database is away: that it is, drawn with the notices
    std::string lastTable_;
    int rowsDrawn_ = 0;
};

std::string SlotRow(const station::SlotView& slot);

}  // namespace kestrane::cli
