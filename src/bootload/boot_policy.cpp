/*
 * Starts the boot-mode devices through Initialize and, when a wait is asked for, polls the HID
 * list until it exceeds the count taken beforehand by as many supported units as were started.
 */
#include "bootload/boot_policy.h"

#include "device/scan.h"

namespace kestrane {
namespace {

// How often the units are counted while waiting for the started ones.
constexpr std::chrono::milliseconds kReturnPoll{200};

std::vector<HidDeviceInfo> ListedUnits(HidBackend& hid) {
    std::vector<HidDeviceInfo> units;
    for (HidDeviceInfo& device : hid.Enumerate().devices) {
        if (IsSupportedDevice(device) == SupportResult::Supported) units.push_back(std::move(device));
    }
    return units;
}

}  // namespace

BootUnitsOutcome BootUnits(EventSink& events, UsbBackend& usb, HidBackend& hid, Pacer& pacer,
                           const BootUnitsRequest& request) {
    BootUnitsOutcome outcome;
    // Has to come before Initialize: a unit that returned quickly would otherwise be in the
    // baseline already and be waited for in vain.
    const std::size_t unitsBefore = request.waitForUnits ? ListedUnits(hid).size() : 0;
    outcome.initialize = Initialize(events, usb, request.imagePath);
    for (const InitializeDeviceReport& device : outcome.initialize.devices) {
        if (device.loadResult == BootResult::Success) ++outcome.started;
    }
    // With no device present and no list error this is true (0 of 0), so a caller has to look at
    // started as well.
    outcome.allStarted = !outcome.initialize.listError && outcome.started == outcome.initialize.deviceCount;
    if (!request.waitForUnits || outcome.started == 0) return outcome;

    outcome.waited = true;
    const auto wanted = unitsBefore + static_cast<std::size_t>(outcome.started);
    std::chrono::milliseconds waited{0};
    for (;;) {
        std::vector<HidDeviceInfo> units = ListedUnits(hid);
        if (units.size() >= wanted) {
            outcome.unitsCameBack = true;
            outcome.units = std::move(units);
            return outcome;
        }
        // The list is read before the limit is checked, so a limit of 0 still gets one look; 1 s
        // gives six looks and five pauses.
        if (waited >= *request.waitForUnits) return outcome;
        pacer.Pause(kReturnPoll);
        waited += kReturnPoll;
    }
}

}  // namespace kestrane
