/*
 * Builds the command line and runs the chosen subcommand. The register functions fill a list of
 * Command entries that tie a CLI11 node to its callbacks, and RunCommand takes one entry through
 * fixed stages: context, option conflicts, input checks, unit selection, the command's `run`, then
 * Finish. A stage that refuses keeps `run` from being called, so a bad input file is told before a
 * unit is selected.
 */
#include "cli/commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cli/command_context.h"
#include "cli/command_groups.h"

namespace kestrane::cli {

// CLI11 keeps references to the fields of `options` and writes them while it parses, so the object
// must outlive the parse.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("--device", options.device,
                   "Path of the unit to work on (default: the first in sorted order); not with batch, boot or station, "
                   "which work every unit")
        ->option_text("PATH");
    app.add_option("--serial", options.serial,
                   "Serial number of the unit to work on, instead of --device; not with batch, boot or station")
        ->option_text("SERIAL")
        ->excludes("--device");
    app.add_flag("--json", options.json, "Print one JSON document (ok, log, errors and the command's fields)");
    frontend::AddUnitTimingOptions(app, options.timing);
    app.add_option("--wait-for-unit", options.waitForUnitSeconds,
                   "Wait up to SECONDS for a unit that another program is using (default 0: refuse at once)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.0, 86400.0));
    frontend::AddBackendOptions(app, options.backend);
}

int RunCommand(const GlobalOptions& options, Command& command, std::unique_ptr<frontend::BackendStack> stack) {
    // Comes before Create on purpose: such a command gets no context, and neither the checks below
    // nor Finish apply to it.
    if (command.runAlone) return command.runAlone(options);
    std::unique_ptr<CommandContext> context = CommandContext::Create(options, command.needsTimeline, std::move(stack));
    // Create has already told the reason on standard error, so only the status is left to give.
    if (!context) return kExitUsage;
    if (command.worksEveryUnit && (!options.device.empty() || !options.serial.empty())) {
        return context->UsageError(std::string(options.device.empty() ? "--serial" : "--device") +
                                   " chooses one unit, but " + command.subcommand->get_name() +
                                   " works every unit; leave it out");
    }
    if (command.checkInputs) {
        if (std::optional<std::string> problem = command.checkInputs(*context)) return context->UsageError(*problem);
    }
    // A unit that is not there still goes through Finish, so that --json prints its document.
    if (command.needsUnit && !context->SelectUnit()) return context->Finish(kExitFailed);
    return context->Finish(command.run(*context));
}

std::vector<Command> RegisterCommands(CLI::App& app) {
    std::vector<Command> commands;
    RegisterDeviceCommands(app, commands);
    RegisterParameterCommands(app, commands);
    RegisterFirmwareCommands(app, commands);
    RegisterBootCommands(app, commands);
#ifdef KESTRANE_WITH_UDEV_RULES
    RegisterUdevCommands(app, commands);
#endif
    RegisterTraceCommands(app, commands);
#ifdef KESTRANE_WITH_STATION
    RegisterRecordCommands(app, commands);
    RegisterStationCommands(app, commands);
    RegisterLineCommands(app, commands);
    RegisterLineViewCommands(app, commands);
#endif
    // The entries point at nodes that `app` owns, so the list must not be used after `app` is
    // gone.
    return commands;
}

}  // namespace kestrane::cli
