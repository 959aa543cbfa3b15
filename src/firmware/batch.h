#pragma once

#include <string>
#include <vector>

#include "device/session.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"

namespace kestrane {

// What one unit of a batch went through.
struct UnitBatchResult {
    int index = 0;
    std::string path;
    Outcome firmware;    // both files and the parameter write that follows them
    Outcome parameters;  // the second parameter write
    Outcome reset;
    bool busy = false;  // another program held the unit: nothing was sent to it
    Outcome refusal;    // why nothing was sent, when busy

    bool Succeeded() const { return !busy && firmware.Ok() && parameters.Ok() && reset.Ok(); }
    // Everything the unit went through, in order.
    Outcome All() const;
};

struct BatchReport {
    // The refusal that stopped the batch, or what every unit went through.
    Outcome outcome;
    bool started = false;                // false: one of the three refusals
    std::vector<UnitBatchResult> units;  // in list order
};

// The three checks of Volume Download, in order; the first that fails is
// reported (box or log line) and is the outcome's failure.
Outcome VolumeDownloadMayStart(Session& session, const PanelState& panel);

// One unit's turn: empties the log, names the entry, selects it (without the
// selection's log line), then Download Firmware, Write Parameters and Reset.
UnitBatchResult RunBatchEntry(Session& session, PanelState& panel, int index, const ParameterSet& controls);

// Volume Download: every entry listed now, in list order, one after another,
// whatever the previous unit did. The window ignores the report.
BatchReport VolumeDownload(Session& session, PanelState& panel, const ParameterSet& controls);

}  // namespace kestrane
