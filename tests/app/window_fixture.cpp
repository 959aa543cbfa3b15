#include "window_fixture.h"

#include <cerrno>
#include "support/code_pages.h"

namespace kestrane::app::testing {
namespace {

// A stream that accepts nothing: the scan only opens and closes.
class SilentStream final : public HidStream {
public:
    Result<void> Write(std::span<const std::uint8_t>) override { return SystemFailure(EIO, "report write"); }
    HidReadResult Read(std::span<std::uint8_t>, std::chrono::milliseconds) override {
        return {HidReadResult::Status::Failed, 0, EIO};
    }
};

}  // namespace

Result<std::unique_ptr<HidStream>> ListedHidBackend::Open(const std::string& path, HidAccess) {
    // Noted before any check, so refused and unknown paths count as opens too.
    openedOn.push_back(std::this_thread::get_id());
    // Looked up before the device list, so a device can be listed and still fail with its own
    // error; a path in neither gives ENOENT.
    if (const auto found = refused.find(path); found != refused.end())
        return SystemFailure(found->second, "cannot open " + path);
    for (const HidDeviceInfo& device : devices) {
        if (device.path == path) return std::make_unique<SilentStream>();
    }
    return SystemFailure(ENOENT, "cannot open " + path);
}

Result<std::vector<UsbPortPath>> ListedUsbBackend::EnumerateBootDevices() {
    if (listFailure) return *listFailure;
    return ports;
}

Result<std::unique_ptr<UsbDevice>> ListedUsbBackend::OpenBootDevice(const UsbPortPath& port) {
    return SystemFailure(openError, "cannot open the boot-mode device in port " + port.Text());
}

HidDeviceInfo Unit(std::string path, std::string product, std::string serial) {
    return {std::move(path), 0x04B4, 0x00F8, std::move(product), std::move(serial)};
}

SimulatedWindow::SimulatedWindow(const kestrane::testing::SimulatedHardware& hardware) : world_(hardware.Build(time_)) {
    window_ =
        std::make_unique<CVantorDlg>(world_->Hid(), world_->Usb(), time_, clock_, kestrane::testing::Windows1252());
    // The scan's diagnostic line is for a terminal, not the test's output.
    window_->SetDiagnosticLine({});
}

SimulatedWindow::~SimulatedWindow() {
    // The dialog goes first, while the world whose backends it was given still exists.
    window_.reset();
    world_.reset();
}

ListedWindow::ListedWindow(std::vector<HidDeviceInfo> devices, std::map<std::string, int> refused) {
    hid_.devices = std::move(devices);
    hid_.refused = std::move(refused);
    window_ = std::make_unique<CVantorDlg>(hid_, usb_, time_, clock_, kestrane::testing::Windows1252());
    window_->SetDiagnosticLine({});
}

}  // namespace kestrane::app::testing
