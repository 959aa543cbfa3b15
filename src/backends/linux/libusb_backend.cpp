#include "backends/linux/libusb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/file_lock.h"

namespace kestrane {

namespace {

// libusb's own text says more than the errno it maps to ("Access denied
// (insufficient permissions)" rather than "Permission denied").
Error LibusbFailure(int libusbError, const std::string& what) {
    return Fail(ErrnoFromLibusbError(libusbError), what + ": " + libusb_strerror(libusbError));
}

// Owns a libusb device list and frees it (and the references it holds) on
// every way out.
class DeviceList {
public:
    explicit DeviceList(libusb_context* context) {
        const ssize_t count = libusb_get_device_list(context, &list_);
        if (count > 0) count_ = static_cast<std::size_t>(count);
        if (count < 0) status_ = static_cast<int>(count);
    }
    ~DeviceList() {
        if (list_) libusb_free_device_list(list_, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    std::span<libusb_device*> Devices() const { return {list_, count_}; }
    bool Listed() const { return status_ == LIBUSB_SUCCESS; }
    // Only when !Listed().
    Error Failure() const;

private:
    libusb_device** list_ = nullptr;
    std::size_t count_ = 0;
    int status_ = LIBUSB_SUCCESS;
};

Error DeviceList::Failure() const { return LibusbFailure(status_, "the USB devices could not be listed"); }

bool Matches(libusb_device* device, const std::vector<UsbId>& matches) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return false;
    return std::any_of(matches.begin(), matches.end(), [&](const UsbId& id) {
        return id.vendorId == descriptor.idVendor && id.productId == descriptor.idProduct;
    });
}

UsbPortPath PortPathOf(libusb_device* device) {
    // USB 3 allows hubs seven deep.
    std::array<std::uint8_t, 8> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    UsbPortPath path;
    path.bus = libusb_get_bus_number(device);
    if (depth > 0) path.ports.assign(ports.begin(), ports.begin() + depth);
    return path;
}

struct BootDevice {
    UsbPortPath port;
    libusb_device* device = nullptr;
};

// The boot devices of a list, in the order of their ports, so an index names
// the same device from one enumeration to the next while none comes or goes.
std::vector<BootDevice> BootDevices(const DeviceList& list, const std::vector<UsbId>& matches) {
    std::vector<BootDevice> found;
    for (libusb_device* device : list.Devices()) {
        if (Matches(device, matches)) found.push_back({PortPathOf(device), device});
    }
    std::sort(found.begin(), found.end(), [](const BootDevice& a, const BootDevice& b) { return a.port < b.port; });
    return found;
}

// A failed control transfer: EINVAL for a
// buffer shorter than the request, otherwise libusb's error.
Error ControlFailure(int error) {
    if (error == EINVAL) return SystemFailure(EINVAL, "control transfer larger than its buffer");
    return LibusbFailure(error, "control transfer");
}

class LibusbDevice : public UsbDevice {
public:
    // Holds the context so that it outlives every handle opened in it.
    LibusbDevice(std::shared_ptr<libusb_context> context, libusb_device_handle* handle)
        : context_(std::move(context)), handle_(handle) {}
    ~LibusbDevice() override { libusb_close(handle_); }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout) override {
        if (data.size() < setup.length) return ControlFailure(EINVAL);
        // libusb reads 0 as "wait for ever".
        const auto milliseconds = static_cast<unsigned int>(std::clamp<std::int64_t>(timeout.count(), 1, UINT_MAX));
        const int moved = libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value, setup.index,
                                                  data.data(), setup.length, milliseconds);
        if (moved < 0) return ControlFailure(moved);
        return static_cast<std::size_t>(moved);
    }

    // The device's usbfs node, which the udev rule opens to the user at the seat.
    UnitLockAttempt Lock() override {
        libusb_device* device = libusb_get_device(handle_);
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned{libusb_get_bus_number(device)},
                      unsigned{libusb_get_device_address(device)});
        return platform::LockFile(node, platform::LockTarget::Existing);
    }

private:
    std::shared_ptr<libusb_context> context_;
    libusb_device_handle* handle_;
};

}  // namespace

int ErrnoFromLibusbError(int libusbError) {
    switch (libusbError) {
        case LIBUSB_SUCCESS: return 0;
        case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
        case LIBUSB_ERROR_PIPE: return EPIPE;
        case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
        case LIBUSB_ERROR_ACCESS: return EACCES;
        default: return EIO;
    }
}

LibusbBackend::LibusbBackend(std::vector<UsbId> matches) : matches_(std::move(matches)) {}

LibusbBackend::~LibusbBackend() = default;

// libusb starts a thread of its own for its events: started only when a
// boot-mode device is first asked for, a program that works on units with
// firmware alone, as most commands do, runs without it.
Result<libusb_context*> LibusbBackend::Context() {
    const std::lock_guard lock(startLock_);
    if (!started_) {
        started_ = true;
        libusb_context* context = nullptr;
        const int status = libusb_init(&context);
        if (status != LIBUSB_SUCCESS) {
            // Kept for every later call: a library that did not start is not a bus without devices.
            startFailure_ = LibusbFailure(status, "libusb could not start");
        } else {
            context_.reset(context, [](libusb_context* c) { libusb_exit(c); });
        }
    }
    if (startFailure_) return *startFailure_;
    return context_.get();
}

Result<std::vector<UsbPortPath>> LibusbBackend::EnumerateBootDevices() {
    const Result<libusb_context*> context = Context();
    if (!context) return context.Failure();
    const DeviceList list(*context);
    if (!list.Listed()) return list.Failure();
    std::vector<UsbPortPath> ports;
    for (BootDevice& found : BootDevices(list, matches_)) ports.push_back(std::move(found.port));
    return ports;
}

Result<std::unique_ptr<UsbDevice>> LibusbBackend::OpenBootDevice(const UsbPortPath& port) {
    const Result<libusb_context*> context = Context();
    if (!context) return context.Failure();
    const DeviceList list(*context);
    if (!list.Listed()) return list.Failure();
    const std::string what = "cannot open the boot-mode device in port " + port.Text();
    for (const BootDevice& found : BootDevices(list, matches_)) {
        if (found.port != port) continue;
        libusb_device_handle* handle = nullptr;
        if (const int status = libusb_open(found.device, &handle); status != LIBUSB_SUCCESS) {
            return LibusbFailure(status, what);
        }
        return std::make_unique<LibusbDevice>(context_, handle);
    }
    return SystemFailure(ENODEV, what);
}

}  // namespace kestrane
