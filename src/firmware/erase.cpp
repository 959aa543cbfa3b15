#include "firmware/erase.h"

#include <array>

namespace kestrane {
namespace {

constexpr std::array<std::uint8_t, 3> kRegionStartBlocks{0, kParameterFlashBlock, 32};

Outcome EraseRegions(Session& session) {
    CommandChannel& channel = session.channel;
    if (channel.OpenCommandChannel() != OpenResult::Open || channel.BeginFlashSequence() != SendResult::Sent) {
        AppendLogNow(session.ui, "\n\rErasing failed .....\n\r");
        return Outcome::Failed;
    }
    AppendLogNow(session.ui, "\n\rErasing blocks .....\n\r");
    // A failed block does not stop the others; the outcome still tells it.
    Outcome outcome = Outcome::Succeeded;
    for (std::uint8_t block : kRegionStartBlocks) {
        if (channel.EraseFlashBlock(channel.NextSequenceNumber(), block, 1) != SendResult::Sent) {
            outcome = Outcome::Failed;
        }
    }
    AppendLogNow(session.ui, "\n\rEnd of erasing .....\n\r");
    if (channel.SendFlashEnd(channel.NextSequenceNumber()) != SendResult::Sent) outcome = Outcome::Failed;
    return outcome;
}

}  // namespace

Outcome Erase(Session& session) {
    const Outcome outcome = EraseRegions(session);
    session.channel.CloseCommandChannel();
    return outcome;
}

}  // namespace kestrane
