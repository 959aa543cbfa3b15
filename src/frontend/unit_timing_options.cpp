/*
 * Offers two timing options on the command line and turns the parsed milliseconds into the
 * operations' Settings.
 */
#include "frontend/unit_timing_options.h"

#include <CLI/CLI.hpp>
#include <string>

namespace kestrane::frontend {

void AddUnitTimingOptions(CLI::App& app, UnitTimingOptions& options) {
    // The help takes its defaults from this fresh instance, so values already set in `options` are
    // not shown as defaults.
    const UnitTimingOptions defaults;
    app.add_option("--echo-timeout-ms", options.echoTimeoutMs,
                   "How long to wait for a unit's answer (default " + std::to_string(defaults.echoTimeoutMs) + ")")
        ->option_text("MS")
        ->check(CLI::Range(1, 600000));
    // A pause of 0 is accepted, whereas the wait for an answer must be at least 1.
    app.add_option("--block-pause-ms", options.blockPauseMs,
                   "Pause before each erase and data block of a download (default " +
                       std::to_string(defaults.blockPauseMs) + ")")
        ->option_text("MS")
        ->check(CLI::Range(0, 10000));
}

Settings UnitSettings(const UnitTimingOptions& options) {
    Settings settings;
    settings.echoTimeout = std::chrono::milliseconds(options.echoTimeoutMs);
    settings.blockPause = std::chrono::milliseconds(options.blockPauseMs);
    return settings;
}

}  // namespace kestrane::frontend
