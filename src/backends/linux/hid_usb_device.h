#pragma once

#include <string>

namespace kestrane {

// The sysfs folder of the USB device a hidraw node belongs to, such as
// "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", found by following
// /sys/class/hidraw/<node> up to the first folder with a bus and a device
// number. A unit with two HID interfaces has two hidraw nodes and one such
// folder, so the folder is what a unit is locked by. Empty when the node is
// not a USB device's (or sysfs does not say).
std::string UsbDeviceFolderOfHidraw(const std::string& node, const std::string& sysfsRoot = "/sys");

}  // namespace kestrane
