#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "bootload/boot_image.h"
#include "bootload/initialize.h"
#include "cli/command_context.h"
#include "cli/command_groups.h"

namespace kestrane::cli {
namespace {

// Initialize takes the device count once; a unit that starts leaves the boot
// list at once and shifts the indices after it, so one pass can miss units.
// Passes go on while they start units, as a technician would press again.
constexpr int kMaxBootPasses = 8;
constexpr std::chrono::milliseconds kReturnPoll{200};

std::string HexWord(std::uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", word);
    return text;
}

int CountUnits(HidBackend& hid) {
    int count = 0;
    for (const HidDeviceInfo& device : hid.Enumerate().devices) {
        if (IsSupportedDevice(device) == SupportResult::Supported) ++count;
    }
    return count;
}

nlohmann::json DescribeDevice(const InitializeDeviceReport& device, int pass) {
    nlohmann::json entry = {{"pass", pass}, {"index", device.index}, {"opened", device.opened},
                            {"answered_probe", device.answeredProbe}};
    if (device.loadResult) {
        entry["result"] = ResultNumber(*device.loadResult);
        entry["meaning"] = std::string(BootResultText(*device.loadResult));
    }
    return entry;
}

std::string DeviceLine(const InitializeDeviceReport& device) {
    std::string line = "boot device " + std::to_string(device.index) + ": ";
    if (!device.opened) return line + "could not be opened";
    if (!device.answeredProbe) return line + "did not answer the boot loader probe";
    return line + "result " + std::to_string(ResultNumber(*device.loadResult)) + ": " +
           std::string(BootResultText(*device.loadResult));
}

// Waits for the started units to come back as HID units, then lists them.
bool WaitForUnits(CommandContext& context, int unitsBefore, int started, int waitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    while (CountUnits(context.session.hid) < unitsBefore + started) {
        if (std::chrono::steady_clock::now() >= deadline) {
            context.ui.ShowError("The started units did not come back as HID units within " +
                                 std::to_string(waitSeconds) + " s");
            return false;
        }
        std::this_thread::sleep_for(kReturnPoll);
    }
    nlohmann::json units = nlohmann::json::array();
    for (const HidDeviceInfo& device : context.session.hid.Enumerate().devices) {
        if (IsSupportedDevice(device) != SupportResult::Supported) continue;
        units.push_back({{"path", device.path}, {"product", device.product}, {"serial", device.serial}});
        context.ui.PrintLine("unit: " + device.path + "\t" + device.product + "\t" + device.serial);
    }
    context.result["units"] = units;
    return true;
}

struct BootArguments {
    std::string image = "cyfxuvc.img";
    int waitSeconds = -1;
};

int Boot(CommandContext& context, const BootArguments& arguments) {
    const int unitsBefore = arguments.waitSeconds >= 0 ? CountUnits(context.session.hid) : 0;
    nlohmann::json devices = nlohmann::json::array();
    int started = 0;
    bool allStarted = true;
    for (int pass = 0; pass < kMaxBootPasses; ++pass) {
        const InitializeReport report = Initialize(context.ui, context.backends->Usb(), arguments.image);
        int startedThisPass = 0;
        allStarted = true;
        for (const InitializeDeviceReport& device : report.devices) {
            devices.push_back(DescribeDevice(device, pass));
            context.ui.PrintLine(DeviceLine(device));
            if (device.loadResult == BootResult::Success) {
                ++startedThisPass;
            } else {
                allStarted = false;
            }
        }
        started += startedThisPass;
        if (startedThisPass == 0 || report.deviceCount == startedThisPass) break;
    }
    context.result["devices"] = devices;
    context.result["started"] = started;
    if (started == 0) {
        context.ui.ShowError("No boot-mode unit was started");
        return kExitFailed;
    }
    if (arguments.waitSeconds >= 0 && !WaitForUnits(context, unitsBefore, started, arguments.waitSeconds)) {
        return kExitFailed;
    }
    return allStarted ? kExitDone : kExitFailed;
}

int ImageCheck(CommandContext& context, const std::string& path) {
    const BootImageFile file = ReadBootImageFile(path);
    if (file.result != BootResult::Success) {
        return context.UsageError(path + ": " + std::string(BootResultText(file.result)));
    }
    const ImageAnalysis analysis = AnalyseBootImage(file.bytes);
    nlohmann::json sections = nlohmann::json::array();
    context.ui.PrintLine("length: " + std::to_string(analysis.imageLength) + " bytes");
    context.ui.PrintLine(std::string("signature: ") + (analysis.signatureValid ? "CY, valid" : "invalid"));
    for (const BootImageSection& section : analysis.sections) {
        sections.push_back({{"load_address", HexWord(section.loadAddress)}, {"length", section.length},
                            {"offset", section.offset}});
        context.ui.PrintLine("section at " + HexWord(section.loadAddress) + ": " + std::to_string(section.length) +
                             " bytes (record at offset " + std::to_string(section.offset) + ")");
    }
    context.result["length"] = analysis.imageLength;
    context.result["signature_valid"] = analysis.signatureValid;
    context.result["sections"] = sections;
    if (analysis.entryAddress) {
        context.result["entry_address"] = HexWord(*analysis.entryAddress);
        context.ui.PrintLine("entry address: " + HexWord(*analysis.entryAddress));
    }
    if (analysis.storedChecksum) {
        const bool matches = *analysis.storedChecksum == analysis.computedChecksum;
        context.result["checksum"] = HexWord(*analysis.storedChecksum);
        context.result["checksum_matches"] = matches;
        context.ui.PrintLine("checksum: " + HexWord(*analysis.storedChecksum) + " stored, " +
                             HexWord(analysis.computedChecksum) + " computed: " + (matches ? "match" : "MISMATCH"));
    }
    context.result["result"] = ResultNumber(analysis.result);
    context.result["meaning"] = std::string(BootResultText(analysis.result));
    context.ui.PrintLine("a download would give " + std::to_string(ResultNumber(analysis.result)) + ": " +
                         std::string(BootResultText(analysis.result)));
    return analysis.result == BootResult::Success ? kExitDone : kExitFailed;
}

}  // namespace

void RegisterBootCommands(CLI::App& app, std::vector<Command>& commands) {
    auto boot = std::make_shared<BootArguments>();
    CLI::App* bootCommand = app.add_subcommand("boot", "Initialize: load a boot image into the RAM of units in boot mode");
    bootCommand->add_option("--image", boot->image, "Boot image (default: cyfxuvc.img in the current folder)");
    bootCommand->add_option("--wait", boot->waitSeconds,
                            "Wait up to SECONDS for the started units to come back as HID units, and list them")
        ->check(CLI::Range(0, 3600));
    // The default image is checked too: a missing file is found before any unit is touched.
    bootCommand->callback([boot] {
        if (auto problem = UnreadableInput(boot->image)) throw CLI::ValidationError("--image", *problem);
    });
    commands.push_back({bootCommand, [boot](CommandContext& c) { return Boot(c, *boot); }, false});

    auto image = std::make_shared<std::string>();
    CLI::App* check = app.add_subcommand("image-check", "Check a boot image offline: sections, entry address, checksum");
    check->add_option("FILE", *image, "Boot image")->required()->check(ReadableFile());
    commands.push_back({check, [image](CommandContext& c) { return ImageCheck(c, *image); }, false});
}

}  // namespace kestrane::cli
