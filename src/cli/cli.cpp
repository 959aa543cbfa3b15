#include "cli/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "frontend/command_line.h"
#include "cli/commands.h"
#include "frontend/version_text.h"

namespace kestrane::cli {
namespace {

// Searches the raw arguments, because a failed parse may have stopped before the option was
// stored. What follows "--" is positional, so a "--json" there does not count.
bool AsksForJson(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") return false;
        if (argument == "--json") return true;
    }
    return false;
}

// A command line that cannot be read is told as every other refusal is:
// "error: ..." on standard error and, with --json, a document that says so.
int CommandLineError(const CLI::ParseError& error, bool json) {
    std::fprintf(stderr, "error: %s\nRun with --help for more information.\n", error.what());
    if (json) {
        const nlohmann::json document = {{"ok", false},
                                         {"log", ""},
                                         {"errors", {error.what()}},
                                         {"done", nlohmann::json::array()},
                                         {"skipped", nlohmann::json::array()}};
        std::printf("%s\n", document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    return kExitUsage;
}

}  // namespace

int FinishStandardOutput(int status) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int error = errno;
    failed = failed || std::ferror(stdout) != 0;
    errno = 0;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed) return status;
    std::fprintf(stderr, "error: standard output could not be written: %s\n",
                 error != 0 ? std::strerror(error) : "a write to it failed");
    return status == kExitDone ? kExitFailed : status;
}

int Run(int argc, char** argv) {
    CLI::App app{"kestrane: prepares FX3-based USB capture units (list, parameters, firmware, boot mode)"};
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag(
        "--version",
        [] {
            return frontend::VersionText("kestrane", {{"Qt", "not used (the command-line tool does not link Qt)"}});
        },
        "Print the version, the revision it was built from and the libraries in use, then exit");
    app.footer(
        "Exit status: 0 done, 1 the operation failed or refused, 2 usage error or an input file that cannot be used.\n"
        "Fault kinds for --sim-fault KIND:N[@UNIT]: write-fail, echo-fail, echo-timeout, unplug (HID units);\n"
        "ctrl-fail, ctrl-timeout, readback-corrupt, boot-unplug, probe-stall (boot-mode units; probe-stall takes\n"
        "no N).\n"
        "More in `man kestrane` and the README.");
    GlobalOptions options;
    AddGlobalOptions(app, options);
    std::vector<Command> commands = RegisterCommands(app);
    const std::vector<std::string> arguments = frontend::CommandLineArguments(argc, argv);
    std::vector<const char*> argumentTexts;
    for (const std::string& argument : arguments) argumentTexts.push_back(argument.c_str());
    try {
        app.parse(static_cast<int>(argumentTexts.size()), argumentTexts.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return CommandLineError(e, AsksForJson(arguments));
    }
    for (Command& command : commands) {
        if (command.subcommand->parsed()) return RunCommand(options, command);
    }
    return kExitUsage;
}

}  // namespace kestrane::cli
