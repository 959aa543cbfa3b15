#include "cli/command_context.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/text.h"

namespace kestrane::cli {
namespace {

// The progress bar needs a terminal on standard error, so a redirected run gets none.
TerminalSink::Streams TerminalStreams(const GlobalOptions& options, const std::string& prefix) {
    TerminalSink::Streams streams;
    streams.quiet = options.json;
    streams.progressBar = !options.json && ::isatty(STDERR_FILENO) == 1;
    streams.linePrefix = prefix;
    return streams;
}

// The timeline case is tested before the others because Create casts the pacer to EventTimeline
// whenever `timeline` is set. Virtual time is for simulated units without realistic timing; the
// remaining cases really sleep, so precise wake-ups are asked for only there.
std::unique_ptr<Pacer> MakePacer(const GlobalOptions& options, bool timeline) {
    const bool virtualTime = options.backend.Simulated() && !options.backend.realisticTiming;
    if (timeline) return frontend::MakeEventTimeline(options.backend);
    if (virtualTime) return std::make_unique<VirtualPacer>();
    frontend::RequestPreciseWakeUps();
    return std::make_unique<SleepingPacer>();
}

// The wait is rounded to whole milliseconds: 1.5 seconds becomes 1500 ms, and 0.0004 seconds
// becomes 0.
Settings SettingsFrom(const GlobalOptions& options) {
    Settings settings = frontend::UnitSettings(options.timing);
    settings.unitWait = std::chrono::milliseconds(std::llround(options.waitForUnitSeconds * 1000.0));
    return settings;
}

}  // namespace

// Members are initialised in the order the class declares them, so `backends` must stay declared
// before `session`, which calls backends->Hid(). `options` is a reference: the caller's
// GlobalOptions must outlive the context.
CommandContext::CommandContext(const GlobalOptions& chosen, TerminalSink::Streams streams, Pacer& pauses,
                               std::unique_ptr<frontend::BackendStack> stack, std::unique_ptr<Pacer> ownedPacer)
    : options(chosen),
      terminal(std::move(streams)),
      pacer(pauses),
      backends(std::move(stack)),
      session(backends->Hid(), terminal, pacer, clock, SettingsFrom(options), &waitPacer),
      ownedPacer_(std::move(ownedPacer)) {}

std::unique_ptr<CommandContext> CommandContext::Create(const GlobalOptions& options, bool timeline,
                                                       std::unique_ptr<frontend::BackendStack> stack) {
    std::unique_ptr<Pacer> pacer = MakePacer(options, timeline);
    // The station follows units across the re-enumeration after their reset.
    frontend::BackendOptions backend = options.backend;
    backend.reenumerate = timeline;
    frontend::BackendStack::Created created =
        stack ? frontend::BackendStack::Created{std::move(stack), {}} : frontend::BackendStack::Create(backend, *pacer);
    if (!created.stack) {
        std::fprintf(stderr, "error: %s\n", created.error.c_str());
        return nullptr;
    }
    Pacer& pacerRef = *pacer;
    EventTimeline* timelineRef = timeline ? static_cast<EventTimeline*>(pacer.get()) : nullptr;
    std::unique_ptr<CommandContext> context(new CommandContext(options, TerminalStreams(options, ""), pacerRef,
                                                               std::move(created.stack), std::move(pacer)));
    context->timeline = timelineRef;
    return context;
}

TerminalSink::Streams CommandContext::StreamsFor(const std::string& linePrefix) const {
    TerminalSink::Streams streams = TerminalStreams(options, linePrefix);
    streams.progressBar = false;  // bars of several units at once would overwrite each other
    return streams;
}

ScanReport CommandContext::Scan(bool verbose) {
    // Standard output is the command's: the table, or the JSON document.
    const DiagnosticLine toStandardError = [this, verbose](std::string_view line) {
        if (verbose && !options.json) {
            // Only the text up to the first newline is printed; without a newline, find gives npos
            // and the whole line stays.
            std::fprintf(stderr, "%s\n", TerminalText(line.substr(0, line.find('\n'))).c_str());
        }
    };
    ScanReport report = ScanDevices(session, toStandardError);
    int permissionError = report.openError;
    for (const SkippedUnit& unit : report.skipped) {
        // The port's words, not strerror: on Windows the code is the system's, not an errno.
        std::fprintf(stderr, "skipped: %s (a unit must open for reading and writing)\n",
                     TerminalText(unit.message).c_str());
        // An error without a hint does not replace the report's own, and the last one with a hint
        // wins, so a scan with many skipped units asks for advice once.
        if (!frontend::OpenFailureHint(unit.error).empty()) permissionError = unit.error;
    }
    HintAtOpenError(permissionError);
    return report;
}

bool CommandContext::SelectUnit() {
    // The list as a scan builds it, without the scan's log and its read-open of
    // every unit: a command's trace then holds only that command's traffic.
    HidEnumeration found = session.hid.Enumerate();
    // A matching serial number is turned into a path here, so that one comparison below serves
    // both options. If two units share the serial number, the later one enumerated wins.
    std::string wanted = options.device;
    for (const HidDeviceInfo& unit : found.devices) {
        if (IsSupportedDevice(unit) != SupportResult::Supported) continue;
        session.devices.Add(unit.path);
        if (!options.serial.empty() && unit.serial == options.serial) wanted = unit.path;
    }
    // Entry 0 is the default, and with neither option given the call succeeds even when no unit
    // was found.
    session.devices.Select(0);
    if (options.device.empty() && options.serial.empty()) return true;
    const auto& paths = session.devices.Paths();
    // The index has to come from the list itself, whose order need not be that of the enumeration.
    // An unmatched serial number leaves `wanted` empty, which matches nothing.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!wanted.empty() && paths[i] == wanted) {
            session.devices.Select(static_cast<int>(i));
            return true;
        }
    }
    Refuse(options.serial.empty() ? "No unit with path " + options.device + " is listed"
                                  : "No unit with serial number " + options.serial + " is listed");
    return false;
}

void CommandContext::HintAtOpenError(int error) const {
    // This comes before the test for simulated units, so they get the advice about waiting too. A
    // run that already waits is not told to.
    if (error == EBUSY) {
        if (options.waitForUnitSeconds <= 0) {
            std::fprintf(stderr, "hint: --wait-for-unit SECONDS waits for the other program to finish with it\n");
        }
        return;
    }
    // Simulated units never fail for want of permission; their error numbers are not the system's.
    if (error == 0 || backends->Sim() != nullptr) return;
    const std::string hint = frontend::OpenFailureHint(error);
    if (!hint.empty()) std::fputs(hint.c_str(), stderr);
}

// Failures a box has shown go only into the JSON errors; passing them to Refuse would print them a
// second time.
int CommandContext::Conclude(const Outcome& outcome) {
    for (const Outcome::Problem& failure : outcome.Failures()) {
        if (failure.shownInBox) {
            errors_.push_back(failure.error.message);
        } else {
            Refuse(failure.error.message);
        }
    }
    // `list` has skipped units of its own there already.
    if (!result.contains("skipped")) result["skipped"] = nlohmann::json::array();
    // Every unit of a batch skips the same missing file: told once.
    std::set<std::string> told;
    for (const Outcome::Problem& skip : outcome.Skipped()) {
        if (!told.insert(skip.error.message).second) continue;
        Refuse("skipped " + skip.error.message);
        result["skipped"].push_back(skip.error.message);
    }
    result["done"] = outcome.Done();
    return outcome.Ok() ? kExitDone : kExitFailed;
}

// Finish copies `errors_` into the document, so a message must arrive before that to appear in it.
void CommandContext::Refuse(const std::string& message) {
    terminal.Acknowledge(FailureBox{message});
    errors_.push_back(message);
}

int CommandContext::UsageError(const std::string& message) {
    Refuse(message);
    return Finish(kExitUsage);
}

int CommandContext::Finish(int exitCode) {
    terminal.Finish();
    const bool diverged = ReplayDiverged();
    HintAtOpenError(session.channel.LastOpenError());
    SaveSimulatedUnits();
    const bool traceLost = TraceLost();
    if ((diverged || traceLost) && exitCode == kExitDone) exitCode = kExitFailed;
    if (options.json) PrintDocument(exitCode == kExitDone);
    return exitCode;
}

// Whatever the operation made of it, a run that left the recording did not reproduce it.
bool CommandContext::ReplayDiverged() {
    if (std::string divergence = backends->ReplayDivergence(); !divergence.empty()) {
        Refuse(divergence);
        result["replay_divergence"] = divergence;
        return true;
    }
    if (std::string unsent = backends->ReplayUnsent(); !unsent.empty()) {
        // Not a failure: a trace may hold more runs than the one replayed.
        if (!options.json) std::fprintf(stderr, "note: replay: %s\n", TerminalText(unsent).c_str());
        result["replay_unsent"] = unsent;
    }
    return false;
}

void CommandContext::SaveSimulatedUnits() const {
    if (std::string error = backends->SaveSimulatedUnits(); !error.empty()) {
        std::fprintf(stderr, "error: simulated units not saved: %s\n", error.c_str());
    }
}

// A trace with lines missing cannot show what went to the unit, which is what it was asked for.
bool CommandContext::TraceLost() {
    std::string lost = backends->TraceFailure();
    if (lost.empty()) return false;
    Refuse(lost);
    return true;
}

void CommandContext::PrintDocument(bool ok) const {
    nlohmann::json document = result;
    // Every document has the common fields, whether or not an operation ran.
    if (!document.contains("done")) document["done"] = nlohmann::json::array();
    if (!document.contains("skipped")) document["skipped"] = nlohmann::json::array();
    document["ok"] = ok;
    document["log"] = terminal.RawLog();
    document["errors"] = errors_;
    std::printf("%s\n",
                document.dump(jsonLines ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace kestrane::cli
