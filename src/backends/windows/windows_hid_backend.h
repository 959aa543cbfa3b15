#pragma once

#include <string>

#include "ports/hid_backend.h"

namespace kestrane {

// HID interfaces through SetupAPI and the HID class driver. Every interface
// that opens for reading and writing is listed, whatever its IDs (the system
// holds keyboards and mice for itself, so they are left out). Error codes
// are the system's own (GetLastError); an echo that does not come within
// the time limit is WAIT_TIMEOUT (258). A normal end of the enumeration
// reports ERROR_NO_MORE_ITEMS (259), as the system gives it.
class WindowsHidBackend : public HidBackend {
public:
    HidEnumeration Enumerate() override;
    // Opens the device interface path (UTF-8 here, UTF-16 for the system)
    // with the access asked for, shared for reading and writing.
    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) override;
    UnitLockAttempt LockUnit(const std::string& path) override;
};

}  // namespace kestrane
