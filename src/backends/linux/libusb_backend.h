#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ports/usb_backend.h"
#include "protocol/usb_ids.h"

struct libusb_context;

namespace kestrane {

struct UsbId {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

inline constexpr UsbId kBootLoaderUsbId{kBootLoaderVendorId, kBootLoaderProductId};

// Boot-mode devices through libusb-1.0: the USB devices whose VID:PID is in
// the match list, ordered by bus number and port path, each named by them.
class LibusbBackend : public UsbBackend {
public:
    explicit LibusbBackend(std::vector<UsbId> matches = {kBootLoaderUsbId});
    ~LibusbBackend() override;

    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override;
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override;

private:
    Result<libusb_context*> Context();

    std::vector<UsbId> matches_;
    std::mutex startLock_;
    bool started_ = false;
    std::shared_ptr<libusb_context> context_;
    std::optional<Error> startFailure_;  // set when libusb did not start: every listing and open fails with it
};

// errno-style code for a libusb error code (LIBUSB_ERROR_*).
int ErrnoFromLibusbError(int libusbError);

}  // namespace kestrane
