#include "frontend/backend_stack.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "backends/precise_wakeups.h"
#include "backends/system_backends.h"
#include "platform/code_page.h"
#include "sim/sim_hotplug.h"
#include "sim/sim_world.h"
#include "trace/trace_replay.h"
#include "trace/tracing_backends.h"

namespace kestrane::frontend {

void AddBackendOptions(CLI::App& app, BackendOptions& options) {
    // A front end run from the command line never reads them back; kept, every
    // report sent would stay in memory (a 14 MiB download holds 14 MiB more).
    options.keepReceivedReports = false;
    app.add_option("--simulate", options.simulate, "Work on N simulated units instead of attached hardware")
        ->option_text("N")
        ->check(CLI::Range(0, sim::kMaxSimDevices));
    app.add_option("--simulate-boot", options.simulateBoot, "Add N simulated units in boot mode")
        ->option_text("N")
        ->check(CLI::Range(0, sim::kMaxSimDevices));
    app.add_option("--sim-dir", options.simDir, "Folder where simulated units keep their flash and state")
        ->option_text("DIR");
    app.add_option("--sim-fault", options.simFaults, "Inject a fault into a simulated unit: KIND:N[@UNIT] (repeatable)")
        ->allow_extra_args(false)
        ->option_text("KIND:N[@UNIT]");
    app.add_flag("--realistic-timing", options.realisticTiming, "Simulated units take the time real ones do");
    app.add_option("--sim-reset-drop-ms", options.simResetDropMs,
                   "Simulated units stay on the bus MS milliseconds after answering a reset before they drop off "
                   "(default 0)")
        ->option_text("MS")
        ->check(CLI::Range(0, 10000));
    app.add_option("--sim-plug", options.simPlugs,
                   "Plug a simulated unit in while a station runs: TIME_MS:unit[=SERIAL][@SLOT] or TIME_MS:boot[@SLOT] "
                   "(repeatable)")
        ->allow_extra_args(false)
        ->option_text("TIME_MS:KIND[@SLOT]");
    app.add_option("--sim-unplug", options.simUnplugs,
                   "Pull out what is in a simulated port while a station runs: TIME_MS@SLOT (repeatable)")
        ->allow_extra_args(false)
        ->option_text("TIME_MS@SLOT");
    app.add_option("--trace", options.traceFile, "Append every exchange with the units to FILE (JSON lines)")
        ->option_text("FILE");
    app.add_option("--ini-codepage", options.iniCodePage,
                   "Code page of parameter files that are neither UTF-8 nor UTF-16, as the old Windows tool wrote "
                   "them (default: the system's ANSI code page; 1252 on Linux)")
        ->option_text("CP")
        ->check(CLI::Range(1u, 65535u));
    app.add_option("--sim-replay", options.replayFile,
                   "Work on the units of a trace: they answer as the recorded ones did")
        ->option_text("FILE");
}

BackendStack::BackendStack() = default;
// Defined here, where SimWorld, TraceReplay and TraceWriter are complete types; the header only
// declares them, and a unique_ptr cannot destroy an incomplete type. Members go in reverse order
// of declaration, so the tracing wrappers are destroyed before the trace writer and the backends
// they were built on.
BackendStack::~BackendStack() = default;

namespace {

// Stops at the first text that does not parse and names it in the error; faults parsed before it
// stay in `faults`.
std::string ParseFaults(const std::vector<std::string>& texts, std::vector<sim::Fault>& faults) {
    for (const std::string& text : texts) {
        const Result<sim::Fault> parsed = sim::ParseFault(text);
        if (!parsed) return "--sim-fault " + text + ": " + parsed.Failure().message;
        faults.push_back(*parsed);
    }
    return {};
}

}  // namespace

namespace {

// The system's code page where the system has no converter for it (a
// minimal system without glibc's gconv modules): files in UTF-8, UTF-16 or
// plain ASCII read and save as ever, and ASCII is the same in every ANSI
// code page; a file in the code page itself is refused as not its text.
class UnconvertibleCodePage final : public CodePage {
public:
    explicit UnconvertibleCodePage(unsigned number) : number_(number) {}

    unsigned Number() const override { return number_; }
    std::optional<std::string> Decode(std::string_view) const override { return std::nullopt; }
    std::optional<std::string> Encode(std::string_view utf8) const override {
        const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; });
        if (!ascii) return std::nullopt;
        return std::string(utf8);
    }

private:
    const unsigned number_;
};

Result<std::unique_ptr<CodePage>> ParameterFileCodePage(const BackendOptions& options) {
    const unsigned number = options.iniCodePage != 0 ? options.iniCodePage : platform::SystemAnsiCodePage();
    Result<std::unique_ptr<CodePage>> opened = OpenParameterCodePage(number);
    if (opened) return opened;
    if (options.iniCodePage != 0) {
        return Fail(opened.Failure().code,
                    "--ini-codepage " + std::to_string(number) + ": " + opened.Failure().message);
    }
    // Not asked for: a program that reads no file in it must still start.
    return std::unique_ptr<CodePage>(std::make_unique<UnconvertibleCodePage>(number));
}

}  // namespace

BackendStack::Created BackendStack::Create(const BackendOptions& options, Pacer& pacer) {
    std::unique_ptr<BackendStack> stack(new BackendStack());
    Result<std::unique_ptr<CodePage>> codePage = ParameterFileCodePage(options);
    if (!codePage) return {nullptr, codePage.Failure().message};
    stack->parameterCodePage_ = std::move(*codePage);
    if (!options.replayFile.empty()) {
        if (options.simulate || options.simulateBoot > 0 || !options.simDir.empty() || !options.simFaults.empty() ||
            options.realisticTiming) {
            return {nullptr,
                    "--sim-replay stands alone: the recording is the hardware, so no --simulate, "
                    "--simulate-boot, --sim-dir, --sim-fault or --realistic-timing with it"};
        }
        Result<std::unique_ptr<TraceReplay>> replay = TraceReplay::FromFile(options.replayFile, pacer);
        if (!replay) return {nullptr, "cannot replay " + options.replayFile + ": " + replay.Failure().message};
        stack->replay_ = std::move(*replay);
        stack->hid_ = &stack->replay_->Hid();
        stack->usb_ = &stack->replay_->Usb();
    } else if (options.Simulated()) {
        sim::SimOptions simOptions;
        simOptions.hidUnits = options.simulate.value_or(0);
        simOptions.bootDevices = options.simulateBoot;
        simOptions.stateDir = options.simDir;
        simOptions.realisticTiming = options.realisticTiming;
        simOptions.plugged = static_cast<int>(options.simPlugs.size());
        simOptions.reenumerate = options.reenumerate;
        simOptions.dropAfterReset = std::chrono::milliseconds(options.simResetDropMs);
        simOptions.keepReceivedReports = options.keepReceivedReports;
        if (std::string error = ParseFaults(options.simFaults, simOptions.faults); !error.empty()) {
            return {nullptr, error};
        }
        Result<std::unique_ptr<sim::SimWorld>> world = sim::SimWorld::Create(simOptions, pacer);
        if (!world) return {nullptr, world.Failure().message};
        stack->sim_ = std::move(*world);
        stack->simPlugs_ = options.simPlugs;
        stack->simUnplugs_ = options.simUnplugs;
        stack->hid_ = &stack->sim_->Hid();
        stack->usb_ = &stack->sim_->Usb();
    } else {
        if (!options.simDir.empty() || !options.simFaults.empty() || !options.simPlugs.empty() ||
            !options.simUnplugs.empty() || options.simResetDropMs > 0) {
            return {nullptr,
                    "--sim-dir, --sim-fault, --sim-plug, --sim-unplug and --sim-reset-drop-ms need --simulate or "
                    "--simulate-boot"};
        }
        stack->realHid_ = MakeSystemHidBackend();
        stack->realUsb_ = MakeSystemUsbBackend();
        stack->hid_ = stack->realHid_.get();
        stack->usb_ = stack->realUsb_.get();
    }
    if (!options.traceFile.empty()) {
        Result<std::unique_ptr<TraceWriter>> trace = TraceWriter::Open(options.traceFile);
        if (!trace) return {nullptr, "cannot write the trace " + options.traceFile + ": " + trace.Failure().message};
        stack->trace_ = std::move(*trace);
        stack->tracedHid_ = std::make_unique<TracingHidBackend>(*stack->hid_, *stack->trace_);
        stack->tracedUsb_ = std::make_unique<TracingUsbBackend>(*stack->usb_, *stack->trace_);
        stack->hid_ = stack->tracedHid_.get();
        stack->usb_ = stack->tracedUsb_.get();
    }
    return {std::move(stack), {}};
}

std::unique_ptr<BackendStack> BackendStack::Over(std::unique_ptr<HidBackend> hid, std::unique_ptr<UsbBackend> usb) {
    std::unique_ptr<BackendStack> stack(new BackendStack());
    stack->realHid_ = std::move(hid);
    stack->realUsb_ = std::move(usb);
    // The system's own page is there on every system these programs build for.
    stack->parameterCodePage_ = std::move(*ParameterFileCodePage({}));
    stack->hid_ = stack->realHid_.get();
    stack->usb_ = stack->realUsb_.get();
    return stack;
}

Result<std::unique_ptr<CodePage>> OpenParameterCodePage(unsigned number) {
    return platform::OpenCodePage(number != 0 ? number : platform::SystemAnsiCodePage());
}

std::unique_ptr<EventTimeline> MakeEventTimeline(const BackendOptions& options) {
    // --simulate 2 gets virtual time, --simulate 2 --realistic-timing gets real time. A replay
    // counts as simulated here too.
    if (options.Simulated() && !options.realisticTiming) return std::make_unique<VirtualEventTimeline>();
    RequestPreciseWakeUps();
    return std::make_unique<RealEventTimeline>();
}

BackendStack::Monitor BackendStack::MakeHotplugMonitor(EventTimeline& timeline) {
    if (!sim_) return {MakeSystemHotplugMonitor(), {}};
    std::vector<sim::PlugStep> schedule;
    for (const std::string& text : simPlugs_) {
        const Result<sim::PlugStep> parsed = sim::ParsePlugStep(text);
        if (!parsed) return {nullptr, "--sim-plug " + text + ": " + parsed.Failure().message};
        schedule.push_back(*parsed);
    }
    for (const std::string& text : simUnplugs_) {
        const Result<sim::PlugStep> parsed = sim::ParseUnplugStep(text);
        if (!parsed) return {nullptr, "--sim-unplug " + text + ": " + parsed.Failure().message};
        schedule.push_back(*parsed);
    }
    // The slots that hold a unit now go into the check with the schedule, so the steps are judged
    // against the bench as it stands.
    std::vector<std::string> taken;
    for (const AttachedDevice& device : sim_->Attached()) taken.push_back(device.slot);
    if (const Result<void> checked = sim::CheckPlugSchedule(schedule, taken); !checked) {
        return {nullptr, checked.Failure().message};
    }
    return {std::make_unique<sim::SimHotplugMonitor>(*sim_, timeline, std::move(schedule)), {}};
}

std::string BackendStack::SaveSimulatedUnits() {
    if (!sim_) return {};
    const Result<void> saved = sim_->Save();
    return saved ? std::string() : saved.Failure().message;
}

std::string BackendStack::TraceFailure() const { return trace_ ? trace_->Failure() : std::string(); }

std::string BackendStack::ReplayDivergence() const { return replay_ ? replay_->Divergence() : std::string(); }

std::string BackendStack::ReplayUnsent() const { return replay_ ? replay_->Unsent() : std::string(); }

void BackendStack::OnReplayDivergence(std::function<void(const std::string&)> listener) {
    if (replay_) replay_->OnDivergence(std::move(listener));
}

// The qualified name matters: a plain OpenFailureHint would find this function itself and recurse
// without end.
std::string OpenFailureHint(int systemError) { return kestrane::OpenFailureHint(systemError); }

void RequestPreciseWakeUps() { kestrane::RequestPreciseWakeUps(); }

}  // namespace kestrane::frontend
