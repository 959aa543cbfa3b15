#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "bootload/boot_image.h"
#include "ports/usb_backend.h"

namespace kestrane {

enum class UsbDirection { HostToDevice, DeviceToHost };

inline constexpr std::chrono::milliseconds kBootLoaderRequestTimeout{10'000};
inline constexpr int kMemoryTypeRam = 1;

// The boot-mode devices of one backend, holding at most one of them open.
// The memory request of the controller's boot loader, the probe and the RAM
// download act on the open device.
class VendorUsbDevice {
public:
    explicit VendorUsbDevice(UsbBackend& usb) : usb_(usb) {}
    ~VendorUsbDevice() { CloseVendorDevice(); }
    VendorUsbDevice(const VendorUsbDevice&) = delete;
    VendorUsbDevice& operator=(const VendorUsbDevice&) = delete;

    // Boot-mode devices present now, enumerated afresh, each by the port it
    // sits in. At most 255, as the count is an 8-bit number: the ones past
    // that are not reached. Fails when they cannot be listed at all.
    Result<std::vector<UsbPortPath>> VendorDevices();
    Result<int> VendorDeviceCount();
    // Closes the device held open, enumerates afresh and opens the device at
    // index. Fails when the index is not below the current count or the
    // device cannot be opened (with the system's reason: EACCES, the user may
    // not open it).
    Result<void> OpenVendorDevice(int index);
    // Closes the device held open and opens the one in that port. Fails when
    // it has gone or cannot be opened.
    Result<void> OpenVendorDevice(const UsbPortPath& port);
    void CloseVendorDevice();
    bool IsOpen() const { return device_ != nullptr; }
    // Locks the open device against other programs (see UsbDevice::Lock).
    UnitLockAttempt LockVendorDevice();

    // One memory request on endpoint 0: wValue and wIndex carry the low and
    // high halves of address, wLength is data.size() (at most 2048). Waits
    // at most 10 s. The bytes of the data stage moved: for a read, what the
    // device returned, which may be fewer than asked for.
    Result<std::size_t> BootLoaderRequest(UsbDirection direction, std::uint8_t requestCode, std::uint32_t address,
                                          std::span<std::uint8_t> data);

    // True when the open device answers a one-byte read of address 0 in full.
    bool ProbeBootLoader();

    // Reads the file whole, then downloads it when memoryType is 1 (RAM);
    // other memory types give NotRam once the file has been read.
    BootResult LoadBootImage(const std::string& path, int memoryType);

    // Writes every section in chunks of at most 2048 bytes, each read back
    // and compared (three attempts per chunk), then, when the data matches
    // the image checksum, sends the entry request.
    BootResult WriteImageToRam(std::span<const std::uint8_t> image, std::uint8_t requestCode);

private:
    bool PlaceChunk(std::uint8_t requestCode, std::uint32_t address, std::span<std::uint8_t> chunk,
                    std::span<std::uint8_t> readBack);
    bool WriteAndVerify(std::uint8_t requestCode, std::uint32_t address, std::span<std::uint8_t> chunk,
                        std::span<std::uint8_t> readBack);

    UsbBackend& usb_;
    std::unique_ptr<UsbDevice> device_;
};

}  // namespace kestrane
