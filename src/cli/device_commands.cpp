/*
 * Lists the units and runs the short single-unit operations: erase, one I2C register write, reset
 * and status. The callbacks stored here receive the run's CommandContext, and the Outcome of each
 * operation goes through Conclude, which turns it into messages and an exit status. The list
 * command does its own scan, while the others are marked needsUnit, so RunCommand has selected a
 * unit before they start. What list and status read is printed and also put into context.result
 * for --json.
 */
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "base/hex_text.h"
#include "cli/command_context.h"

#include "base/file_path.h"
#include "base/text.h"
#include "cli/command_groups.h"
#include "firmware/erase.h"
#include "params/number.h"
#include "unit_commands/unit_commands.h"

namespace kestrane::cli {
namespace {

// Joins two views of one scan: the session's paths give the order, the report gives product and
// serial. The JSON fields are filled whether or not --json was given; only the text output depends
// on it.
int List(CommandContext& context, bool verbose) {
    context.terminal.SetLogPrinted(false);  // the table below says the same, in list order
    ScanReport report = context.Scan(verbose);
    // The pointers lead into `report.units`, so `report` must stay alive and unchanged while the
    // map is used.
    std::map<std::string, const HidDeviceInfo*> byPath;
    for (const HidDeviceInfo& unit : report.units) byPath[unit.path] = &unit;
    nlohmann::json units = nlohmann::json::array();
    for (const std::string& path : context.session.devices.Paths()) {
        // A path the report does not describe keeps its row, with empty product and serial, so
        // that the rows still match the session's list.
        const HidDeviceInfo* info = byPath.count(path) ? byPath[path] : nullptr;
        const std::string product = info ? info->product : "";
        const std::string serial = info ? info->serial : "";
        units.push_back({{"path", path}, {"product", product}, {"serial", serial}});
    }
    context.result["units"] = units;
    nlohmann::json skipped = nlohmann::json::array();
    for (const SkippedUnit& unit : report.skipped)
        skipped.push_back({{"path", unit.path}, {"error", unit.error}, {"message", unit.message}});
    context.result["skipped"] = skipped;
    context.result["error_code"] = report.osError;
    // An empty table alone would leave the person wondering whether units in boot mode were seen at all.
    if (units.empty()) {
        // Boot-mode units are looked up just for an empty list, so "boot_mode_units" is missing
        // from the JSON when a unit was listed.
        const Result<std::vector<UsbPortPath>> boot = context.backends->Usb().EnumerateBootDevices();
        const std::size_t bootUnits = boot ? boot->size() : 0;
        context.result["boot_mode_units"] = bootUnits;
        if (!context.options.json) {
            if (bootUnits == 0) {
                std::fprintf(stderr, "no units found\n");
            } else {
                std::fprintf(stderr,
                             "no units with firmware found; %zu unit%s in boot mode: `kestrane boot` loads a boot "
                             "image (cyfxuvc.img) into %s, and %s then listed\n",
                             bootUnits, bootUnits == 1 ? " is" : "s are", bootUnits == 1 ? "it" : "them",
                             bootUnits == 1 ? "it is" : "they are");
            }
        }
    }
    if (!context.options.json) {
        // The JSON keeps the fields as they were read; TerminalText is applied to the printed copy
        // alone. The lookup by name relies on the three keys pushed above, since reading an absent
        // key of a const JSON object is not allowed.
        for (const auto& unit : units) {
            // A tab inside a field would shift the columns after it.
            const auto field = [&](const char* name) { return TerminalText(unit[name].get<std::string>()); };
            context.terminal.PrintLine(field("path") + "\t" + field("product") + "\t" + field("serial"));
        }
    }
    return context.Conclude(report.outcome);
}

// The refusal keeps the window's words, "can not be bigger than 255", which a
// negative number gets too (it compares as a large unsigned one): the person
// at the terminal is also told what was read.
int WriteRegister(CommandContext& context, const RegisterTexts& texts) {
    // Looks for the first value out of range, in the order the arguments are given, and adds a
    // note only when that one is negative. With 10, -1 and 300, CHIP passes, REG gets the note,
    // and VALUE is not looked at. With 300 first, the loop ends without a note. WriteI2C is called
    // in either case and gives the refusal itself.
    for (const auto& [name, text] : {std::pair{"CHIP", &texts.chip}, {"REG", &texts.reg}, {"VALUE", &texts.value}}) {
        const std::int32_t value = ReadNumber(*text);
        if (value > 255) break;  // the refusal says it as it is
        if (value >= 0) continue;
        std::fprintf(stderr, "note: %s \"%s\" reads as %d, below 0\n", name, TerminalText(*text).c_str(),
                     static_cast<int>(value));
        break;
    }
    return context.Conclude(WriteI2C(context.session, texts));
}

// The words are optional: when the reading failed there is no "status" field and nothing is
// printed here, and the outcome alone tells why.
int Status(CommandContext& context) {
    const StatusReading reading = ReadStatus(context.session);
    if (reading.words) {
        const StatusWords words = *reading.words;
        context.result["status"] = {HexWord(words.word0), HexWord(words.word1)};
        context.terminal.PrintLine("status word 0: " + HexWord(words.word0));
        context.terminal.PrintLine("status word 1: " + HexWord(words.word1));
    }
    return context.Conclude(reading.outcome);
}

}  // namespace

void RegisterDeviceCommands(CLI::App& app, std::vector<Command>& commands) {
    // Parsing happens after this function has returned, so the flag lives on the heap: the raw
    // reference CLI11 holds stays valid because the lambda below shares ownership.
    auto verbose = std::make_shared<bool>(false);
    CLI::App* list = app.add_subcommand("list", "Scan for units; one line per unit: path, product, serial");
    list->add_flag("--verbose", *verbose, "Also print the scan's diagnostic line (ERROR_CODE = N) on standard error");
    // needsUnit is false because List scans by itself and has to work when no unit is there.
    commands.push_back({list, [verbose](CommandContext& c) { return List(c, *verbose); }, false});
    commands.push_back(
        {app.add_subcommand("erase", "Erase the first flash block of the .img, parameter and .bit regions"),
         [](CommandContext& c) { return c.Conclude(Erase(c.session)); }, true});

    // Shared for the same reason as `verbose`. The three values stay text here, since
    // WriteRegister needs the words as typed for its note.
    auto registers = std::make_shared<RegisterTexts>();
    CLI::App* i2c = app.add_subcommand(
        "i2c",
        "Write one I2C register: CHIP REG VALUE, each 0..255 in decimal, read as the window reads its register boxes");
    i2c->add_option("CHIP", registers->chip, "Chip address")->required();
    i2c->add_option("REG", registers->reg, "Register address")->required();
    i2c->add_option("VALUE", registers->value, "Register value")->required();
    commands.push_back({i2c, [registers](CommandContext& c) { return WriteRegister(c, *registers); }, true});

    commands.push_back({app.add_subcommand("reset", "Reset the unit"),
                        [](CommandContext& c) { return c.Conclude(Reset(c.session)); }, true});
    commands.push_back({app.add_subcommand("status", "Read the unit's two status words (hex)"), Status, true});
}

}  // namespace kestrane::cli
