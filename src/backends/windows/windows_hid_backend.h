#pragma once

#include <string>
#include <vector>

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
    // Locks the USB device the interface belongs to, so that a unit with
    // two HID interfaces is one unit to lock.
    UnitLockAttempt LockUnit(const std::string& path) override;
};

// Of the device instance ids from a HID interface's own device up to the
// root, the USB device's: the first "USB\..." id that is not one interface
// of a composite device ("&MI_"). Empty when there is none.
std::string UsbDeviceInChain(const std::vector<std::string>& instanceIdsUpward);

}  // namespace kestrane
