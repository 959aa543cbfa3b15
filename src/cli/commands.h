#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/backend_stack.h"
#include "frontend/unit_timing_options.h"

namespace CLI {
class App;
}

namespace kestrane::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct GlobalOptions {
    frontend::BackendOptions backend;
    std::string device;  // a unit's path; default: entry 0 of the sorted list
    std::string serial;  // a unit's serial number, instead of its path
    bool json = false;
    frontend::UnitTimingOptions timing;
    double waitForUnitSeconds = 0;  // how long to wait for a unit another program holds
};

class CommandContext;

// One subcommand: its CLI11 node and what it does once the options are parsed.
struct Command {
    CLI::App* subcommand = nullptr;
    std::function<int(CommandContext&)> run;
    bool needsUnit = false;  // scans and selects a unit before it runs
    // Set for a command that touches no unit and prints its own output
    // (no JSON document): it runs instead of `run`, without any backend.
    std::function<int(const GlobalOptions&)> runAlone = {};
    bool needsTimeline = false;  // waits on several things at once (the station)
    // Checks the command's input files once every option is known, before any
    // unit is looked at: a reason is a usage error, and nothing is sent.
    std::function<std::optional<std::string>(CommandContext&)> checkInputs = {};
    // Works every listed unit (or every boot-mode one): --device and --serial
    // cannot choose among them, so either is a usage error.
    bool worksEveryUnit = false;
};

void AddGlobalOptions(CLI::App& app, GlobalOptions& options);
std::vector<Command> RegisterCommands(CLI::App& app);
// With `stack`, on those backends rather than on what the options choose.
int RunCommand(const GlobalOptions& options, Command& command, std::unique_ptr<frontend::BackendStack> stack = nullptr);

}  // namespace kestrane::cli
