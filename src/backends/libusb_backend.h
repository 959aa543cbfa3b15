#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ports/usb_backend.h"

struct libusb_context;

namespace kestrane {

struct UsbId {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// The FX3 boot loader enumerates as 04B4:00F3.
inline constexpr UsbId kBootLoaderUsbId{0x04B4, 0x00F3};

// Boot-mode devices through libusb-1.0: the USB devices whose VID:PID is in
// the match list, ordered by bus number and port path, each named by them.
class LibusbBackend : public UsbBackend {
public:
    explicit LibusbBackend(std::vector<UsbId> matches = {kBootLoaderUsbId});
    ~LibusbBackend() override;

    // 0 once libusb started; otherwise the errno-style reason it did not (no
    // devices are then found).
    int InitError() const { return initError_; }

    std::vector<UsbPortPath> EnumerateBootDevices() override;
    std::unique_ptr<UsbDevice> OpenBootDevice(const UsbPortPath& port) override;

private:
    std::shared_ptr<libusb_context> context_;
    std::vector<UsbId> matches_;
    int initError_ = 0;
};

// errno-style code for a libusb error code (LIBUSB_ERROR_*).
int ErrnoFromLibusbError(int libusbError);

}  // namespace kestrane
