#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "bootload/usb_backend.h"
#include "sim/sim_fault.h"

namespace kestrane::sim {

inline constexpr std::uint16_t kSimBootVendorId = 0x04B4;
inline constexpr std::uint16_t kSimBootProductId = 0x00F3;
inline constexpr std::uint32_t kSimRamBase = 0x40000000;
inline constexpr std::uint32_t kSimRamSize = 512u * 1024u;
inline constexpr std::uint8_t kMemoryRequest = 0xA0;
inline constexpr std::uint16_t kMaxMemoryRequestLength = 2048;

// One control transfer as the device saw it; `data` is what travelled in the
// data stage (sent for a write, answered for a read).
struct ControlRecord {
    UsbSetup setup;
    std::vector<std::uint8_t> data;
    bool ok = false;
    int error = 0;
};

// A unit without firmware running its boot loader: RAM and the vendor
// memory request. Safe to use from any thread.
class SimBootDevice {
public:
    using StartHandler = std::function<void(SimBootDevice&)>;

    SimBootDevice(int index, std::vector<Fault> faults, std::chrono::microseconds perRequest, Pacer& pacer,
                  StartHandler onStart);
    SimBootDevice(const SimBootDevice&) = delete;
    SimBootDevice& operator=(const SimBootDevice&) = delete;

    int Index() const { return index_; }
    // For reading while no transfer runs on this device.
    std::span<const std::uint8_t> Ram() const { return ram_; }
    std::vector<ControlRecord> ControlLog() const;
    bool Started() const;
    std::optional<std::uint32_t> EntryAddress() const;

    UsbTransferResult Control(const UsbSetup& setup, std::span<std::uint8_t> data);
    // Whether the next transfer with this setup would stall, judged before any
    // data stage (a USB gadget must stall an OUT request before taking its data).
    bool WillStall(const UsbSetup& setup) const;

private:
    bool FaultDue(FaultKind kind, int count) const;
    bool StallsLocked(const UsbSetup& setup, int transfer) const;
    UsbTransferResult ExecuteLocked(const UsbSetup& setup, std::span<std::uint8_t> data, bool& started);

    const int index_;
    const std::vector<Fault> faults_;
    const std::chrono::microseconds perRequest_;
    Pacer& pacer_;
    const StartHandler onStart_;

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> ram_;
    std::vector<ControlRecord> log_;
    std::optional<std::uint32_t> entry_;
    int transfers_ = 0;
    int memoryReads_ = 0;
};

}  // namespace kestrane::sim
