#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ports/event_sink.h"
#include "bootload/boot_image.h"
#include "ports/usb_backend.h"

namespace kestrane {

struct InitializeDeviceReport {
    int index = 0;                   // in the enumeration the count was taken from
    UsbPortPath port;                // where the device sat then; it was opened by this
    std::optional<Error> openError;  // why it did not open (EACCES: the user may not)
    bool Opened() const { return !openError; }
    bool busy = false;  // another program held it: nothing was sent
    bool answeredProbe = false;
    std::optional<BootResult> loadResult;  // set when a download was tried
};

struct InitializeReport {
    int deviceCount = 0;
    std::vector<InitializeDeviceReport> devices;  // one per index below deviceCount
    // The devices could not be listed at all (the USB library did not start):
    // the count is 0 for that reason, not because none is attached.
    std::optional<Error> listError;
};

// Finds the boot-mode devices, probes each for its boot loader and loads
// imagePath into the RAM of every one that answers, all in one pass. The log
// gets the count line and one line for each device that opened but did not
// answer; a failed open (a device gone since the count included, or one the
// user may not open) or download is only in the report. When the devices
// cannot be listed at all, nothing is logged and the report says why. A device that another program holds is not probed;
// an "Error Message" box names it and the holder.
InitializeReport Initialize(EventSink& events, UsbBackend& usb, const std::string& imagePath = "cyfxuvc.img");

// What the person at the tool can act on after Initialize: devices that could
// not be listed at all, or not opened for lack of permission (EACCES, EPERM);
// empty otherwise. Front ends show it beside the operation log, never in it.
std::string InitializeHint(const InitializeReport& report);

}  // namespace kestrane
