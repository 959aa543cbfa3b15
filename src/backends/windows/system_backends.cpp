#include "backends/system_backends.h"

#include <windows.h>

#include "backends/windows/windows_hid_backend.h"
#include "backends/windows/winusb_backend.h"

namespace kestrane {

std::unique_ptr<HidBackend> MakeSystemHidBackend() { return std::make_unique<WindowsHidBackend>(); }

std::unique_ptr<UsbBackend> MakeSystemUsbBackend() { return std::make_unique<WinUsbBackend>(); }

namespace {

// The station learns of boards from the system's device notifications, which
// this build does not yet take on Windows: it says so rather than poll.
class NoHotplugMonitor final : public HotplugMonitor {
public:
    Result<std::vector<AttachedDevice>> Start(std::function<void()>) override {
        return Fail(
            "watching for units plugged in is not available in the Windows build; "
            "use batch, or run the station on Linux");
    }
    std::vector<HotplugEvent> TakeEvents() override { return {}; }
};

}  // namespace

std::unique_ptr<HotplugMonitor> MakeSystemHotplugMonitor() { return std::make_unique<NoHotplugMonitor>(); }

std::string OpenFailureHint(int systemError) {
    if (systemError == static_cast<int>(ERROR_ACCESS_DENIED) ||
        systemError == static_cast<int>(ERROR_SHARING_VIOLATION)) {
        return "hint: access denied on a unit: another program holds it open. Close other tools for the\n"
               "      units (and capture programs), then run the command again.\n";
    }
    return {};
}

}  // namespace kestrane
