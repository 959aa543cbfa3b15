#pragma once

#include "device/session.h"

namespace CLI {
class App;
}  // namespace CLI

namespace kestrane::frontend {

// How long to wait for a unit's answer and how long to pause before each
// erase and data block: for units or cables slower than the defaults expect.
// The same options, checked the same way, in the window and on the command line.
struct UnitTimingOptions {
    int echoTimeoutMs = 10000;
    int blockPauseMs = 5;
};

void AddUnitTimingOptions(CLI::App& app, UnitTimingOptions& options);

// The operations' settings with these timings; everything else at its default.
Settings UnitSettings(const UnitTimingOptions& options);

}  // namespace kestrane::frontend
