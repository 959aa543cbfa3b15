/*
 * Binds the system-neutral factory functions to the Linux backends, handing the caller a new
 * object of its own on each call, and turns a failed open into advice on udev permissions.
 */
#include "backends/system_backends.h"

#include <cerrno>

#include "backends/linux/hidapi_backend.h"
#include "backends/linux/libusb_backend.h"
#include "backends/linux/udev_hotplug.h"

namespace kestrane {

std::unique_ptr<HidBackend> MakeSystemHidBackend() { return std::make_unique<HidapiBackend>(); }

std::unique_ptr<UsbBackend> MakeSystemUsbBackend() { return std::make_unique<LibusbBackend>(); }

std::unique_ptr<HotplugMonitor> MakeSystemHotplugMonitor() { return std::make_unique<UdevHotplugMonitor>(); }

std::string OpenFailureHint(int systemError) {
    // Only these two errno values mean missing rights; other codes give an empty hint.
    if (systemError != EACCES && systemError != EPERM) return {};
    return "hint: permission denied on a unit. Install the udev rule so your user may open it:\n"
           "      kestrane udev-rules | sudo tee /etc/udev/rules.d/70-kestrane.rules\n"
           "      sudo udevadm control --reload && sudo udevadm trigger   (then re-plug the unit)\n";
}

}  // namespace kestrane
