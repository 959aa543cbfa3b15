/*
 * Sends a firmware set and its parameters to one unit (download) or to every listed unit (batch).
 * Both commands share FirmwareArguments and the same path: UnusableInputs runs as checkInputs
 * before a unit is selected, then PrepareFirmwareSet fills the panel and a ParameterSet, and the
 * download or the batch works from those. Outcomes are added up along the way and Conclude turns
 * the sum into the exit status. Batch also reports each unit by itself, on the terminal and in the
 * JSON.
 */
#include <CLI/CLI.hpp>
#include <map>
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

// Filled by CLI11 during the parse and read by both the input check and the command, which
// therefore see the same values.
struct FirmwareArguments {
    std::string file;
    std::string params;
    int jobs = 1;
    bool noImageCheck = false;
};

// Everything the set sends is checked before any unit is looked at: the
// parameters first (those of --params, or the set's .ini when it is there),
// then the firmware files' content.
std::optional<std::string> UnusableInputs(CommandContext& context, const FirmwareArguments& arguments) {
    // Any one file of the set is enough here: the paths of the .img, .bit and .ini are derived
    // from it.
    const Result<FirmwarePaths> found = FindFirmwareSet(arguments.file);
    if (!found) return found.Failure().message;
    const FirmwarePaths& paths = *found;
    // With --params, that file is the one checked, and it must be usable. The set's own .ini may
    // be absent: for NAME.img without NAME.ini and without --params, the parameter check is passed
    // over and the firmware files are checked next.
    const bool ownIni = arguments.params.empty();
    const std::string ini = ownIni ? paths.ini : arguments.params;
    // A set without its .ini is the download's to tell: it skips the parameters.
    if (!ownIni || OpenRegularFile(ini)) {
        if (auto unusable = frontend::UnusableParameters(ini, context.backends->ParameterCodePage())) return unusable;
    }
    // Comes after the parameter check, so --no-image-check waives the check of the firmware files
    // but not that of the parameters.
    if (arguments.noImageCheck) return std::nullopt;
    return frontend::UnusableFirmwareFiles(paths);
}

// Load Firmware on FILE, then Load parameters on --params when given.
Outcome PrepareFirmwareSet(CommandContext& context, const FirmwareArguments& arguments, ParameterSet& controls) {
    const CodePage& codePage = context.backends->ParameterCodePage();
    // Has to run before LoadParameters: both work on the same `controls`, and the --params file is
    // meant to be loaded on top of the set's own .ini.
    const FirmwareSelection selection = LoadFirmware(context.panel, arguments.file, controls, codePage);
    // The JSON's path fields hold paths; whether each file was there is a field of its own.
    context.result["img"] = selection.paths.img;
    context.result["bit"] = selection.paths.bit;
    // Makes the "found" object that the "ini" entry is added to below; assigning it later would
    // drop that entry.
    context.result["found"] = {{"img", selection.imgFound}, {"bit", selection.bitFound}};
    context.terminal.PrintLine("img: " + selection.imgText);
    context.terminal.PrintLine("bit: " + selection.bitText);
    if (arguments.params.empty()) {
        context.result["ini"] = selection.paths.ini;
        context.result["found"]["ini"] = selection.iniFound;
        context.terminal.PrintLine("ini: " + selection.iniText);
        return {};
    }
    Outcome loaded = LoadParameters(context.terminal, context.panel, arguments.params, controls, codePage);
    context.result["ini"] = arguments.params;
    // For --params this holds whether the load succeeded, while for the set's own .ini it holds
    // whether the file was found.
    context.result["found"]["ini"] = loaded.Ok();
    context.terminal.PrintLine("ini: " + arguments.params);
    return loaded;
}

// The outcome of the preparation is not a gate: the download follows in any case, and Add joins
// both results so that Conclude reports them together.
int Download(CommandContext& context, const FirmwareArguments& arguments) {
    ParameterSet controls;
    Outcome outcome = PrepareFirmwareSet(context, arguments, controls);
    outcome.Add(DownloadFirmware(context.session, context.panel, controls));
    return context.Conclude(outcome);
}

std::string OutcomeText(const Outcome& outcome) { return outcome.Ok() ? "ok" : "failed"; }

// Failures come first, then the skipped parts marked with "skipped "; a unit with neither gives an
// empty array rather than null.
nlohmann::json Messages(const Outcome& outcome) {
    nlohmann::json messages = nlohmann::json::array();
    for (const Outcome::Problem& failure : outcome.Failures()) messages.push_back(failure.error.message);
    for (const Outcome::Problem& skip : outcome.Skipped()) messages.push_back("skipped " + skip.error.message);
    return messages;
}

// Busy is asked before the three steps are spelled out, because nothing was sent to such a unit
// and their results would say little. A unit that failed only in its reset reads "FAILED (firmware
// ok, parameters ok, reset failed)".
std::string UnitSummary(const UnitBatchResult& unit) {
    if (unit.Succeeded()) return "programmed";
    if (unit.busy) return "BUSY (in use by another program; nothing sent)";
    return "FAILED (firmware " + OutcomeText(unit.firmware) + ", parameters " + OutcomeText(unit.parameters) +
           ", reset " + OutcomeText(unit.reset) + ")";
}

int Batch(CommandContext& context, const FirmwareArguments& arguments) {
    ParameterSet controls;
    Outcome outcome = PrepareFirmwareSet(context, arguments, controls);
    // Gives each unit a terminal sink of its own whose lines start with its index, such as "[unit
    // 2] ", so that lines from units worked on at once can be told apart.
    const UnitSinkFactory perUnit = [&context](int index, const std::string&) -> std::unique_ptr<EventSink> {
        return std::make_unique<TerminalSink>(context.StreamsFor("[unit " + std::to_string(index) + "] "));
    };
    // A script matches a unit by its serial number, which its path does not tell.
    std::map<std::string, std::string> serials;
    // Read before the batch starts, because the batch resets the units.
    for (const HidDeviceInfo& unit : context.session.hid.Enumerate().devices) serials[unit.path] = unit.serial;
    const BatchReport report = ParallelBatch(context.session, context.panel, controls, arguments.jobs, perUnit);
    nlohmann::json units = nlohmann::json::array();
    for (const UnitBatchResult& unit : report.units) {
        // A path that was not in the enumeration gets an empty serial; count is asked first so
        // that the lookup adds no entry to the map.
        units.push_back({{"index", unit.index},
                         {"path", unit.path},
                         {"serial", serials.count(unit.path) ? serials[unit.path] : std::string()},
                         {"ok", unit.Succeeded()},
                         {"busy", unit.busy},
                         {"firmware", OutcomeText(unit.firmware)},
                         {"parameters", OutcomeText(unit.parameters)},
                         {"reset", OutcomeText(unit.reset)},
                         {"errors", Messages(unit.All())}});
        context.terminal.PrintLine("unit " + std::to_string(unit.index) + " " + unit.path + ": " + UnitSummary(unit));
    }
    context.result["units"] = units;
    // Adds the batch's own outcome to that of the preparation, so that a problem in either one
    // decides the exit status.
    outcome.Add(report.outcome);
    return context.Conclude(outcome);
}

// The options refer to `arguments` directly, so the caller must keep it alive until the parse and
// the run are over. The node is returned so that batch can add --jobs to it.
CLI::App* AddFirmwareArguments(CLI::App* command, FirmwareArguments& arguments) {
    command->add_option("FILE", arguments.file, "Any file of the set: NAME.img, NAME.bit or NAME.ini")
        ->required()
        ->check(FirmwareSetFile());
    command->add_option("--params", arguments.params, "Parameter file to load after the set's own .ini")
        ->check(ReadableFile());
    command->add_flag("--no-image-check", arguments.noImageCheck,
                      "Send an empty file of the set, or an .img that image-check refuses, all the same");
    return command;
}

}  // namespace

void RegisterFirmwareCommands(CLI::App& app, std::vector<Command>& commands) {
    auto download = std::make_shared<FirmwareArguments>();
    AddFirmwareArguments(app.add_subcommand("download", "Download a firmware set (.img, .bit) and its parameters"),
                         *download);
    // Looks up the node made just above, which is the one the arguments were added to.
    commands.push_back(
        {app.get_subcommand("download"), [download](CommandContext& c) { return Download(c, *download); }, true});
    // back() is the entry just pushed, so this has to stay ahead of the next push_back.
    commands.back().checkInputs = [download](CommandContext& c) { return UnusableInputs(c, *download); };

    auto batch = std::make_shared<FirmwareArguments>();
    CLI::App* batchCommand = AddFirmwareArguments(
        app.add_subcommand("batch", "Volume Download: firmware set, parameters and reset on every listed unit"),
        *batch);
    batchCommand
        ->add_option("--jobs", batch->jobs, "Units worked on at once (default 1: one after another, in list order)")
        ->check(CLI::Range(1, 64));
    // needsUnit is set although every unit is worked on: RunCommand then lists the units first and
    // ends the command if SelectUnit fails.
    commands.push_back({batchCommand, [batch](CommandContext& c) { return Batch(c, *batch); }, true});
    commands.back().checkInputs = [batch](CommandContext& c) { return UnusableInputs(c, *batch); };
    commands.back().worksEveryUnit = true;
}

}  // namespace kestrane::cli
