#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ports/event_sink.h"
#include "base/pacer.h"
#include "bootload/initialize.h"
#include "ports/usb_backend.h"
#include "ports/hid_backend.h"

namespace kestrane {

struct BootUnitsRequest {
    std::string imagePath = "cyfxuvc.img";
    // How long to wait for the started units to come back as units with
    // firmware; none: do not wait.
    std::optional<std::chrono::seconds> waitForUnits;
};

struct BootUnitsOutcome {
    InitializeReport initialize;
    int started = 0;          // devices whose download ended with the entry request
    bool allStarted = false;  // every device counted was started
    bool waited = false;
    bool unitsCameBack = false;        // when waited: as many more units as were started
    std::vector<HidDeviceInfo> units;  // when waited and they came back: every unit listed then
};

// Initialize once over the boot-mode devices present, then, when asked,
// waits for the units it started to come back with firmware. The waiting
// goes through the pacer, so tests spend no real time on it.
BootUnitsOutcome BootUnits(EventSink& events, UsbBackend& usb, HidBackend& hid, Pacer& pacer,
                           const BootUnitsRequest& request);

}  // namespace kestrane
