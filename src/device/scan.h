#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/hid_backend.h"
#include "device/session.h"

namespace kestrane {

enum class SupportResult { Supported = 0, NoDetail = 1, CannotOpen = 2, NotAccepted = 3 };

// The IDs come from the enumeration, so foreign HID devices (keyboards) are
// never opened just to be turned away.
SupportResult IsSupportedDevice(const HidDeviceInfo& device);

// The same, and a unit must also open for reading and writing (CannotOpen
// otherwise, with the port's error in *openError when given).
SupportResult IsSupportedDevice(HidBackend& hid, const HidDeviceInfo& device, Error* openError = nullptr);

struct SkippedUnit {
    std::string path;
    // Why it could not be opened for reading and writing: the OS's code, and
    // the port's words for it (which know whose code it is).
    int error = 0;
    std::string message;
};

struct ScanReport {
    std::vector<HidDeviceInfo> units;  // the units listed, in enumeration order
    std::vector<SkippedUnit> skipped;  // units that could not be opened for reading and writing
    int osError = 0;                   // what the diagnostic line printed
    int openError = 0;                 // the system's error for a unit that could not be opened for reading
    // Each unit listed, or the read-open failure that stopped the scan. The
    // skipped units above do not fail it: the others are still listed.
    Outcome outcome;
};

// A hint for the person at the tool when units were skipped for lack of
// permission (EACCES, EPERM); empty otherwise. Front ends show it beside the
// operation log, never in it.
std::string PermissionHint(const ScanReport& report);

// Where the scan's one diagnostic line ("ERROR_CODE = N\n\r") goes: the
// front end decides (the window's process prints it on standard output);
// empty: nowhere.
using DiagnosticLine = std::function<void(std::string_view)>;

// Adds every supported unit to the device list, logs it and selects entry 0.
// A unit that cannot be opened for reading and writing (held by another
// program, or no permission) is skipped and the scan goes on.
ScanReport ScanDevices(Session& session, const DiagnosticLine& diagnosticLine = {});

// The "Scan device" button: empties the log and the list, then scans.
ScanReport ScanDevice(Session& session, const DiagnosticLine& diagnosticLine = {});

// A selection the person made in the device list (the program's own
// selections go through DeviceList::Select and log nothing).
void SelectDeviceByUser(Session& session, int index);

}  // namespace kestrane
