#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unit_lock.h"

namespace kestrane {

struct HidDeviceInfo {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string product;  // UTF-8; empty when the device supplies none
    std::string serial;   // UTF-8; empty when the device supplies none
};

struct HidEnumeration {
    std::vector<HidDeviceInfo> devices;  // in the platform's enumeration order
    int osError = 0;                     // the system's code for how it ended (0 on Linux after a normal end)
};

enum class HidAccess { Read, Write, ReadWrite };

struct HidReadResult {
    enum class Status { Data, TimedOut, Failed };
    Status status = Status::Failed;
    std::size_t length = 0;  // bytes of the input report (report ID not included)
    int error = 0;           // the system's error code when Failed, its time-out code when TimedOut
};

// One open device path. Destroying it closes it.
class HidStream {
public:
    virtual ~HidStream() = default;
    // Writes one whole output report, report ID first; fails with the system's error code.
    virtual Result<void> Write(std::span<const std::uint8_t> report) = 0;
    // Reads one input report, without the report ID byte.
    virtual HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    virtual HidEnumeration Enumerate() = 0;
    // Fails with the system's error code: EACCES (Linux) or ERROR_ACCESS_DENIED
    // (Windows) when the user may not open the unit.
    virtual Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) = 0;
    // Tries once, without waiting, to take the unit at `path` for this
    // process alone: two programs that both lock before they open never
    // interleave their commands on one unit. Sends nothing to the unit.
    virtual UnitLockAttempt LockUnit(const std::string& path) = 0;
};

}  // namespace kestrane
