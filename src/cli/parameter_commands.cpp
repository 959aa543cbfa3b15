#include <CLI/CLI.hpp>
#include <memory>

#include "base/text.h"
#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "params/parameter_block.h"
#include "params/parameter_file.h"
#include "params/parameter_write.h"

namespace kestrane::cli {
namespace {

// A file that is no parameter file is refused before any unit is looked at;
// values that fail a check are Write Parameters' own to log.
std::optional<std::string> UnusableParameterFile(CommandContext& context, const std::string& ini) {
    if (auto unreadable = UnreadableInput(ini)) return unreadable;
    std::string problem = ReadParameterFile(ini, context.backends->ParameterCodePage()).problem;
    if (problem.empty()) return std::nullopt;
    return problem;
}

int WriteParams(CommandContext& context, const std::string& ini) {
    ParameterSet controls;
    Outcome outcome =
        LoadParameters(context.terminal, context.panel, ini, controls, context.backends->ParameterCodePage());
    outcome.Add(WriteParameters(context.session, context.panel, controls));
    return context.Conclude(outcome);
}

int ParamsCheck(CommandContext& context, const std::string& ini) {
    ParameterFileRead read = ReadParameterFile(ini, context.backends->ParameterCodePage());
    const ParameterCheckResult checks = CheckParameters(read.values, context.clock.SecondsSinceEpoch());
    Outcome outcome;
    for (const std::string& message : checks.messages) {
        AppendLog(context.terminal, message);
        outcome.AddFailure(Fail(WithoutLineBreaks(message)), false);
    }
    context.result["checks"] = checks.messages;
    if (!checks.Passed()) return context.Conclude(outcome);
    const std::string hex = HexBytes(checks.block);
    context.result["block"] = hex;
    context.terminal.PrintLine("all checks passed; parameter block (292 bytes):");
    for (std::size_t row = 0; row < hex.size(); row += 64) context.terminal.PrintLine(hex.substr(row, 64));
    return kExitDone;
}

}  // namespace

void RegisterParameterCommands(CLI::App& app, std::vector<Command>& commands) {
    auto ini = std::make_shared<std::string>();
    CLI::App* write = app.add_subcommand("write-params", "Load parameters from INI, then Write Parameters");
    write->add_option("INI", *ini, "Parameter file")->required()->check(ReadableFile());
    commands.push_back({write, [ini](CommandContext& c) { return WriteParams(c, *ini); }, true});
    commands.back().checkInputs = [ini](CommandContext& c) { return UnusableParameterFile(c, *ini); };

    auto checkIni = std::make_shared<std::string>();
    CLI::App* check =
        app.add_subcommand("params-check", "Run the parameter checks on INI and print the 292-byte block");
    check->add_option("INI", *checkIni, "Parameter file")->required()->check(ReadableFile());
    commands.push_back({check, [checkIni](CommandContext& c) { return ParamsCheck(c, *checkIni); }, false});
    commands.back().checkInputs = [checkIni](CommandContext& c) { return UnusableParameterFile(c, *checkIni); };
}

}  // namespace kestrane::cli
