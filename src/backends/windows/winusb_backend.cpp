#include "backends/windows/winusb_backend.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "backends/windows/win32_support.h"

#include <winusb.h>

namespace kestrane {
namespace {

using win32::UniqueHandle;

constexpr std::uint16_t kBootVendorId = 0x04B4;
constexpr std::uint16_t kBootProductId = 0x00F3;

GUID BootLoaderClass() {
    // The text form is the INF's; the fields below are the same GUID.
    return GUID{0xEE9208A8, 0xFBF7, 0x456D, {0x9E, 0x18, 0x85, 0x35, 0x0A, 0xAD, 0x93, 0x3C}};
}

std::vector<win32::DeviceInterfaceSet::Interface> BootDevices() {
    std::vector<win32::DeviceInterfaceSet::Interface> found;
    win32::DeviceInterfaceSet set(BootLoaderClass());
    for (DWORD index = 0;; ++index) {
        win32::DeviceInterfaceSet::Step step = set.At(index);
        if (step.skipped) continue;
        if (!step.found) break;
        const UsbPathIds ids = UsbIdsFromInterfacePath(win32::Utf8FromWide(step.found->path));
        if (ids.found && ids.vendorId == kBootVendorId && ids.productId == kBootProductId) {
            found.push_back(std::move(*step.found));
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie(a.location, a.path) < std::tie(b.location, b.path);
    });
    return found;
}

class WinUsbDevice final : public UsbDevice {
public:
    WinUsbDevice(UniqueHandle device, WINUSB_INTERFACE_HANDLE usb) : device_(std::move(device)), usb_(usb) {}
    ~WinUsbDevice() override { WinUsb_Free(usb_); }
    WinUsbDevice(const WinUsbDevice&) = delete;
    WinUsbDevice& operator=(const WinUsbDevice&) = delete;

    UsbTransferResult Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                              std::chrono::milliseconds timeout) override {
        UsbTransferResult result;
        if (data.size() < setup.length) {
            result.error = static_cast<int>(ERROR_INVALID_PARAMETER);
            return result;
        }
        // WinUSB reads 0 as "wait for ever".
        ULONG limit = std::max<DWORD>(win32::WaitMilliseconds(timeout), 1);
        if (limit != pipeLimit_) {
            if (!WinUsb_SetPipePolicy(usb_, 0, PIPE_TRANSFER_TIMEOUT, sizeof limit, &limit)) {
                result.error = static_cast<int>(GetLastError());
                return result;
            }
            pipeLimit_ = limit;
        }
        WINUSB_SETUP_PACKET packet{};
        packet.RequestType = setup.requestType;
        packet.Request = setup.request;
        packet.Value = setup.value;
        packet.Index = setup.index;
        packet.Length = setup.length;
        ULONG moved = 0;
        if (!WinUsb_ControlTransfer(usb_, packet, data.data(), setup.length, &moved, nullptr)) {
            result.error = static_cast<int>(GetLastError());
            return result;
        }
        result.ok = true;
        result.transferred = moved;
        return result;
    }

private:
    UniqueHandle device_;
    WINUSB_INTERFACE_HANDLE usb_;
    ULONG pipeLimit_ = 0;
};

}  // namespace

UsbPathIds UsbIdsFromInterfacePath(std::string_view path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const auto hexAfter = [&](std::string_view tag, std::uint16_t& value) {
        const std::size_t at = lower.find(tag);
        if (at == std::string::npos || at + tag.size() + 4 > lower.size()) return false;
        const char* begin = lower.data() + at + tag.size();
        const auto [end, error] = std::from_chars(begin, begin + 4, value, 16);
        return error == std::errc() && end == begin + 4;
    };
    UsbPathIds ids;
    ids.found = hexAfter("vid_", ids.vendorId) && hexAfter("&pid_", ids.productId);
    return ids;
}

int WinUsbBackend::CountBootDevices() { return static_cast<int>(BootDevices().size()); }

std::unique_ptr<UsbDevice> WinUsbBackend::OpenBootDevice(int index) {
    if (index < 0) return nullptr;
    const auto devices = BootDevices();
    if (static_cast<std::size_t>(index) >= devices.size()) return nullptr;
    UniqueHandle device(CreateFileW(devices[static_cast<std::size_t>(index)].path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
    if (!device.Valid()) return nullptr;
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    if (!WinUsb_Initialize(device.Get(), &usb)) return nullptr;
    return std::make_unique<WinUsbDevice>(std::move(device), usb);
}

}  // namespace kestrane
