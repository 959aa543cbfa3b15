#include "bootload/initialize.h"

#include "bootload/vendor_usb_device.h"

#include <algorithm>
#include <cerrno>

namespace kestrane {

InitializeReport Initialize(EventSink& events, UsbBackend& usb, const std::string& imagePath) {
    InitializeReport report;
    VendorUsbDevice vendor(usb);
    // Each device is opened by the port it sat in at the count, not by its
    // index: a unit that starts leaves the boot-mode devices, and the indices
    // of the ones after it shift.
    const Result<std::vector<UsbPortPath>> listed = vendor.VendorDevices();
    // Not "Found 0 devices": whether any is attached cannot be told.
    if (!listed) {
        report.listError = listed.Failure();
        return report;
    }
    const std::vector<UsbPortPath>& present = *listed;
    report.deviceCount = static_cast<int>(present.size());
    AppendLog(events, "\n\rFound " + std::to_string(report.deviceCount) + " devices\n\r");
    for (int index = 0; index < report.deviceCount; ++index) {
        InitializeDeviceReport& device = report.devices.emplace_back();
        device.index = index;
        device.port = present[static_cast<std::size_t>(index)];
        if (Result<void> opened = vendor.OpenVendorDevice(device.port); !opened) {
            device.openError = opened.Failure();
            continue;
        }
        // Held through the probe and the download, so no other program's
        // requests come in between.
        const UnitLockAttempt lock = vendor.LockVendorDevice();
        if (lock.status == UnitLockAttempt::Status::InUse) {
            device.busy = true;
            events.Acknowledge(FailureBox{InUseMessage(
                "Boot-mode device " + std::to_string(index) + " (port " + device.port.Text() + ")", lock.holder)});
            continue;
        }
        device.answeredProbe = vendor.ProbeBootLoader();
        if (device.answeredProbe) {
            device.loadResult = vendor.LoadBootImage(imagePath, kMemoryTypeRam);
        } else {
            AppendLog(events, "\n\rDownload firmware failed .....\n\r");
        }
    }
    return report;
}

std::string InitializeHint(const InitializeReport& report) {
    if (report.listError) return "Boot-mode devices cannot be listed: " + report.listError->message;
    const auto denied =
        std::count_if(report.devices.begin(), report.devices.end(), [](const InitializeDeviceReport& d) {
            return d.openError && (d.openError->code == EACCES || d.openError->code == EPERM);
        });
    if (denied == 0) return {};
    return std::to_string(denied) + (denied == 1 ? " boot-mode unit was" : " boot-mode units were") +
           " skipped: permission denied. Install the udev rule (kestrane udev-rules) and plug the units in again.";
}

}  // namespace kestrane
