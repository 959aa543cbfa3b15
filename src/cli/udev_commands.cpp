#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "cli/udev_rules.h"

namespace kestrane::cli {
namespace {

// Prints the rule as is, so `kestrane udev-rules | sudo tee ...` installs it.
int PrintUdevRules(CommandContext& context) {
    if (context.options.json) {
        context.result["file"] = std::string(kUdevRulesFileName);
        context.result["rules"] = std::string(kUdevRules);
        return kExitDone;
    }
    // Flushed at the end, where a full disk is told rather than leaving an empty rule behind.
    std::fwrite(kUdevRules.data(), 1, kUdevRules.size(), stdout);
    return kExitDone;
}

}  // namespace

void RegisterUdevCommands(CLI::App& app, std::vector<Command>& commands) {
    CLI::App* command = app.add_subcommand(
        "udev-rules",
        "Print the udev rule that lets the person at the seat use the units without root; install it as "
        "/etc/udev/rules.d/70-kestrane.rules, then run: udevadm control --reload && udevadm trigger");
    commands.push_back({command, PrintUdevRules, false});
}

}  // namespace kestrane::cli
