#include "bootload/initialize.h"

#include "bootload/vendor_usb_device.h"

namespace kestrane {

InitializeReport Initialize(Operator& ui, UsbBackend& usb, const std::string& imagePath) {
    InitializeReport report;
    VendorUsbDevice vendor(usb);
    // Each device is opened by the port it sat in at the count, not by its
    // index: a unit that starts leaves the boot-mode devices, and the indices
    // of the ones after it shift.
    const std::vector<UsbPortPath> present = vendor.VendorDevices();
    report.deviceCount = static_cast<int>(present.size());
    AppendLogNow(ui, "\n\rFound " + std::to_string(report.deviceCount) + " devices\n\r");
    for (int index = 0; index < report.deviceCount; ++index) {
        InitializeDeviceReport& device = report.devices.emplace_back();
        device.index = index;
        device.port = present[static_cast<std::size_t>(index)];
        device.opened = vendor.OpenVendorDevice(device.port);
        if (!device.opened) continue;
        // Held through the probe and the download, so no other program's
        // requests come in between.
        const UnitLockAttempt lock = vendor.LockVendorDevice();
        if (lock.status == UnitLockAttempt::Status::InUse) {
            device.busy = true;
            ui.ShowError(InUseMessage("Boot-mode device " + std::to_string(index) + " (port " + device.port.Text() + ")", lock.holder));
            continue;
        }
        device.answeredProbe = vendor.ProbeBootLoader();
        if (device.answeredProbe) {
            device.loadResult = vendor.LoadBootImage(imagePath, kMemoryTypeRam);
        } else {
            AppendLogNow(ui, "\n\rDownload firmware failed .....\n\r");
        }
    }
    return report;
}

}  // namespace kestrane
