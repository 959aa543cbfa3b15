/*
 * Lists the USB boot loaders present and opens one for control transfers through WinUSB. Listing
 * and opening both begin with BootDevices, which keeps the interfaces whose path carries
 * boot-loader IDs and has BusNumbers turn their location paths into port paths. Both use the
 * backend's one BusNumbers, so a root hub has the same bus number in the listing and in the later
 * open. Opening lists afresh and looks for the port, so no system path is carried over from the
 * earlier listing.
 */
#include "backends/windows/winusb_backend.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "backends/windows/win32_support.h"
#include "protocol/usb_ids.h"

#include <winusb.h>

namespace kestrane {
namespace {

using win32::UniqueHandle;

// Must stay equal to kBootLoaderInterfaceClass in the header, since the search covers only
// interfaces registered under this class.
GUID BootLoaderClass() {
    // The text form is the INF's; the fields below are the same GUID.
    return GUID{0xEE9208A8, 0xFBF7, 0x456D, {0x9E, 0x18, 0x85, 0x35, 0x0A, 0xAD, 0x93, 0x3C}};
}

struct BootDevice {
    std::wstring path;
    UsbPortPath port;
};

Result<std::vector<BootDevice>> BootDevices(BusNumbers& buses) {
    std::vector<win32::DeviceInterfaceSet::Interface> found;
    win32::DeviceInterfaceSet set(BootLoaderClass());
    if (set.OpenError() != 0) return win32::SystemFailure(set.OpenError(), "the boot-mode devices could not be listed");
    for (DWORD index = 0;; ++index) {
        win32::DeviceInterfaceSet::Step step = set.At(index);
        // Tested before found, so an entry that is passed over does not end the loop and hide
        // those after it.
        if (step.skipped) continue;
        if (!step.found) break;
        const UsbPathIds ids = UsbIdsFromInterfacePath(win32::Utf8FromWide(step.found->path));
        if (ids.found && IsBootLoader(ids.vendorId, ids.productId)) {
            found.push_back(std::move(*step.found));
        }
    }
    std::vector<std::string> locations;
    for (const auto& device : found) locations.push_back(win32::Utf8FromWide(device.location));
    // PortPaths returns one path per location in the order given, even for a device without a
    // location, so ports[i] belongs to found[i] below. Sorting has to wait until the two are
    // paired.
    const std::vector<UsbPortPath> ports = buses.PortPaths(locations);
    std::vector<BootDevice> devices;
    for (std::size_t i = 0; i < found.size(); ++i) devices.push_back({std::move(found[i].path), ports[i]});
    std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
    return devices;
}

class WinUsbDevice final : public UsbDevice {
public:
    WinUsbDevice(UniqueHandle device, WINUSB_INTERFACE_HANDLE usb, std::string interfacePath)
        : device_(std::move(device)), usb_(usb), interfacePath_(std::move(interfacePath)) {}
    // The body runs before the members are destroyed, so the WinUSB handle is freed while the
    // device handle under it is still open, as WinUSB needs.
    ~WinUsbDevice() override { WinUsb_Free(usb_); }
    WinUsbDevice(const WinUsbDevice&) = delete;
    WinUsbDevice& operator=(const WinUsbDevice&) = delete;

    Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout) override {
        // The buffer may be larger than the transfer, but setup.length is what WinUSB is told to
        // move, so at least that much must be there.
        if (data.size() < setup.length) {
            return win32::SystemFailure(ERROR_INVALID_PARAMETER, "control transfer larger than its buffer");
        }
        // WinUSB reads 0 as "wait for ever".
        ULONG limit = std::max<DWORD>(win32::WaitMilliseconds(timeout), 1);
        // The policy stays set on the control pipe (0), so it is sent again only when the limit
        // changes. pipeLimit_ starts at 0 and limit is at least 1, so the first transfer sets it.
        // A failed call leaves pipeLimit_ as it was, and the next transfer tries again.
        if (limit != pipeLimit_) {
            if (!WinUsb_SetPipePolicy(usb_, 0, PIPE_TRANSFER_TIMEOUT, sizeof limit, &limit)) {
                return win32::SystemFailure(GetLastError(), "control transfer time limit");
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
            return win32::SystemFailure(GetLastError(), "control transfer");
        }
        // Can be less than setup.length when the device answers a read with fewer bytes.
        return std::size_t{moved};
    }

    UnitLockAttempt Lock() override { return win32::LockUnitByName(interfacePath_); }

private:
    UniqueHandle device_;
    WINUSB_INTERFACE_HANDLE usb_;
    const std::string interfacePath_;
    ULONG pipeLimit_ = 0;
};

}  // namespace

// "VID_12AB&PID_0034" is lowered first so that the tags match, then gives 0x12ab and 0x0034. The
// IDs count only when found is true: vendorId may already be set when the product ID fails.
UsbPathIds UsbIdsFromInterfacePath(std::string_view path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const auto hexAfter = [&](std::string_view tag, std::uint16_t& value) {
        const std::size_t at = lower.find(tag);
        // Four characters must follow the tag, because from_chars is given begin + 4 as its end.
        if (at == std::string::npos || at + tag.size() + 4 > lower.size()) return false;
        const char* begin = lower.data() + at + tag.size();
        const auto [end, error] = std::from_chars(begin, begin + 4, value, 16);
        // from_chars stops without an error at the first character that is no hex digit, so "12g4"
        // would pass as 0x12 if the end were not compared.
        return error == std::errc() && end == begin + 4;
    };
    UsbPathIds ids;
    ids.found = hexAfter("vid_", ids.vendorId) && hexAfter("&pid_", ids.productId);
    return ids;
}

// The caller holds mutex_, which is not recursive and so must not be locked again here. With buses
// 1 and 2 known, a new root gets 3.
int BusNumbers::NumberLocked(const std::string& root) {
    const auto known = buses_.find(root);
    if (known != buses_.end()) return known->second;
    int highest = 0;
    for (const auto& [location, bus] : buses_) highest = std::max(highest, bus);
    buses_.emplace(root, highest + 1);
    return highest + 1;
}

// Works in two passes: the first numbers every root in the list, so that buses_.at in the second
// finds each one.
std::vector<UsbPortPath> BusNumbers::PortPaths(const std::vector<std::string>& locations) {
    constexpr std::string_view kPort = "#USB(";
    std::vector<std::string> roots;
    for (const std::string& location : locations) {
        const std::size_t first = location.find(kPort);
        if (!location.empty() && first != std::string::npos) roots.push_back(location.substr(0, first));
    }
    // unique drops only neighbouring duplicates, so it depends on this sort.
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    std::lock_guard lock(mutex_);
    // New roots in the order of their text, so a first listing numbers as a lone one would.
    for (const std::string& root : roots) NumberLocked(root);

    std::vector<UsbPortPath> paths;
    std::uint8_t unplaced = 0;
    for (const std::string& location : locations) {
        UsbPortPath path;
        const std::size_t first = location.find(kPort);
        if (location.empty() || first == std::string::npos) {
            path.ports.push_back(++unplaced);
            paths.push_back(path);
            continue;
        }
        path.bus = buses_.at(location.substr(0, first));
        // "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)" has its root before "#USB(2)", and the
        // loop adds ports 2 and 4. "#USBROOT(" does not match, as kPort includes the bracket. Each
        // number ends at its closing bracket, where from_chars stops.
        for (std::size_t at = first; at != std::string::npos; at = location.find(kPort, at + 1)) {
            unsigned port = 0;
            const char* begin = location.data() + at + kPort.size();
            const auto [end, error] = std::from_chars(begin, location.data() + location.size(), port);
            if (error == std::errc() && port <= 255) path.ports.push_back(static_cast<std::uint8_t>(port));
        }
        paths.push_back(path);
    }
    return paths;
}

Result<std::vector<UsbPortPath>> WinUsbBackend::EnumerateBootDevices() {
    const Result<std::vector<BootDevice>> devices = BootDevices(buses_);
    if (!devices) return devices.Failure();
    std::vector<UsbPortPath> ports;
    for (const BootDevice& device : *devices) ports.push_back(device.port);
    return ports;
}

Result<std::unique_ptr<UsbDevice>> WinUsbBackend::OpenBootDevice(const UsbPortPath& port) {
    const Result<std::vector<BootDevice>> devices = BootDevices(buses_);
    if (!devices) return devices.Failure();
    const std::string what = "cannot open the boot-mode device in port " + port.Text();
    const auto wanted =
        std::find_if(devices->begin(), devices->end(), [&](const BootDevice& d) { return d.port == port; });
    // A device unplugged since the listing ends here, with a system error code like the other
    // failures.
    if (wanted == devices->end()) return win32::SystemFailure(ERROR_DEVICE_NOT_CONNECTED, what);
    // WinUsb_Initialize requires a handle opened with FILE_FLAG_OVERLAPPED, even though the
    // transfers here wait for their result.
    UniqueHandle device(CreateFileW(wanted->path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
    if (!device.Valid()) return win32::SystemFailure(GetLastError(), what);
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    // On failure device closes its handle on return, after GetLastError has been read. On success
    // both handles pass to the WinUsbDevice.
    if (!WinUsb_Initialize(device.Get(), &usb)) return win32::SystemFailure(GetLastError(), what);
    return std::make_unique<WinUsbDevice>(std::move(device), usb, win32::Utf8FromWide(wanted->path));
}

}  // namespace kestrane
