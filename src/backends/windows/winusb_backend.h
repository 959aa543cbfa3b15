#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bootload/usb_backend.h"

namespace kestrane {

// Units in boot mode through WinUSB. The FX3 boot loader (04B4:00F3) gets
// WinUSB from kestrane-winusb.inf, which registers the device interface
// class below; its devices are those interfaces whose path names 04B4:00F3,
// ordered by their place on the bus (location path), so an index names the
// same device from one enumeration to the next.
class WinUsbBackend : public UsbBackend {
public:
    int CountBootDevices() override;
    std::unique_ptr<UsbDevice> OpenBootDevice(int index) override;
};

// {EE9208A8-FBF7-456D-9E18-85350AAD933C}, the DeviceInterfaceGUIDs entry of the INF.
inline constexpr std::string_view kBootLoaderInterfaceClass = "{EE9208A8-FBF7-456D-9E18-85350AAD933C}";

// The vendor and product IDs a USB device interface path carries
// ("\\?\usb#vid_04b4&pid_00f3#..."), without regard to case.
struct UsbPathIds {
    bool found = false;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};
UsbPathIds UsbIdsFromInterfacePath(std::string_view path);

}  // namespace kestrane
