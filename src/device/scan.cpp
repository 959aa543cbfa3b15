/*
 * Fills the session's device list from a HID enumeration and reports which units were listed,
 * skipped or failed. ScanDevice empties the log and the list, then ScanDevices checks each device
 * by its ids and a trial open, adds those that pass, and ends by selecting the first entry and
 * publishing the list. SelectDeviceByUser changes that selection later.
 */
#include "device/scan.h"

#include <cerrno>
#include <string>

#include "protocol/usb_ids.h"

namespace kestrane {
namespace {

void ShowList(Session& session) {
    session.events.Notify(DeviceListShown{session.devices.Paths(), session.devices.Selected()});
}

// With no entries Select refuses index 0, yet the list is still published, so an empty result is
// shown too.
void SelectFirstEntry(Session& session) {
    session.devices.Select(0);
    ShowList(session);
}

}  // namespace

SupportResult IsSupportedDevice(const HidDeviceInfo& device) {
    if (device.path.empty()) return SupportResult::NoDetail;
    return IsUnitProduct(device.vendorId, device.productId) ? SupportResult::Supported : SupportResult::NotAccepted;
}

// The ids are checked first, so a device that is not a unit is never opened. The trial stream
// closes on return; `openError` may be null and is written only for CannotOpen.
SupportResult IsSupportedDevice(HidBackend& hid, const HidDeviceInfo& device, Error* openError) {
    const SupportResult byIds = IsSupportedDevice(device);
    if (byIds != SupportResult::Supported) return byIds;
    const Result<std::unique_ptr<HidStream>> opened = hid.Open(device.path, HidAccess::ReadWrite);
    if (!opened) {
        if (openError) *openError = opened.Failure();
        return SupportResult::CannotOpen;
    }
    return SupportResult::Supported;
}

// Counts only permission errors: skipped units with EACCES, EPERM and EBUSY give "2 units were
// skipped", and EBUSY alone gives an empty text.
std::string PermissionHint(const ScanReport& report) {
    int denied = 0;
    for (const SkippedUnit& unit : report.skipped) {
        if (unit.error == EACCES || unit.error == EPERM) ++denied;
    }
    if (denied == 0) return {};
    return std::to_string(denied) + (denied == 1 ? " unit was" : " units were") +
           " skipped: permission denied. Install the udev rule (kestrane udev-rules) and plug the units in again.";
}

// Adds to the list without clearing it. A unit that cannot be opened for reading ends the scan
// early: it stays listed but is not in report.units, and the diagnostic line is not written.
ScanReport ScanDevices(Session& session, const DiagnosticLine& diagnosticLine) {
    ScanReport report;
    HidEnumeration found = session.hid.Enumerate();
    for (const HidDeviceInfo& device : found.devices) {
        Error openError;
        const SupportResult support = IsSupportedDevice(session.hid, device, &openError);
        if (support == SupportResult::CannotOpen) {
            report.skipped.push_back({device.path, openError.code, openError.message});
        }
        if (support != SupportResult::Supported) continue;
        session.devices.Add(device.path);
        const Result<std::unique_ptr<HidStream>> opened = session.hid.Open(device.path, HidAccess::Read);
        if (!opened) {
            report.openError = opened.Code();
            ShowFailure(session, report.outcome, Error{opened.Code(), "Device read open error"});
            SelectFirstEntry(session);
            return report;
        }
        report.units.push_back(device);
        report.outcome.AddDone(device.path + " listed");
        const std::string description = device.product + " << " + device.serial + " >> ";
        AppendLog(session.events, description + "Connected\r\n");
    }
    // Kept beside the units, since an enumeration can return devices and an error code together;
    // the diagnostic line is written for code 0 as well.
    report.osError = found.osError;
    if (diagnosticLine) diagnosticLine("ERROR_CODE = " + std::to_string(found.osError) + "\n\r");
    SelectFirstEntry(session);
    return report;
}

ScanReport ScanDevice(Session& session, const DiagnosticLine& diagnosticLine) {
    session.events.Notify(LogCleared{});
    session.devices.Clear();
    return ScanDevices(session, diagnosticLine);
}

// An index outside the list is ignored without a log line. The logged number counts from 0, as the
// list does.
void SelectDeviceByUser(Session& session, int index) {
    if (!session.devices.Select(index)) return;
    AppendLog(session.events, "\n\rDevice #" + std::to_string(index) + " has been selected \n\r");
}

}  // namespace kestrane
