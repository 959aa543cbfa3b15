#include "firmware/erase.h"

#include <array>
#include <string>
#include <utility>

#include "protocol/flash_layout.h"

namespace kestrane {
namespace {

constexpr std::array<std::uint8_t, 3> kRegionStartBlocks{kFirmwareSetLayout.img.FirstBlock(), kParameterFlashBlock,
                                                         kFirmwareSetLayout.bit.FirstBlock()};

// False when no flash sequence could be begun.
bool EraseRegions(Session& session, Outcome& outcome) {
    Result<FlashSequence> sequence = session.channel.BeginFlashSequence();
    if (!Succeeded(session, outcome, sequence)) return false;
    AppendLog(session.events, "\n\rErasing blocks .....\n\r");
    // A failed block does not stop the others; the outcome still tells it.
    for (std::uint8_t block : kRegionStartBlocks) {
        if (Succeeded(session, outcome, sequence->EraseFlashBlock(block))) {
            outcome.AddDone("flash block " + std::to_string(block) + " erased");
        }
    }
    AppendLog(session.events, "\n\rEnd of erasing .....\n\r");
    // Closed whatever it answers; its failure is still told.
    Succeeded(session, outcome, sequence->SendFlashEnd());
    return true;
}

}  // namespace

Outcome Erase(Session& session) {
    bool begun = false;
    Outcome outcome = WithChannel(session, [&](Outcome& opened) { begun = EraseRegions(session, opened); });
    if (!begun) AppendLog(session.events, "\n\rErasing failed .....\n\r");
    return outcome;
}

}  // namespace kestrane
