#include "params/parameter_write.h"

#include <string>
#include <utility>
#include <vector>

#include "protocol/command_report.h"
#include "protocol/flash_layout.h"
#include "params/parameter_block.h"

namespace kestrane {
namespace {

SendResult SendParameterBlock(CommandChannel& channel, const ParameterBlock& block) {
    EncodeParameterBlock(channel.Outgoing(), channel.NextSequenceNumber(), block);
    return channel.SendCommand();
}

// Steps from eftFlashBegin to eftFlashEnd on an open channel; the channel's
// boxes tell what went wrong.
void RunFlashSequence(Session& session, const ParameterBlock& block, Outcome& outcome) {
    CommandChannel& channel = session.channel;
    if (channel.BeginFlashSequence() != SendResult::Sent) return;
    if (channel.EraseFlashBlock(channel.NextSequenceNumber(), kParameterFlashBlock) != SendResult::Sent) return;
    if (channel.SetFlashAddress(channel.NextSequenceNumber(), kParameterFlashAddress) != SendResult::Sent) return;

    const bool written = SendParameterBlock(channel, block) == SendResult::Sent;
    AppendLog(session.events, written ? "\n\rParameter write to device success ... ... \n\r"
                                      : "\n\rParameter write to device error ... ... \n\r");
    // The sequence is closed whatever the data command gave.
    const bool ended = channel.SendFlashEnd(channel.NextSequenceNumber()) == SendResult::Sent;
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
    StoreColourSystem(panel.parameterBlock, controls.colourSystem);
    if (!failures.empty()) return outcome;

    StampParameterBlock(panel.parameterBlock, session.clock.SecondsSinceEpoch());
    return WriteParameterBlock(session, panel.parameterBlock);
}

Outcome WriteParameterBlock(Session& session, const ParameterBlock& block) {
    Outcome outcome;
    if (session.channel.OpenCommandChannel() == OpenResult::Open) RunFlashSequence(session, block, outcome);
    session.channel.CloseCommandChannel();
    return Concluded(session, std::move(outcome));
}

}  // namespace kestrane
