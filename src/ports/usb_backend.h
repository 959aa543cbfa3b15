#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <compare>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unit_lock.h"
#include "protocol/usb_setup.h"

namespace kestrane {

// One open boot-mode device. Destroying it closes it.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // One endpoint-0 control transfer; data is wLength bytes in the direction
    // of bit 7 of requestType. A transfer that outlives the timeout is cancelled.
    // The bytes of the data stage actually moved, or the system's error code
    // (on Linux ETIMEDOUT, EPIPE for a stall, ...).
    virtual Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                        std::chrono::milliseconds timeout) = 0;
    // Tries once, without waiting, to take this device for this process
    // alone, before anything is sent to it (see HidBackend::LockUnit).
    virtual UnitLockAttempt Lock() = 0;
};

// Where a device is plugged in: its bus and the hub ports from the root hub
// down. It names the same device for as long as it stays in that port,
// whatever else joins or leaves the bus (an enumeration index does not).
struct UsbPortPath {
    int bus = 0;
    std::vector<std::uint8_t> ports;

    // As the kernel names the device: "1-2.4" (bus 1, root port 2, hub port 4).
    std::string Text() const {
        std::string text = std::to_string(bus);
        for (std::size_t i = 0; i < ports.size(); ++i) text += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
        return text;
    }
    auto operator<=>(const UsbPortPath&) const = default;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // The boot-mode devices present now, enumerated afresh; a device's
    // enumeration index is its position here. Fails when the devices cannot
    // be listed at all (the USB library did not start): that is not "none".
    virtual Result<std::vector<UsbPortPath>> EnumerateBootDevices() = 0;
    // Fails with ENODEV when no boot-mode device is in that port now, or with
    // the system's reason it cannot be opened (EACCES: the user may not).
    virtual Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) = 0;
};

}  // namespace kestrane
