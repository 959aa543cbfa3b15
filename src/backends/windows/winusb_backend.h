#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ports/usb_backend.h"

namespace kestrane {

// Units in boot mode through WinUSB. The FX3 boot loader gets WinUSB from
// kestrane-winusb.inf, which registers the device interface class below; its
// devices are those interfaces whose path names the boot loader's IDs.
// The port paths of devices by their location paths as the system gives them
// ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)": root hub, then a port per
// hub). Each distinct root hub is a bus. A root hub keeps its number for as
// long as this object lives, whatever devices come and go: a device's port
// path names it, and must not change because another device left. The roots
// of the first listing are numbered from 1 in the order of their location
// text, roots seen later after the highest number given. A device without a
// location path gets bus 0 and, as its one port, its place among those (from
// 1). Safe for several threads.
class BusNumbers {
public:
    std::vector<UsbPortPath> PortPaths(const std::vector<std::string>& locations);

private:
    int NumberLocked(const std::string& root);

    std::mutex mutex_;
    std::map<std::string, int> buses_;  // by the root hub's location path
};

// A device's port path comes from its location path, ordered by port.
class WinUsbBackend : public UsbBackend {
public:
    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override;
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override;

private:
    BusNumbers buses_;
};

// {EE9208A8-FBF7-456D-9E18-85350AAD933C}, the DeviceInterfaceGUIDs entry of the INF.
inline constexpr std::string_view kBootLoaderInterfaceClass = "{EE9208A8-FBF7-456D-9E18-85350AAD933C}";

// The vendor and product IDs a USB device interface path carries
// ("\\?\usb#vid_VVVV&pid_PPPP#..."), without regard to case.
struct UsbPathIds {
    bool found = false;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};
UsbPathIds UsbIdsFromInterfacePath(std::string_view path);

}  // namespace kestrane
