#pragma once

#include <memory>
#include <string>

#include "ports/usb_backend.h"
#include "ports/hid_backend.h"
#include "ports/hotplug.h"

namespace kestrane {

// The attached hardware as this system reaches it: hidapi and libusb on
// Linux, the HID class driver and WinUSB on Windows.
std::unique_ptr<HidBackend> MakeSystemHidBackend();
std::unique_ptr<UsbBackend> MakeSystemUsbBackend();
// Units coming and going, as the system tells of them.
std::unique_ptr<HotplugMonitor> MakeSystemHotplugMonitor();

// What the person at the tool can do when a unit could not be opened with
// this system error; empty when the error says nothing they can act on.
std::string OpenFailureHint(int systemError);

}  // namespace kestrane
