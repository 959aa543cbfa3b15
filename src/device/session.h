#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "ports/operator.h"
#include "base/pacer.h"
#include "device/command_channel.h"
#include "device/device_list.h"
#include "ports/hid_backend.h"
#include "protocol/values.h"

namespace kestrane {

// How an operation ended, for the CLI's exit status; the window ignores it.
enum class Outcome { Succeeded, Failed };

struct Settings {
    std::chrono::milliseconds echoTimeout{10000};
    std::chrono::microseconds blockPause{5000};
    // How long an operation waits for a unit that another program holds;
    // 0: it refuses at once.
    std::chrono::milliseconds unitWait{0};
};

// The paths of the firmware file set chosen by Load Firmware.
struct FirmwareFileSet {
    std::string imgPath;
    std::string bitPath;
};

// The state the operations share: one per window, one per unit worked on in
// a parallel batch. Nothing here is global.
class Session {
public:
    // `unitWaitPacer` (default: `pacer`) is where waiting for a unit that
    // another program holds goes: that takes real time even when the units
    // are simulated and `pacer` is virtual.
    Session(HidBackend& hid, Operator& ui, Pacer& pacer, Clock& clock, Settings settings = {},
            Pacer* unitWaitPacer = nullptr)
        : hid(hid), ui(ui), pacer(pacer), clock(clock), waitPacer(unitWaitPacer ? *unitWaitPacer : pacer),
          settings(settings),
          channel(hid, ui, devices, settings.echoTimeout, waitPacer, settings.unitWait) {}

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    HidBackend& hid;
    Operator& ui;
    Pacer& pacer;
    Clock& clock;
    Pacer& waitPacer;
    Settings settings;

    DeviceList devices;
    CommandChannel channel;

    ParameterBlock parameterBlock{};
    bool parametersLoaded = false;
    std::string iniPath;
    FirmwareFileSet firmware;

    // Set only by a Read Status whose echo was actually read.
    std::optional<StatusWords> status;

    // Where the scan's one diagnostic line goes: standard output, unless a
    // front end needs its standard output for something else (JSON).
    std::function<void(std::string_view)> diagnosticLine = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    };
};

}  // namespace kestrane
