#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <compare>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/unit_lock.h"

namespace kestrane {

struct UsbSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

struct UsbTransferResult {
    bool ok = false;
    std::size_t transferred = 0;  // bytes of the data stage actually moved
    int error = 0;                // the system's error code when !ok (on Linux ETIMEDOUT, EPIPE for a stall, ...)
};

// One open boot-mode device. Destroying it closes it.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // One endpoint-0 control transfer; data is wLength bytes in the direction
    // of bit 7 of requestType. A transfer that outlives the timeout is cancelled.
    virtual UsbTransferResult Control(const UsbSetup& setup, std::span<std::uint8_t> data,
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
    // enumeration index is its position here.
    virtual std::vector<UsbPortPath> EnumerateBootDevices() = 0;
    // Null when no boot-mode device is in that port now, or it cannot be opened.
    virtual std::unique_ptr<UsbDevice> OpenBootDevice(const UsbPortPath& port) = 0;
};

}  // namespace kestrane
