#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gadget/configfs_gadget.h"
#include "sim/sim_boot_device.h"

namespace kestrane::gadget {

// What FunctionFS takes on ep0 before the gadget may be bound: full- and
// high-speed descriptors of one vendor interface without endpoints, with
// device-recipient control requests passed to the program (the boot
// loader's memory request is addressed to the device), and its strings.
std::vector<std::uint8_t> BootFunctionDescriptors();
std::vector<std::uint8_t> BootFunctionStrings();

struct BootGadgetOptions {
    std::string configfsRoot = kDefaultConfigfsRoot;
    std::string udc;
    std::string mountRoot;  // FunctionFS instances are mounted in folders under it
    std::string manufacturer = "Kestrane";
};

// One simulated boot-mode device presented through FunctionFS: every
// control request on endpoint 0 goes to the device's own request handling.
class BootGadget {
public:
    struct Created {
        std::unique_ptr<BootGadget> gadget;
        std::string error;
    };
    // Creates and mounts the function, writes its descriptors and binds it.
    static Created Create(sim::SimBootDevice& device, const BootGadgetOptions& options);
    ~BootGadget();
    BootGadget(const BootGadget&) = delete;
    BootGadget& operator=(const BootGadget&) = delete;

    sim::SimBootDevice& Device() { return device_; }
    const std::string& Udc() const { return options_.udc; }
    int Fd() const { return ep0_; }
    // True once the device has taken its entry request: the boot loader has
    // left, and this gadget should make way for the unit that started.
    bool Started() const { return device_.Started(); }
    // True once the device was pulled out: it stays off the bus.
    bool Unplugged() const { return unplugged_; }
    // Until when ep0 must not be read: FunctionFS takes a read while a
    // request is pending as that request's answer (a stall for an IN
    // request), so a request left unanswered is left alone until the host
    // has given it up. A hung device stays quiet for good.
    std::chrono::steady_clock::time_point QuietUntil() const { return quietUntil_; }

    // Takes one event from ep0 and, for a control request, carries it out.
    // Error text for the gadget's own log.
    std::string OnReadable();

private:
    BootGadget(sim::SimBootDevice& device, BootGadgetOptions options) : device_(device), options_(std::move(options)) {}
    std::string HandleSetup(const UsbSetup& setup);
    std::string Stall(bool in);
    // Leaves the bus, as a unit pulled out of its port.
    std::string Unplug();

    sim::SimBootDevice& device_;
    const BootGadgetOptions options_;
    std::unique_ptr<ConfigfsGadget> gadget_;
    std::string mountPoint_;
    bool mounted_ = false;
    bool unplugged_ = false;
    std::chrono::steady_clock::time_point quietUntil_{};
    int ep0_ = -1;
};

}  // namespace kestrane::gadget
