#include "params/parameter_write.h"

#include <string>
#include <utility>
#include <vector>

#include "protocol/flash_layout.h"
#include "params/parameter_block.h"

namespace kestrane {
namespace {

// Steps from eftFlashBegin to eftFlashEnd on an open channel.
void RunFlashSequence(Session& session, const ParameterBlock& block, Outcome& outcome) {
    Result<FlashSequence> sequence = session.channel.BeginFlashSequence();
    if (!Succeeded(session, outcome, sequence)) return;
    if (!Succeeded(session, outcome, sequence->EraseFlashBlock(kParameterFlashBlock))) return;
    if (!Succeeded(session, outcome, sequence->SetFlashAddress(kParameterFlashAddress))) return;

    const bool written = Succeeded(session, outcome, sequence->WriteParameterBlock(block));
    AppendLog(session.events, written ? "\n\rParameter write to device success ... ... \n\r"
                                      : "\n\rParameter write to device error ... ... \n\r");
    // The sequence is closed whatever the data command gave.
    const bool ended = Succeeded(session, outcome, sequence->SendFlashEnd());
    if (written && ended) outcome.AddDone("parameters written");
}

}  // namespace

Outcome WriteParameters(Session& session, PanelState& panel, const ParameterSet& controls) {
    Outcome outcome;
    if (!panel.parametersLoaded) {
        LogFailure(session, outcome, "Parameters has not been loaded\r\n");
        return outcome;
    }

    const std::vector<std::string> failures = CheckAndStoreParameters(controls, panel.parameterBlock);
    for (const std::string& line : failures) LogFailure(session, outcome, line);
    // Runs even when a check failed, so the panel's block takes the colour system although nothing
    // is then sent.
    StoreColourSystem(panel.parameterBlock, controls.colourSystem);
    if (!failures.empty()) return outcome;

    // Stamped last, once the block's contents are final and known to be going out.
    StampParameterBlock(panel.parameterBlock, session.clock.SecondsSinceEpoch());
    return WriteParameterBlock(session, panel.parameterBlock);
}

Outcome WriteParameterBlock(Session& session, const ParameterBlock& block) {
    return WithChannel(session, [&](Outcome& outcome) { RunFlashSequence(session, block, outcome); });
}

}  // namespace kestrane
