#pragma once

#include "device/session.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"

namespace kestrane {

// Write Parameters: checks the controls, fills panel.parameterBlock and
// writes it into the selected unit's flash block 7 in one flash sequence.
// Check failures go to the log, channel and command failures to error boxes,
// the block write's own result to one log line.
// Succeeded only when every command of the sequence was answered, the
// closing eftFlashEnd included.
Outcome WriteParameters(Session& session, PanelState& panel, const ParameterSet& controls);

// The write of Write Parameters on a block already checked and stamped:
// opens the channel, runs the flash sequence, closes the channel.
Outcome WriteParameterBlock(Session& session, const ParameterBlock& block);

}  // namespace kestrane
