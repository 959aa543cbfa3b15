/*
 * Provides `download`, which programs the selected unit, and `batch`, which works through the
 * listed units, several at once if asked. Both first load the firmware set and the optional
 * parameter file into the context's panel and a local ParameterSet, then pass these to the
 * firmware operation. The outcomes of loading and programming are merged, so that one Conclude
 * reports them all.
 */
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "firmware/batch.h"
#include "firmware/download.h"
#include "firmware/firmware_file.h"
#include "firmware/parallel_batch.h"
#include "firmware/firmware_set.h"
#include "params/parameter_file.h"

namespace kestrane::cli {
namespace {

struct FirmwareArguments {
    std::string file;
    std::string params;
    // Only `batch` offers an option for this; `download` leaves it at 1.
    int jobs = 1;
};

// Load Firmware on FILE, then Load parameters on --params when given.
Outcome PrepareFirmwareSet(CommandContext& context, const FirmwareArguments& arguments, ParameterSet& controls) {
    const FirmwareSelection selection = LoadFirmware(context.panel, arguments.file, controls);
    context.result["img"] = selection.imgText;
    context.result["bit"] = selection.bitText;
    context.result["ini"] = selection.iniText;
    context.terminal.PrintLine("img: " + selection.imgText);
    context.terminal.PrintLine("bit: " + selection.bitText);
    // With no extra parameter file there is nothing more to load, and the empty outcome adds no
    // problem to the caller's.
    if (arguments.params.empty()) {
        context.terminal.PrintLine("ini: " + selection.iniText);
        return {};
    }
    // This must follow LoadFirmware, since both work on the same panel and controls and the extra
    // file is meant to come after the set's own .ini.
    Outcome loaded = LoadParameters(context.panel, arguments.params, controls);
    context.terminal.PrintLine("ini: " + arguments.params);
    return loaded;
}

int Download(CommandContext& context, const FirmwareArguments& arguments) {
    ParameterSet controls;
    Outcome outcome = PrepareFirmwareSet(context, arguments, controls);
    // Added to the outcome of loading, so problems from either step reach Conclude.
    outcome.Add(DownloadFirmware(context.session, context.panel, controls));
    return context.Conclude(outcome);
}

std::string OutcomeText(const Outcome& outcome) { return outcome.Ok() ? "ok" : "failed"; }

// Failures come first, then skipped parts with the same "skipped " prefix that Conclude uses in
// its error lines.
nlohmann::json Messages(const Outcome& outcome) {
    nlohmann::json messages = nlohmann::json::array();
    for (const Outcome::Problem& failure : outcome.Failures()) messages.push_back(failure.error.message);
    for (const Outcome::Problem& skip : outcome.Skipped()) messages.push_back("skipped " + skip.error.message);
    return messages;
}

// Busy is tested before the general failure, so a unit held elsewhere is not described by its
// three parts. If only the parameters failed, the text is "FAILED (firmware ok, parameters failed,
// reset ok)".
std::string UnitSummary(const UnitBatchResult& unit) {
    if (unit.Succeeded()) return "programmed";
    if (unit.busy) return "BUSY (in use by another program; nothing sent)";
    return "FAILED (firmware " + OutcomeText(unit.firmware) + ", parameters " + OutcomeText(unit.parameters) +
           ", reset " + OutcomeText(unit.reset) + ")";
}

int Batch(CommandContext& context, const FirmwareArguments& arguments) {
    ParameterSet controls;
    Outcome outcome = PrepareFirmwareSet(context, arguments, controls);
    // Each unit gets a sink of its own, whose prefix tells the mingled lines apart: index 2 gives
    // "[unit 2] ". The lambda holds the context by reference, so it must not be used after this
    // function returns.
    const UnitSinkFactory perUnit = [&context](int index, const std::string&) -> std::unique_ptr<EventSink> {
        return std::make_unique<TerminalSink>(context.StreamsFor("[unit " + std::to_string(index) + "] "));
    };
    const BatchReport report = ParallelBatch(context.session, context.panel, controls, arguments.jobs, perUnit);
    nlohmann::json units = nlohmann::json::array();
    for (const UnitBatchResult& unit : report.units) {
        units.push_back({{"index", unit.index},
                         {"path", unit.path},
                         {"ok", unit.Succeeded()},
                         {"busy", unit.busy},
                         {"firmware", OutcomeText(unit.firmware)},
                         {"parameters", OutcomeText(unit.parameters)},
                         {"reset", OutcomeText(unit.reset)},
                         {"errors", Messages(unit.All())}});
        context.terminal.PrintLine("unit " + std::to_string(unit.index) + " " + unit.path + ": " + UnitSummary(unit));
    }
    context.result["units"] = units;
    // The report's outcome joins that of loading, so the exit status covers the whole batch.
    outcome.Add(report.outcome);
    return context.Conclude(outcome);
}

// The options write into `arguments` at parse time, so it must outlive this call; the callers keep
// it in a shared_ptr that the command's lambda holds. The file checks also run during parsing,
// before any backend is set up.
CLI::App* AddFirmwareArguments(CLI::App* command, FirmwareArguments& arguments) {
    command->add_option("FILE", arguments.file, "Any file of the set: NAME.img, NAME.bit or NAME.ini")
        ->required()
        ->check(FirmwareSetFile());
    command->add_option("--params", arguments.params, "Parameter file to load after the set's own .ini")
        ->check(UsableParameterFile());
    return command;
}

}  // namespace

void RegisterFirmwareCommands(CLI::App& app, std::vector<Command>& commands) {
    auto download = std::make_shared<FirmwareArguments>();
    AddFirmwareArguments(app.add_subcommand("download", "Download a firmware set (.img, .bit) and its parameters"),
                         *download);
    // Looks up the node added just above; asking for a name that was not added would throw.
    commands.push_back(
        {app.get_subcommand("download"), [download](CommandContext& c) { return Download(c, *download); }, true});

    auto batch = std::make_shared<FirmwareArguments>();
    CLI::App* batchCommand = AddFirmwareArguments(
        app.add_subcommand("batch", "Volume Download: firmware set, parameters and reset on every listed unit"),
        *batch);
    batchCommand
        ->add_option("--jobs", batch->jobs, "Units worked on at once (default 1: one after another, in list order)")
        ->check(CLI::Range(1, 64));
    // The unit selection is needed although the batch is not about one unit: SelectUnit is what
    // fills the session's device list. --device or --serial moves the selection there but leaves
    // the other units in the list.
    commands.push_back({batchCommand, [batch](CommandContext& c) { return Batch(c, *batch); }, true});
}

}  // namespace kestrane::cli
