#include "sim/sim_boot_device.h"

#include <algorithm>
#include <cerrno>

namespace kestrane::sim {
namespace {

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;

UsbTransferResult Stall() { return UsbTransferResult{false, 0, EPIPE}; }

bool InRam(std::uint32_t address, std::uint32_t length) {
    if (address < kSimRamBase) return false;
    const std::uint64_t offset = address - kSimRamBase;
    return offset + length <= kSimRamSize && (length > 0 || offset < kSimRamSize);
}

bool IsProbe(const UsbSetup& setup, std::uint32_t address) {
    return setup.requestType == kVendorIn && address == 0 && setup.length == 1;
}

}  // namespace

SimBootDevice::SimBootDevice(int index, std::vector<Fault> faults, std::chrono::microseconds perRequest,
                             Pacer& pacer, StartHandler onStart)
    : index_(index),
      faults_(std::move(faults)),
      perRequest_(perRequest),
      pacer_(pacer),
      onStart_(std::move(onStart)),
      ram_(kSimRamSize, 0) {}

std::vector<ControlRecord> SimBootDevice::ControlLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}

bool SimBootDevice::Started() const {
    std::lock_guard lock(mutex_);
    return entry_.has_value();
}

std::optional<std::uint32_t> SimBootDevice::EntryAddress() const {
    std::lock_guard lock(mutex_);
    return entry_;
}

UsbTransferResult SimBootDevice::Control(const UsbSetup& setup, std::span<std::uint8_t> data) {
    bool started = false;
    UsbTransferResult result;
    {
        std::lock_guard lock(mutex_);
        if (entry_) return UsbTransferResult{false, 0, ENODEV};
        result = ExecuteLocked(setup, data, started);
        ControlRecord record{setup, {}, result.ok, result.error};
        const bool isIn = (setup.requestType & 0x80) != 0;
        if (!isIn) {
            record.data.assign(data.begin(), data.begin() + std::min<std::size_t>(setup.length, data.size()));
        } else {
            record.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(result.transferred));
        }
        log_.push_back(std::move(record));
    }
    if (perRequest_.count() > 0) pacer_.Pause(perRequest_);
    // The handler joins the HID units; called without this device's lock held.
    if (started && onStart_) onStart_(*this);
    return result;
}

bool SimBootDevice::FaultDue(FaultKind kind, int count) const {
    return std::any_of(faults_.begin(), faults_.end(), [&](const Fault& f) {
        return f.kind == kind && (kind == FaultKind::ProbeStall || f.n == count);
    });
}

// Judged from the setup alone, so a gadget can stall an OUT request before its data stage.
bool SimBootDevice::StallsLocked(const UsbSetup& setup, int transfer) const {
    if (FaultDue(FaultKind::CtrlFail, transfer)) return true;
    if (setup.request != kMemoryRequest || setup.length > kMaxMemoryRequestLength) return true;
    const std::uint32_t address = (std::uint32_t{setup.index} << 16) | setup.value;
    if (setup.requestType == kVendorIn) {
        if (IsProbe(setup, address)) return FaultDue(FaultKind::ProbeStall, 0);
        return setup.length == 0 || !InRam(address, setup.length);
    }
    if (setup.requestType == kVendorOut) return !InRam(address, setup.length);
    return true;
}

bool SimBootDevice::WillStall(const UsbSetup& setup) const {
    std::lock_guard lock(mutex_);
    return entry_.has_value() || StallsLocked(setup, transfers_ + 1);
}

UsbTransferResult SimBootDevice::ExecuteLocked(const UsbSetup& setup, std::span<std::uint8_t> data, bool& started) {
    const int transfer = ++transfers_;
    if (data.size() < setup.length) return UsbTransferResult{false, 0, EINVAL};
    if (StallsLocked(setup, transfer)) return Stall();

    const std::uint32_t address = (std::uint32_t{setup.index} << 16) | setup.value;
    if (setup.requestType == kVendorIn) {
        if (IsProbe(setup, address)) {
            data[0] = 0;
            return UsbTransferResult{true, 1, 0};
        }
        const std::size_t offset = address - kSimRamBase;
        std::copy_n(ram_.begin() + static_cast<std::ptrdiff_t>(offset), setup.length, data.begin());
        if (FaultDue(FaultKind::ReadbackCorrupt, ++memoryReads_)) data[0] ^= 0xFF;
        return UsbTransferResult{true, setup.length, 0};
    }
    if (setup.length == 0) {
        entry_ = address;
        started = true;
        return UsbTransferResult{true, 0, 0};
    }
    const std::size_t offset = address - kSimRamBase;
    std::copy_n(data.begin(), setup.length, ram_.begin() + static_cast<std::ptrdiff_t>(offset));
    return UsbTransferResult{true, setup.length, 0};
}

}  // namespace kestrane::sim
