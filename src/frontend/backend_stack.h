#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "base/result.h"
#include "base/timeline.h"
#include "ports/usb_backend.h"
#include "ports/hid_backend.h"
#include "ports/code_page.h"
#include "ports/hotplug.h"

namespace CLI {
class App;
}

namespace kestrane {
class TraceWriter;
class TraceReplay;
namespace sim {
class SimWorld;
}
}  // namespace kestrane

namespace kestrane::frontend {

// What both front ends take on their command line to choose the hardware:
// attached units (the default), simulated ones, and a trace of the traffic;
// and the code page of the parameter files they read and save.
struct BackendOptions {
    std::optional<int> simulate;  // simulated HID units; set: no real hardware is touched
    int simulateBoot = 0;         // simulated boot-mode devices
    std::string simDir;
    std::vector<std::string> simFaults;
    bool realisticTiming = false;
    bool keepReceivedReports = true;  // simulated units keep every report, for tests
    bool reenumerate = false;         // simulated units leave the bus and come back after reset (the station)
    int simResetDropMs = 0;           // with reenumerate: how long they stay after answering the reset
    std::string traceFile;
    std::string replayFile;  // set: the units of this trace answer, nothing else
    // Simulated units plugged in and pulled out while a station runs.
    std::vector<std::string> simPlugs;
    std::vector<std::string> simUnplugs;
    // The ANSI code page of parameter files without a byte-order mark that are
    // not UTF-8; 0: the system's (Windows-1252 where the system has none).
    unsigned iniCodePage = 0;

    // True for simulated units and for a replay: no hardware is touched.
    bool Simulated() const { return simulate.has_value() || simulateBoot > 0 || !replayFile.empty(); }
};

void AddBackendOptions(CLI::App& app, BackendOptions& options);

// The time a station runs on: virtual for simulated units that do not take
// real units' time, so a run is the same every time; real otherwise.
std::unique_ptr<EventTimeline> MakeEventTimeline(const BackendOptions& options);

// The HID and USB backends a run talks to, real or simulated, traced when asked.
class BackendStack {
public:
    struct Created {
        std::unique_ptr<BackendStack> stack;
        std::string error;  // for the person at the tool
    };
    // The pacer is where simulated units spend their realistic time.
    static Created Create(const BackendOptions& options, Pacer& pacer);
    // Backends the caller made, taken as attached hardware is (a test's fakes
    // of the system's backends, to show what a front end makes of their
    // failures), with the system's code page.
    static std::unique_ptr<BackendStack> Over(std::unique_ptr<HidBackend> hid, std::unique_ptr<UsbBackend> usb);
    ~BackendStack();

    HidBackend& Hid() { return *hid_; }
    UsbBackend& Usb() { return *usb_; }
    // The code page of parameter files that are neither UTF-16 nor UTF-8:
    // --ini-codepage, else the system's ANSI code page.
    const CodePage& ParameterCodePage() const { return *parameterCodePage_; }
    sim::SimWorld* Sim() { return sim_.get(); }
    TraceReplay* Replay() { return replay_.get(); }

    // Why the trace (--trace) lost lines; empty when every line was written
    // or no trace is kept.
    std::string TraceFailure() const;
    // Saves the simulated units' state; error text, empty on success or
    // when no unit is simulated.
    std::string SaveSimulatedUnits();
    // For a replay: where the tool left the recording (empty while it has
    // not), and what of the recording it never sent (empty when all was).
    std::string ReplayDivergence() const;
    std::string ReplayUnsent() const;
    // Called as the tool leaves the recording, before the failed call returns.
    void OnReplayDivergence(std::function<void(const std::string&)> listener);

    // What tells a station of units coming and going: the system's monitor,
    // or the simulated bench with its plug schedule on `timeline`.
    struct Monitor {
        std::unique_ptr<HotplugMonitor> monitor;
        std::string error;
    };
    Monitor MakeHotplugMonitor(EventTimeline& timeline);

private:
    BackendStack();

    std::unique_ptr<sim::SimWorld> sim_;
    std::unique_ptr<TraceReplay> replay_;
    std::unique_ptr<HidBackend> realHid_;
    std::unique_ptr<UsbBackend> realUsb_;
    std::vector<std::string> simPlugs_;
    std::vector<std::string> simUnplugs_;
    std::unique_ptr<TraceWriter> trace_;
    std::unique_ptr<HidBackend> tracedHid_;
    std::unique_ptr<UsbBackend> tracedUsb_;
    HidBackend* hid_ = nullptr;
    UsbBackend* usb_ = nullptr;
    std::unique_ptr<CodePage> parameterCodePage_;
};

// The converter of Windows code page `number` for parameter files (0: the
// system's ANSI code page), or why this system has none.
Result<std::unique_ptr<CodePage>> OpenParameterCodePage(unsigned number);

// What the person at the tool can do when a unit could not be opened with
// this system error; empty when the error says nothing they can act on.
std::string OpenFailureHint(int systemError);

// Wakes this thread, and those it starts, as close to their deadlines as the
// system can: thousands of 5 ms pauses must not each run long.
void RequestPreciseWakeUps();

}  // namespace kestrane::frontend
