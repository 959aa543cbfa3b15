#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "bootload/boot_image.h"
#include "ports/usb_backend.h"
#include "sim/paged_memory.h"
#include "sim/sim_fault.h"

namespace kestrane::sim {

// The controller's two RAMs as its boot loader serves them: the I-TCM, where
// firmware keeps its exception vectors, and SYSMEM ("RAM" here), for code
// and data.
inline constexpr std::uint32_t kSimItcmBase = kItcmBase;
inline constexpr std::uint32_t kSimItcmSize = kItcmSize;
inline constexpr std::uint32_t kSimRamBase = kSysmemBase;
inline constexpr std::uint32_t kSimRamSize = kSysmemSize;
// The boot loader's version word, which stock loaders read before anything else.
inline constexpr std::uint32_t kSimVersionAddress = 0xFFFF0020;
inline constexpr std::uint32_t kSimBootLoaderVersion = 0x00010001;
inline constexpr std::uint16_t kMaxMemoryRequestLength = 4096;

// How the device meets a control transfer.
enum class BootAnswer {
    Answer,   // carries it out
    Stall,    // refuses it
    Silence,  // never answers: the host's time limit ends it
    Gone,     // the device has left the bus
};

// One control transfer as the device saw it; `data` is what travelled in the
// data stage (sent for a write, answered for a read).
struct ControlRecord {
    UsbSetup setup;
    std::vector<std::uint8_t> data;
    bool ok = false;
    int error = 0;
};

// A unit without firmware running its boot loader: the I-TCM, SYSMEM, the
// version word and the vendor memory request. An entry request into either
// RAM starts the image (the device leaves and joins the HID units); one
// anywhere else hangs it: it stays on the bus and answers nothing more.
// Safe to use from any thread.
class SimBootDevice {
public:
    using StartHandler = std::function<void(SimBootDevice&)>;

    SimBootDevice(int index, UsbPortPath port, std::vector<Fault> faults, std::chrono::microseconds perRequest,
                  Pacer& pacer, StartHandler onStart);
    SimBootDevice(const SimBootDevice&) = delete;
    SimBootDevice& operator=(const SimBootDevice&) = delete;

    int Index() const { return index_; }
    const UsbPortPath& Port() const { return port_; }
    // The bytes at [address, address + length) as the device holds them,
    // from the I-TCM, SYSMEM or the version word; empty when no one of them
    // holds the whole range.
    std::vector<std::uint8_t> MemoryBytes(std::uint32_t address, std::uint32_t length) const;
    std::vector<ControlRecord> ControlLog() const;
    bool Started() const;
    bool Hung() const;
    bool Unplugged() const;
    // Among the boot-mode devices on the bus: neither started nor pulled out.
    bool Present() const;
    std::optional<std::uint32_t> EntryAddress() const;

    // A transfer never answered costs the caller its whole timeout (through the pacer).
    Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds{0});
    // How the next transfer with this setup will be met, judged before any
    // data stage (a USB gadget must stall an OUT request before taking its
    // data) and without counting as a transfer.
    BootAnswer NextAnswer(const UsbSetup& setup) const;

private:
    bool FaultDue(FaultKind kind, int count) const;
    BootAnswer AnswerLocked(const UsbSetup& setup, int transfer) const;
    bool RefusedLocked(const UsbSetup& setup) const;
    // The bytes of the data stage moved.
    std::size_t ExecuteLocked(const UsbSetup& setup, std::span<std::uint8_t> data, bool& started);
    // False when no one memory holds the whole range (the version word is read-only).
    bool ReadMemoryLocked(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool WriteMemoryLocked(std::uint32_t address, std::span<const std::uint8_t> bytes);

    const int index_;
    const UsbPortPath port_;
    const std::vector<Fault> faults_;
    const std::chrono::microseconds perRequest_;
    Pacer& pacer_;
    const StartHandler onStart_;

    mutable std::mutex mutex_;
    PagedMemory itcm_{kSimItcmSize};
    PagedMemory ram_{kSimRamSize};  // SYSMEM
    std::array<std::uint8_t, 4> version_{};
    std::vector<ControlRecord> log_;
    std::optional<std::uint32_t> entry_;
    bool hung_ = false;
    bool unplugged_ = false;
    int transfers_ = 0;
    int memoryReads_ = 0;
};

}  // namespace kestrane::sim
