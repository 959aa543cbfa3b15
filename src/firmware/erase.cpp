#include "firmware/erase.h"

#include <array>
#include <string>
#include <utility>

#include "protocol/flash_layout.h"

namespace kestrane {
namespace {

constexpr std::array<std::uint8_t, 3> kRegionStartBlocks{kFirmwareSetLayout.img.FirstBlock(), kParameterFlashBlock,
                                                         kFirmwareSetLayout.bit.FirstBlock()};

// The channel's boxes tell what failed.
void EraseRegions(Session& session, Outcome& outcome) {
    CommandChannel& channel = session.channel;
    if (channel.OpenCommandChannel() != OpenResult::Open || channel.BeginFlashSequence() != SendResult::Sent) {
        AppendLog(session.events, "\n\rErasing failed .....\n\r");
        return;
    }
    AppendLog(session.events, "\n\rErasing blocks .....\n\r");
    // A failed block does not stop the others; the outcome still tells it.
    for (std::uint8_t block : kRegionStartBlocks) {
        if (channel.EraseFlashBlock(channel.NextSequenceNumber(), block) == SendResult::Sent) {
            outcome.AddDone("flash block " + std::to_string(block) + " erased");
        }
    }
    AppendLog(session.events, "\n\rEnd of erasing .....\n\r");
    channel.SendFlashEnd(channel.NextSequenceNumber());
}

}  // namespace

Outcome Erase(Session& session) {
    Outcome outcome;
    EraseRegions(session, outcome);
    session.channel.CloseCommandChannel();
    return Concluded(session, std::move(outcome));
}

}  // namespace kestrane
