#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ports/operator.h"
#include "bootload/boot_image.h"
#include "ports/usb_backend.h"

namespace kestrane {

struct InitializeDeviceReport {
    int index = 0;     // in the enumeration the count was taken from
    UsbPortPath port;  // where the device sat then; it was opened by this
    bool opened = false;
    bool busy = false;  // another program held it: nothing was sent
    bool answeredProbe = false;
    std::optional<BootResult> loadResult;  // set when a download was tried
};

struct InitializeReport {
    int deviceCount = 0;
    std::vector<InitializeDeviceReport> devices;  // one per index below deviceCount
};

// Finds the boot-mode devices, probes each for its boot loader and loads
// imagePath into the RAM of every one that answers, all in one pass. The log
// gets the count line and one line for each device that opened but did not
// answer; a failed open (a device gone since the count included) or download
// is only in the report. A device that another program holds is not probed;
// an "Error Message" box names it and the holder.
InitializeReport Initialize(Operator& ui, UsbBackend& usb,
                            const std::string& imagePath = "cyfxuvc.img");

}  // namespace kestrane
