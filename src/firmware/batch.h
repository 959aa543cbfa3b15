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
    Outcome firmware = Outcome::Failed;    // both files and the parameter write that follows them
    Outcome parameters = Outcome::Failed;  // the second parameter write
    Outcome reset = Outcome::Failed;
    bool busy = false;  // another program held the unit: nothing was sent to it

    bool Succeeded() const {
        return firmware == Outcome::Succeeded && parameters == Outcome::Succeeded && reset == Outcome::Succeeded;
    }
};

struct BatchReport {
    // Failed when the batch refused to start or any unit failed.
    Outcome outcome = Outcome::Failed;
    bool started = false;  // false: one of the three refusals
    std::vector<UnitBatchResult> units;  // in list order
};

// The three checks of Volume Download, in order; the first that fails is
// reported (box or log line) and false returned.
bool VolumeDownloadMayStart(Session& session, const PanelState& panel);

// One unit's turn: empties the log, names the entry, selects it (without the
// selection's log line), then Download Firmware, Write Parameters and Reset.
UnitBatchResult RunBatchEntry(Session& session, PanelState& panel, int index, const ParameterSet& controls);

// Volume Download: every entry listed now, in list order, one after another,
// whatever the previous unit did. The window ignores the report.
BatchReport VolumeDownload(Session& session, PanelState& panel, const ParameterSet& controls);

}  // namespace kestrane
