#include "sim/sim_boot_device.h"
#include "sim/sim_errors.h"

#include <algorithm>

namespace kestrane::sim {
namespace {

bool IsProbe(const UsbSetup& setup) {
    return setup.requestType == kVendorFromDevice && MemoryRequestAddress(setup) == 0 && setup.length == 1;
}

enum class Area { None, Itcm, Sysmem, VersionWord };

struct Place {
    Area area = Area::None;
    std::size_t offset = 0;
};

// The area that holds all of [address, address + length), if one does.
Place Locate(std::uint32_t address, std::uint32_t length) {
    const struct {
        Area area;
        std::uint32_t base;
        std::uint32_t size;
    } areas[] = {{Area::Itcm, kSimItcmBase, kSimItcmSize},
                 {Area::Sysmem, kSimRamBase, kSimRamSize},
                 {Area::VersionWord, kSimVersionAddress, 4}};
    for (const auto& area : areas) {
        // The first test keeps the subtraction from wrapping, and the 64-bit sum cannot overflow.
        // In the 4-byte version word, offset 2 with length 2 fits (4 <= 4), but length 3 does not
        // (5 > 4).
        if (address >= area.base && std::uint64_t{address - area.base} + length <= area.size) {
            return {area.area, address - area.base};
        }
    }
    return {};
}

}  // namespace

SimBootDevice::SimBootDevice(int index, UsbPortPath port, std::vector<Fault> faults,
                             std::chrono::microseconds perRequest, Pacer& pacer, StartHandler onStart)
    : index_(index),
      port_(std::move(port)),
      faults_(std::move(faults)),
      perRequest_(perRequest),
      pacer_(pacer),
      onStart_(std::move(onStart)) {
    for (std::size_t i = 0; i < version_.size(); ++i) {
        // Stored lowest byte first: 0x00010001 becomes 01 00 01 00.
        version_[i] = static_cast<std::uint8_t>(kSimBootLoaderVersion >> (8 * i));
    }
}

std::vector<ControlRecord> SimBootDevice::ControlLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}

bool SimBootDevice::Started() const {
    std::lock_guard lock(mutex_);
    return entry_.has_value();
}

bool SimBootDevice::Hung() const {
    std::lock_guard lock(mutex_);
    return hung_;
}

bool SimBootDevice::Unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}

bool SimBootDevice::Present() const {
    std::lock_guard lock(mutex_);
    return !entry_ && !unplugged_;
}

std::optional<std::uint32_t> SimBootDevice::EntryAddress() const {
    std::lock_guard lock(mutex_);
    return entry_;
}

Result<std::size_t> SimBootDevice::Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                           std::chrono::milliseconds timeout) {
    bool started = false;
    BootAnswer answer = BootAnswer::Answer;
    Result<std::size_t> result = std::size_t{0};
    {
        std::lock_guard lock(mutex_);
        if (entry_ || unplugged_) return SimFailure(kErrorNoDevice, "control transfer");
        const int transfer = ++transfers_;
        answer = AnswerLocked(setup, transfer);
        switch (answer) {
            case BootAnswer::Gone:
                unplugged_ = true;
                result = SimFailure(kErrorNoDevice, "control transfer");
                break;
            case BootAnswer::Silence: result = SimFailure(kErrorTimedOut, "control transfer"); break;
            case BootAnswer::Stall: result = SimFailure(kErrorStall, "control transfer"); break;
            case BootAnswer::Answer:
                result = data.size() < setup.length ? Result<std::size_t>(SimFailure(kErrorInvalid, "control transfer"))
                                                    : ExecuteLocked(setup, data, started);
                break;
        }
        ControlRecord record{setup, {}, result.Ok(), result.Code()};
        const bool isIn = IsToHost(setup);
        const std::size_t moved = isIn ? (result ? *result : 0) : std::min<std::size_t>(setup.length, data.size());
        record.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(moved));
        log_.push_back(std::move(record));
    }
    if (answer == BootAnswer::Silence) {
        pacer_.Pause(timeout);
    } else if (perRequest_.count() > 0) {
        pacer_.Pause(perRequest_);
    }
    // The handler joins the HID units; called without this device's lock held.
    if (started && onStart_) onStart_(*this);
    return result;
}

BootAnswer SimBootDevice::NextAnswer(const UsbSetup& setup) const {
    std::lock_guard lock(mutex_);
    if (entry_ || unplugged_) return BootAnswer::Gone;
    // Looks one number ahead, so it matches what Control will decide as long as no other transfer
    // comes in between.
    return AnswerLocked(setup, transfers_ + 1);
}

bool SimBootDevice::FaultDue(FaultKind kind, int count) const {
    return std::any_of(faults_.begin(), faults_.end(), [&](const Fault& f) {
        // The count must match exactly, so a CtrlFail with n = 3 hits the third transfer and no
        // other. ProbeStall ignores the count and hits each probe. Nothing is used up by asking,
        // which lets NextAnswer ask first.
        return f.kind == kind && (kind == FaultKind::ProbeStall || f.n == count);
    });
}

BootAnswer SimBootDevice::AnswerLocked(const UsbSetup& setup, int transfer) const {
    // The order settles ties: unplugging wins over silence, so even a hung device can leave the
    // bus, and silence wins over a stall.
    if (FaultDue(FaultKind::BootUnplug, transfer)) return BootAnswer::Gone;
    if (hung_ || FaultDue(FaultKind::CtrlTimeout, transfer)) return BootAnswer::Silence;
    if (FaultDue(FaultKind::CtrlFail, transfer) || RefusedLocked(setup)) return BootAnswer::Stall;
    return BootAnswer::Answer;
}

// Judged from the setup alone, so a gadget can stall an OUT request before its data stage.
bool SimBootDevice::RefusedLocked(const UsbSetup& setup) const {
    if (setup.request != kBootLoaderRequest || setup.length > kMaxMemoryRequestLength) return true;
    const Area area = Locate(MemoryRequestAddress(setup), setup.length).area;
    if (setup.requestType == kVendorFromDevice) {
        if (IsProbe(setup)) return FaultDue(FaultKind::ProbeStall, 0);
        return setup.length == 0 || area == Area::None;
    }
    if (setup.requestType == kVendorToDevice) {
        // A write without data is the entry request, taken for any address.
        return setup.length != 0 && (area == Area::None || area == Area::VersionWord);
    }
    return true;
}

std::vector<std::uint8_t> SimBootDevice::MemoryBytes(std::uint32_t address, std::uint32_t length) const {
    std::vector<std::uint8_t> bytes(length);
    std::lock_guard lock(mutex_);
    if (!ReadMemoryLocked(address, bytes)) return {};
    return bytes;
}

bool SimBootDevice::ReadMemoryLocked(std::uint32_t address, std::span<std::uint8_t> out) const {
    const auto length = static_cast<std::uint32_t>(out.size());
    const Place place = Locate(address, length);
    const auto offset = static_cast<std::uint32_t>(place.offset);
    switch (place.area) {
        case Area::None: return false;
        case Area::Itcm: itcm_.Read(offset, out); return true;
        case Area::Sysmem: ram_.Read(offset, out); return true;
        case Area::VersionWord: std::copy_n(version_.begin() + offset, length, out.begin()); return true;
    }
    return false;
}

bool SimBootDevice::WriteMemoryLocked(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    const Place place = Locate(address, static_cast<std::uint32_t>(bytes.size()));
    const auto offset = static_cast<std::uint32_t>(place.offset);
    switch (place.area) {
        case Area::Itcm: itcm_.Write(offset, bytes); return true;
        case Area::Sysmem: ram_.Write(offset, bytes); return true;
        case Area::None:
        case Area::VersionWord: return false;
    }
    return false;
}

std::size_t SimBootDevice::ExecuteLocked(const UsbSetup& setup, std::span<std::uint8_t> data, bool& started) {
    const std::uint32_t address = MemoryRequestAddress(setup);
    if (setup.requestType == kVendorFromDevice) {
        if (IsProbe(setup)) {
            ReadMemoryLocked(kSimItcmBase, data.first(1));
            return 1;
        }
        ReadMemoryLocked(address, data.first(setup.length));
        if (FaultDue(FaultKind::ReadbackCorrupt, ++memoryReads_)) data[0] ^= 0xFF;
        return setup.length;
    }
    if (setup.length == 0) {
        // Code runs only from the two RAMs: a jump anywhere else runs into nothing.
        if (IsInItcmOrSysmem(address)) {
            entry_ = address;
            started = true;
        } else {
            hung_ = true;
        }
        return 0;
    }
    WriteMemoryLocked(address, data.first(setup.length));
    return setup.length;
}

}  // namespace kestrane::sim
