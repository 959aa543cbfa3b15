#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

#include "base/hex_text.h"
#include "bootload/boot_image.h"
#include "bootload/boot_policy.h"
#include "cli/command_context.h"
#include "cli/command_groups.h"

namespace kestrane::cli {
namespace {

std::string HexByte(std::uint8_t byte) { return HexText(byte, 2); }

// The result and meaning fields are present only when a download was tried; a device that was
// busy, silent or not opened has neither.
nlohmann::json DescribeDevice(const InitializeDeviceReport& device) {
    nlohmann::json entry = {{"index", device.index},
                            {"port", device.port.Text()},
                            {"opened", device.Opened()},
                            {"busy", device.busy},
                            {"answered_probe", device.answeredProbe}};
    if (device.loadResult) {
        entry["result"] = ResultNumber(*device.loadResult);
        entry["meaning"] = std::string(BootResultText(*device.loadResult));
    }
    return entry;
}

// The order of the checks matters: Initialize sets loadResult only for a device that opened, was
// not busy and answered the probe, so the dereference in the last return relies on the three
// returns before it.
std::string DeviceLine(const InitializeDeviceReport& device) {
    std::string line = "boot device " + std::to_string(device.index) + " (port " + device.port.Text() + "): ";
    if (!device.Opened()) return line + "gone or could not be opened";
    if (device.busy) return line + "in use by another program; nothing sent";
    if (!device.answeredProbe) return line + "did not answer the boot loader probe";
    return line + "result " + std::to_string(ResultNumber(*device.loadResult)) + ": " +
           std::string(BootResultText(*device.loadResult));
}

struct BootArguments {
    std::string image = "cyfxuvc.img";
    // Negative means do not wait. The range check on --wait admits 0 to 3600, so this value comes
    // only from leaving the option out; 0 is a real wait that looks once.
    int waitSeconds = -1;
};

// Prints and records each device first, then goes through the failures from the broadest to the
// narrowest. The first that applies decides the refusal and the exit status, so the order of the
// checks below is part of the behaviour.
int Boot(CommandContext& context, const BootArguments& arguments) {
    BootUnitsRequest request;
    request.imagePath = arguments.image;
    if (arguments.waitSeconds >= 0) request.waitForUnits = std::chrono::seconds(arguments.waitSeconds);
    const BootUnitsOutcome outcome =
        BootUnits(context.terminal, context.backends->Usb(), context.session.hid, context.session.pacer, request);

    nlohmann::json devices = nlohmann::json::array();
    int permissionError = 0;
    for (const InitializeDeviceReport& device : outcome.initialize.devices) {
        devices.push_back(DescribeDevice(device));
        context.terminal.PrintLine(DeviceLine(device));
        if (!device.openError) continue;
        // Each device that did not open gets its own refusal, even when others were started.
        context.Refuse(device.openError->message);
        // Keeps the last code that has a hint, or 0 when there was none; the hint itself is given
        // after the loop.
        if (!frontend::OpenFailureHint(device.openError->code).empty()) permissionError = device.openError->code;
    }
    // Once, however many devices it concerns.
    context.HintAtOpenError(permissionError);
    context.result["devices"] = devices;
    context.result["started"] = outcome.started;
    // Not "no boot-mode unit": whether any is attached cannot be told.
    if (outcome.initialize.listError) {
        context.Refuse("Boot-mode devices cannot be listed: " + outcome.initialize.listError->message);
        return kExitFailed;
    }
    // Has to come before the allStarted check: with no device present allStarted is true, and the
    // command would end as done without having started anything.
    if (outcome.started == 0) {
        context.Refuse("No boot-mode unit was started");
        return kExitFailed;
    }
    // When some devices failed to start and the started ones did not return either, only this
    // refusal is given.
    if (outcome.waited && !outcome.unitsCameBack) {
        context.Refuse("The started units did not come back as HID units within " +
                       std::to_string(arguments.waitSeconds) + " s");
        return kExitFailed;
    }
    if (outcome.waited) {
        nlohmann::json units = nlohmann::json::array();
        // These are all the supported units listed at that moment, including those that were there
        // before the download.
        for (const HidDeviceInfo& unit : outcome.units) {
            units.push_back({{"path", unit.path}, {"product", unit.product}, {"serial", unit.serial}});
            context.terminal.PrintLine("unit: " + unit.path + "\t" + unit.product + "\t" + unit.serial);
        }
        context.result["units"] = units;
    }
    // A partial start counts as failed, for example 2 started of 3, although the units that came
    // back have been listed above. Initialize adds one report per device counted, so the size of
    // the list is the total.
    if (!outcome.allStarted) {
        context.Refuse("Only " + std::to_string(outcome.started) + " of " +
                       std::to_string(outcome.initialize.devices.size()) + " boot-mode units were started");
        return kExitFailed;
    }
    return kExitDone;
}

// Tells two failures apart: a file that cannot be taken in at all is a usage error, while one that
// was read but would not load gives kExitFailed after the full analysis has been printed.
int ImageCheck(CommandContext& context, const std::string& path) {
    const BootImageFile file = ReadBootImageFile(path);
    if (file.result != BootResult::Success) {
        return context.UsageError(path + ": " + std::string(BootResultText(file.result)));
    }
    const ImageAnalysis analysis = AnalyseBootImage(file.bytes);
    nlohmann::json sections = nlohmann::json::array();
    context.terminal.PrintLine("length: " + std::to_string(analysis.imageLength) + " bytes");
    context.terminal.PrintLine(std::string("signature: ") + (analysis.signatureValid ? "CY, valid" : "invalid"));
    // Both values are needed; without them neither the lines nor the JSON fields appear, so a
    // reader of the JSON has to allow for their absence.
    if (analysis.imageControl && analysis.imageType) {
        context.result["image_control"] = HexByte(*analysis.imageControl);
        context.result["image_type"] = HexByte(*analysis.imageType);
        context.terminal.PrintLine("bImageCTL: " + HexByte(*analysis.imageControl));
        context.terminal.PrintLine(
            "bImageType: " + HexByte(*analysis.imageType) +
            (*analysis.imageType == kImageTypeFirmware ? " (normal firmware with checksum)" : ""));
    }
    for (const BootImageSection& section : analysis.sections) {
        sections.push_back(
            {{"load_address", HexWord(section.loadAddress)}, {"length", section.length}, {"offset", section.offset}});
        context.terminal.PrintLine("section at " + HexWord(section.loadAddress) + ": " +
                                   std::to_string(section.length) + " bytes (record at offset " +
                                   std::to_string(section.offset) + ")");
    }
    context.result["length"] = analysis.imageLength;
    context.result["signature_valid"] = analysis.signatureValid;
    context.result["sections"] = sections;
    // The entry address and the stored checksum are optional in the analysis, so an image without
    // them gets no such fields instead of made-up values.
    if (analysis.entryAddress) {
        context.result["entry_address"] = HexWord(*analysis.entryAddress);
        context.terminal.PrintLine("entry address: " + HexWord(*analysis.entryAddress));
    }
    if (analysis.storedChecksum) {
        // The two are compared only when the image holds a checksum; the computed value alone
        // would say nothing about a match.
        const bool matches = *analysis.storedChecksum == analysis.computedChecksum;
        context.result["checksum"] = HexWord(*analysis.storedChecksum);
        context.result["checksum_matches"] = matches;
        context.terminal.PrintLine("checksum: " + HexWord(*analysis.storedChecksum) + " stored, " +
                                   HexWord(analysis.computedChecksum) +
                                   " computed: " + (matches ? "match" : "MISMATCH"));
    }
    // Warnings only: the RAM download itself does not look at these.
    for (const std::string& warning : analysis.warnings) context.terminal.PrintLine("warning: " + warning);
    context.result["warnings"] = analysis.warnings;
    context.result["result"] = ResultNumber(analysis.result);
    context.result["meaning"] = std::string(BootResultText(analysis.result));
    context.terminal.PrintLine("a download would give " + std::to_string(ResultNumber(analysis.result)) + ": " +
                               std::string(BootResultText(analysis.result)));
    // The exit status follows the analysis result alone, so an image that has only warnings still
    // ends as done.
    if (analysis.result != BootResult::Success) {
        context.Refuse(path + " would not load: " + std::string(BootResultText(analysis.result)));
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace

void RegisterBootCommands(CLI::App& app, std::vector<Command>& commands) {
    auto boot = std::make_shared<BootArguments>();
    CLI::App* bootCommand =
        app.add_subcommand("boot", "Initialize: load a boot image into the RAM of units in boot mode");
    bootCommand->add_option("--image", boot->image, "Boot image (default: cyfxuvc.img in the current folder)");
    bootCommand
        ->add_option("--wait", boot->waitSeconds,
                     "Wait up to SECONDS for the started units to come back as HID units, and list them")
        ->check(CLI::Range(0, 3600));
    // The default image is checked too: a file that is missing or would not load is a usage error, found
    // before any unit is touched.
    bootCommand->callback([boot] {
        std::string image = boot->image;
        if (std::string problem = UsableBootImage()(image); !problem.empty()) {
            throw CLI::ValidationError("--image", problem);
        }
    });
    commands.push_back({bootCommand, [boot](CommandContext& c) { return Boot(c, *boot); }, false});
    commands.back().worksEveryUnit = true;

    auto image = std::make_shared<std::string>();
    CLI::App* check =
        app.add_subcommand("image-check", "Check a boot image offline: sections, entry address, checksum");
    check->add_option("FILE", *image, "Boot image")->required()->check(ReadableFile());
    commands.push_back({check, [image](CommandContext& c) { return ImageCheck(c, *image); }, false});
}

}  // namespace kestrane::cli
