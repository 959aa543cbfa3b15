#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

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
    int error = 0;                // errno-style code when !ok (ETIMEDOUT, EPIPE for a stall, ...)
};

// One open boot-mode device. Destroying it closes it.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // One endpoint-0 control transfer; data is wLength bytes in the direction
    // of bit 7 of requestType. A transfer that outlives the timeout is cancelled.
    virtual UsbTransferResult Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                      std::chrono::milliseconds timeout) = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Enumerates afresh at every call.
    virtual int CountBootDevices() = 0;
    // Enumerates afresh; null when the index is not below the current count
    // or the device cannot be opened.
    virtual std::unique_ptr<UsbDevice> OpenBootDevice(int index) = 0;
};

}  // namespace kestrane
