#pragma once

#include "device/session.h"

namespace CLI {
class App;
}  // namespace CLI

namespace kestrane::frontend {

// How long to wait for a unit's answer and how long to pause before each
// erase and data block: for units or cables slower than the defaults expect.
// The same options, checked the same way, in the window and on the command line.
// Their defaults are the operations' own (Settings).
struct UnitTimingOptions {
    int echoTimeoutMs = static_cast<int>(Settings{}.echoTimeout.count());
    int blockPauseMs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Settings{}.blockPause).count());
};

void AddUnitTimingOptions(CLI::App& app, UnitTimingOptions& options);

// The operations' settings with these timings; everything else at its default.
Settings UnitSettings(const UnitTimingOptions& options);

}  // namespace kestrane::frontend
