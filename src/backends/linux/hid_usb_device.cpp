#include "backends/linux/hid_usb_device.h"

#include <filesystem>

namespace kestrane {

std::string UsbDeviceFolderOfHidraw(const std::string& node, const std::string& sysfsRoot) {
    namespace fs = std::filesystem;
    const std::string name = fs::path(node).filename().string();
    if (name.rfind("hidraw", 0) != 0) return {};
    std::error_code error;
    const fs::path root = fs::canonical(sysfsRoot, error);
    if (error) return {};
    fs::path folder = fs::canonical(root / "class" / "hidraw" / name, error);
    if (error) return {};
    // The USB device is the first folder up with both numbers; its
    // interfaces, the HID device and the hidraw node sit below it.
    while (folder.has_relative_path() && folder != root) {
        if (fs::is_regular_file(folder / "busnum", error) && fs::is_regular_file(folder / "devnum", error)) {
            return folder.string();
        }
        folder = folder.parent_path();
    }
    return {};
}

}  // namespace kestrane
