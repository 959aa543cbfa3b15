// kestrane-gadget: simulated units on a real USB stack. Runs inside a Linux
// system with configfs, f_hid, FunctionFS and a UDC (dummy_hcd in a VM), so
// that the tool's real backends (hidapi, libusb) and the kernel's HID and USB
// stacks are exercised end to end.
#include <CLI/CLI.hpp>

#include <iostream>

#include "gadget/gadget_host.h"
#include "protocol/usb_ids.h"

int main(int argc, char** argv) {
    using namespace kestrane;
    gadget::HostOptions options;
    std::vector<std::string> faults;
    std::vector<std::string> unplugs;

    CLI::App app{"Presents simulated capture units and boot-mode devices through the Linux USB gadget stack"};
    app.add_option("--units", options.units,
                   "HID units with firmware (" + UsbIdText(kUnitVendorId, kUnitProductIdA) + ")")
        ->check(CLI::Range(0, 32));
    app.add_option("--boot", options.bootDevices,
                   "Boot-mode devices (" + UsbIdText(kBootLoaderVendorId, kBootLoaderProductId) + ")")
        ->check(CLI::Range(0, 32));
    app.add_option("--state-dir", options.stateDir, "Folder where the units keep their flash and state");
    app.add_option("--fault", faults, "Simulator fault KIND:N[@UNIT] (repeatable)");
    app.add_option("--unplug-after", unplugs,
                   "N[@UNIT]: answer N reports, then vanish when the next arrives (repeatable; SIGUSR1 replugs)");
    app.add_option("--udc", options.udcs, "USB device controller to use (repeatable; default: all, in order)");
    app.add_option("--manufacturer", options.manufacturer, "Manufacturer string of every gadget");
    app.add_option("--ffs-root", options.mountRoot, "Where FunctionFS instances are mounted");
    CLI11_PARSE(app, argc, argv);

    for (const auto& text : faults) {
        const Result<sim::Fault> parsed = sim::ParseFault(text);
        if (!parsed) {
            std::cerr << "error: " << parsed.Failure().message << "\n";
            return 2;
        }
        options.faults.push_back(*parsed);
    }
    for (const auto& text : unplugs) {
        auto parsed = gadget::ParseUnplugRule(text);
        if (!parsed.rule) {
            std::cerr << "error: " << parsed.error << "\n";
            return 2;
        }
        options.unplugRules.push_back(*parsed.rule);
    }
    return gadget::RunGadgets(options, std::cout);
}
