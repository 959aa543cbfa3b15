#include "params/parameter_write.h"

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/command_codes.h"
#include "params/parameter_block.h"

namespace kestrane {
namespace {

// The payload length byte holds only the low 8 bits of the block's length;
// all 292 bytes follow all the same.
constexpr std::uint8_t kParameterPayloadLength = static_cast<std::uint8_t>(kParameterBlockSize);

SendResult SendParameterBlock(CommandChannel& channel, const ParameterBlock& block) {
    channel.BuildCommand(channel.NextSequenceNumber(), CommandCode::eftWriteData, kWriteParameterBlock,
                         kParameterPayloadLength);
    std::copy(block.begin(), block.end(), channel.Payload().begin());
    return channel.SendCommand();
}

// Steps from eftFlashBegin to eftFlashEnd on an open channel.
Outcome RunFlashSequence(Session& session, const ParameterBlock& block) {
    CommandChannel& channel = session.channel;
    if (channel.BeginFlashSequence() != SendResult::Sent) return Outcome::Failed;
    if (channel.EraseFlashBlock(channel.NextSequenceNumber(), kParameterFlashBlock, 1) != SendResult::Sent) {
        return Outcome::Failed;
    }
    if (channel.SetFlashAddress(channel.NextSequenceNumber(), kParameterFlashAddress) != SendResult::Sent) {
        return Outcome::Failed;
    }

    const bool written = SendParameterBlock(channel, block) == SendResult::Sent;
    AppendLogNow(session.ui, written ? "\n\rParameter write to device success ... ... \n\r"
                                     : "\n\rParameter write to device error ... ... \n\r");
    // The sequence is closed whatever the data command gave.
    const bool ended = channel.SendFlashEnd(channel.NextSequenceNumber()) == SendResult::Sent;
    return written && ended ? Outcome::Succeeded : Outcome::Failed;
}

}  // namespace

Outcome WriteParameters(Session& session, PanelState& panel, const ParameterSet& controls) {
    if (!panel.parametersLoaded) {
        AppendLogNow(session.ui, "Parameters has not been loaded\r\n");
        return Outcome::Failed;
    }

    const std::vector<std::string> failures = CheckAndStoreParameters(controls, panel.parameterBlock);
    for (const std::string& line : failures) AppendLogNow(session.ui, line);
    StoreColourSystem(panel.parameterBlock, controls.colourSystem);
    if (!failures.empty()) return Outcome::Failed;

    StampParameterBlock(panel.parameterBlock, session.clock.SecondsSinceEpoch());

    Outcome outcome = Outcome::Failed;
    if (session.channel.OpenCommandChannel() == OpenResult::Open) {
        outcome = RunFlashSequence(session, panel.parameterBlock);
    }
    session.channel.CloseCommandChannel();
    return outcome;
}

}  // namespace kestrane
