#include "bootload/vendor_usb_device.h"

#include <algorithm>
#include <array>
#include <string>

namespace kestrane {

namespace {

constexpr std::size_t kMaxDeviceCount = 255;
constexpr int kAttemptsPerChunk = 3;

// Why a memory request was refused before anything was sent.
Error RefuseRequest(bool deviceOpen) {
    if (!deviceOpen) return Fail("no boot-mode device is open");
    return Fail("a memory request carries at most " + std::to_string(kBootChunkBytes) + " bytes");
}

}  // namespace

Result<std::vector<UsbPortPath>> VendorUsbDevice::VendorDevices() {
    Result<std::vector<UsbPortPath>> devices = usb_.EnumerateBootDevices();
    if (devices && devices->size() > kMaxDeviceCount) devices->resize(kMaxDeviceCount);
    return devices;
}

Result<int> VendorUsbDevice::VendorDeviceCount() {
    const Result<std::vector<UsbPortPath>> devices = VendorDevices();
    if (!devices) return devices.Failure();
    return static_cast<int>(devices->size());
}

Result<void> VendorUsbDevice::OpenVendorDevice(int index) {
    // Closed before the index is looked at, so a rejected index also leaves no device open.
    CloseVendorDevice();
    const Result<std::vector<UsbPortPath>> devices = VendorDevices();
    if (!devices) return devices.Failure();
    if (index < 0 || static_cast<std::size_t>(index) >= devices->size()) {
        return Fail("no boot-mode device " + std::to_string(index) + " (" + std::to_string(devices->size()) +
                    " present)");
    }
    return OpenVendorDevice((*devices)[static_cast<std::size_t>(index)]);
}

Result<void> VendorUsbDevice::OpenVendorDevice(const UsbPortPath& port) {
    // The old device is released first; when the new one does not open, device_ stays empty and
    // later requests fail instead of reaching the previous device.
    CloseVendorDevice();
    Result<std::unique_ptr<UsbDevice>> opened = usb_.OpenBootDevice(port);
    if (!opened) return opened.Failure();
    device_ = std::move(*opened);
    return {};
}

void VendorUsbDevice::CloseVendorDevice() { device_.reset(); }

UnitLockAttempt VendorUsbDevice::LockVendorDevice() {
    if (!device_) return {};
    return device_->Lock();
}

Result<std::size_t> VendorUsbDevice::BootLoaderRequest(UsbDirection direction, std::uint8_t requestCode,
                                                       std::uint32_t address, std::span<std::uint8_t> data) {
    if (!device_ || data.size() > kBootChunkBytes) return RefuseRequest(device_ != nullptr);
    const UsbSetup setup =
        MemoryRequestSetup(direction == UsbDirection::DeviceToHost ? kVendorFromDevice : kVendorToDevice, requestCode,
                           address, static_cast<std::uint16_t>(data.size()));
    Result<std::size_t> moved = device_->Control(setup, data, kBootLoaderRequestTimeout);
    if (moved) *moved = std::min(*moved, data.size());
    return moved;
}

bool VendorUsbDevice::ProbeBootLoader() {
    std::array<std::uint8_t, 1> answer{};
    const Result<std::size_t> received = BootLoaderRequest(UsbDirection::DeviceToHost, kBootLoaderRequest, 0, answer);
    // A transfer that succeeds but moves no byte does not count as an answer.
    return received && *received == answer.size();
}

BootResult VendorUsbDevice::LoadBootImage(const std::string& path, int memoryType) {
    const BootImageFile file = ReadBootImageFile(path);
    if (file.result != BootResult::Success) return file.result;
    if (memoryType != kMemoryTypeRam) return BootResult::NotRam;
    return WriteImageToRam(file.bytes, kBootLoaderRequest);
}

// Needs an open device, as LoadBootImage does not check for one itself. Success means that all
// chunks were verified, the checksum matched and the entry request was sent, not that the image is
// known to run.
BootResult VendorUsbDevice::WriteImageToRam(std::span<const std::uint8_t> image, std::uint8_t requestCode) {
    if (!device_) return BootResult::NoDeviceOpen;
    std::array<std::uint8_t, kBootChunkBytes> chunk{};
    std::array<std::uint8_t, kBootChunkBytes> readBack{};
    BootImageReader reader(image);
    for (;;) {
        const auto step = reader.Next();
        switch (step.kind) {
            // Nothing is sent for a section as such; the break leaves only the switch and the loop
            // asks for the next step.
            case BootImageReader::Step::Kind::Section: break;
            case BootImageReader::Step::Kind::Chunk: {
                // Control takes a writable span while the image is const, so the data is copied
                // into a buffer first. The span covers just this step's bytes, so what a longer
                // chunk left behind it is not sent.
                const auto placed = std::span(chunk).first(step.data.size());
                std::copy(step.data.begin(), step.data.end(), placed.begin());
                if (!PlaceChunk(requestCode, step.address, placed, readBack)) {
                    // Returning here skips the entry request, so a partly written image is not
                    // started.
                    return BootResult::ChunkNotPlaced;
                }
                break;
            }
            // The checksum can be compared only now, once the reader has gone through all the
            // data; on a mismatch the sections are already in RAM, but they are not started.
            case BootImageReader::Step::Kind::End:
                // Starting code that does not match its own checksum would run
                // whatever the damaged image holds.
                if (reader.ComputedChecksum() != step.storedChecksum) return BootResult::ChecksumMismatch;
                // The device may drop off the bus as it starts the image, so the
                // entry request's own outcome tells nothing.
                static_cast<void>(BootLoaderRequest(UsbDirection::HostToDevice, requestCode, step.address, {}));
                return BootResult::Success;
            case BootImageReader::Step::Kind::Failure: return step.failure;
        }
    }
}

// Each attempt repeats the write as well as the read-back, since a mismatch does not tell which of
// the two transfers went wrong.
bool VendorUsbDevice::PlaceChunk(std::uint8_t requestCode, std::uint32_t address, std::span<std::uint8_t> chunk,
                                 std::span<std::uint8_t> readBack) {
    for (int attempt = 0; attempt < kAttemptsPerChunk; ++attempt) {
        if (WriteAndVerify(requestCode, address, chunk, readBack)) return true;
    }
    return false;
}

bool VendorUsbDevice::WriteAndVerify(std::uint8_t requestCode, std::uint32_t address, std::span<std::uint8_t> chunk,
                                     std::span<std::uint8_t> readBack) {
    // Only a failed write ends the attempt here; a write that moved fewer bytes than asked is left
    // to the comparison below.
    if (!BootLoaderRequest(UsbDirection::HostToDevice, requestCode, address, chunk)) return false;
    const auto back = readBack.first(chunk.size());
    // Clears what an earlier chunk or attempt left in the buffer, so old data cannot pass for the
    // device's answer.
    std::fill(back.begin(), back.end(), 0);
    const Result<std::size_t> received = BootLoaderRequest(UsbDirection::DeviceToHost, requestCode, address, back);
    return received && *received == chunk.size() && std::equal(chunk.begin(), chunk.end(), back.begin());
}

}  // namespace kestrane
