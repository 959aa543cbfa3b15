#include "bootload/vendor_usb_device.h"

#include <algorithm>
#include <array>

namespace kestrane {

namespace {

constexpr std::size_t kMaxDeviceCount = 255;
constexpr int kAttemptsPerChunk = 3;
// bmRequestType: vendor request to the device, bit 7 the direction.
constexpr std::uint8_t kVendorToDevice = 0x40;
constexpr std::uint8_t kVendorFromDevice = 0xC0;

}  // namespace

std::vector<UsbPortPath> VendorUsbDevice::VendorDevices() {
    std::vector<UsbPortPath> devices = usb_.EnumerateBootDevices();
    if (devices.size() > kMaxDeviceCount) devices.resize(kMaxDeviceCount);
    return devices;
}

bool VendorUsbDevice::OpenVendorDevice(int index) {
    CloseVendorDevice();
    const std::vector<UsbPortPath> devices = VendorDevices();
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return false;
    return OpenVendorDevice(devices[static_cast<std::size_t>(index)]);
}

bool VendorUsbDevice::OpenVendorDevice(const UsbPortPath& port) {
    CloseVendorDevice();
    device_ = usb_.OpenBootDevice(port);
    return device_ != nullptr;
}

void VendorUsbDevice::CloseVendorDevice() { device_.reset(); }

UnitLockAttempt VendorUsbDevice::LockVendorDevice() {
    if (!device_) return {};
    return device_->Lock();
}

bool VendorUsbDevice::BootLoaderRequest(UsbDirection direction, std::uint8_t requestCode,
                                        std::uint32_t address, std::span<std::uint8_t> data,
                                        std::size_t* received) {
    if (received) *received = 0;
    if (!device_ || data.size() > kBootChunkBytes) return false;
    UsbSetup setup;
    setup.requestType = direction == UsbDirection::DeviceToHost ? kVendorFromDevice : kVendorToDevice;
    setup.request = requestCode;
    setup.value = static_cast<std::uint16_t>(address & 0xFFFF);
    setup.index = static_cast<std::uint16_t>(address >> 16);
    setup.length = static_cast<std::uint16_t>(data.size());
    const auto result = device_->Control(setup, data, kBootLoaderRequestTimeout);
    if (!result.ok) return false;
    if (received) *received = std::min(result.transferred, data.size());
    return true;
}

bool VendorUsbDevice::ProbeBootLoader() {
    std::array<std::uint8_t, 1> answer{};
    std::size_t received = 0;
    return BootLoaderRequest(UsbDirection::DeviceToHost, kBootLoaderRequest, 0, answer, &received) &&
           received == answer.size();
}

BootResult VendorUsbDevice::LoadBootImage(const std::string& path, int memoryType) {
    const BootImageFile file = ReadBootImageFile(path);
    if (file.result != BootResult::Success) return file.result;
    if (memoryType != kMemoryTypeRam) return BootResult::NotRam;
    return WriteImageToRam(file.bytes, kBootLoaderRequest);
}

BootResult VendorUsbDevice::WriteImageToRam(std::span<const std::uint8_t> image,
                                            std::uint8_t requestCode) {
    if (!device_) return BootResult::NoDeviceOpen;
    std::array<std::uint8_t, kBootChunkBytes> chunk{};
    std::array<std::uint8_t, kBootChunkBytes> readBack{};
    BootImageReader reader(image);
    for (;;) {
        const auto step = reader.Next();
        switch (step.kind) {
        case BootImageReader::Step::Kind::Section:
            break;
        case BootImageReader::Step::Kind::Chunk: {
            const auto placed = std::span(chunk).first(step.data.size());
            std::copy(step.data.begin(), step.data.end(), placed.begin());
            if (!PlaceChunk(requestCode, step.address, placed, readBack)) {
                return BootResult::ChunkNotPlaced;
            }
            break;
        }
        case BootImageReader::Step::Kind::End:
            // Starting code that does not match its own checksum would run
            // whatever the damaged image holds.
            if (reader.ComputedChecksum() != step.storedChecksum) return BootResult::ChecksumMismatch;
            // The device may drop off the bus as it starts the image, so the
            // entry request's own outcome tells nothing.
            BootLoaderRequest(UsbDirection::HostToDevice, requestCode, step.address, {});
            return BootResult::Success;
        case BootImageReader::Step::Kind::Failure:
            return step.failure;
        }
    }
}

bool VendorUsbDevice::PlaceChunk(std::uint8_t requestCode, std::uint32_t address,
                                 std::span<std::uint8_t> chunk, std::span<std::uint8_t> readBack) {
    for (int attempt = 0; attempt < kAttemptsPerChunk; ++attempt) {
        if (WriteAndVerify(requestCode, address, chunk, readBack)) return true;
    }
    return false;
}

bool VendorUsbDevice::WriteAndVerify(std::uint8_t requestCode, std::uint32_t address,
                                     std::span<std::uint8_t> chunk,
                                     std::span<std::uint8_t> readBack) {
    if (!BootLoaderRequest(UsbDirection::HostToDevice, requestCode, address, chunk)) return false;
    const auto back = readBack.first(chunk.size());
    std::fill(back.begin(), back.end(), 0);
    std::size_t received = 0;
    if (!BootLoaderRequest(UsbDirection::DeviceToHost, requestCode, address, back, &received)) {
        return false;
    }
    return received == chunk.size() && std::equal(chunk.begin(), chunk.end(), back.begin());
}

}  // namespace kestrane
