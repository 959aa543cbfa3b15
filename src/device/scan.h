#pragma once

#include <vector>

#include "device/hid_backend.h"
#include "device/session.h"

namespace kestrane {

enum class SupportResult { Supported = 0, NoDetail = 1, CannotOpen = 2, NotAccepted = 3 };

// The IDs come from the enumeration, so foreign HID devices (keyboards) are
// never opened just to be turned away.
SupportResult IsSupportedDevice(const HidDeviceInfo& device);

struct ScanReport {
    std::vector<HidDeviceInfo> units;  // the units listed, in enumeration order
    int osError = 0;                   // what the diagnostic line printed
    int openError = 0;                 // errno of a unit that could not be opened for reading
};

// Adds every supported unit to the device list, logs it and selects entry 0.
ScanReport ScanDevices(Session& session);

// The "Scan device" button: empties the log and the list, then scans.
ScanReport ScanDevice(Session& session);

// A selection the person made in the device list (the program's own
// selections go through DeviceList::Select and log nothing).
void SelectDeviceByUser(Session& session, int index);

}  // namespace kestrane
