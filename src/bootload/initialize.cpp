#include "bootload/initialize.h"

#include "bootload/vendor_usb_device.h"

namespace kestrane {

InitializeReport Initialize(Operator& ui, UsbBackend& usb, const std::string& imagePath) {
    InitializeReport report;
    VendorUsbDevice vendor(usb);
    // Taken once: a device that leaves during the loop shifts the indices
    // after it, and an index past the new end simply fails to open.
    report.deviceCount = vendor.VendorDeviceCount();
    AppendLogNow(ui, "\n\rFound " + std::to_string(report.deviceCount) + " devices\n\r");
    for (int index = 0; index < report.deviceCount; ++index) {
        InitializeDeviceReport& device = report.devices.emplace_back();
        device.index = index;
        device.opened = vendor.OpenVendorDevice(index);
        if (!device.opened) continue;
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
