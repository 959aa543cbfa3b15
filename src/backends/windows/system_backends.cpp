#include "backends/system_backends.h"

#include <windows.h>

#include "backends/windows/windows_hid_backend.h"
#include "backends/windows/winusb_backend.h"

namespace kestrane {

std::unique_ptr<HidBackend> MakeSystemHidBackend() { return std::make_unique<WindowsHidBackend>(); }

std::unique_ptr<UsbBackend> MakeSystemUsbBackend() { return std::make_unique<WinUsbBackend>(); }

std::string OpenFailureHint(int systemError) {
    if (systemError == static_cast<int>(ERROR_ACCESS_DENIED) || systemError == static_cast<int>(ERROR_SHARING_VIOLATION)) {
        return "hint: access denied on a unit: another program holds it open. Close other tools for the\n"
               "      units (and capture programs), then run the command again.\n";
    }
    return {};
}

}  // namespace kestrane
