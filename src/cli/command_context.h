#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/outcome.h"
#include "base/pacer.h"
#include "base/timeline.h"
#include "cli/commands.h"
#include "cli/terminal_sink.h"
#include "device/scan.h"
#include "device/session.h"
#include "frontend/backend_stack.h"
#include "params/panel_state.h"

namespace kestrane::cli {

// Everything one run of a subcommand works with.
class CommandContext {
public:
    // Returns null (after telling why on standard error) when the hardware
    // could not be set up as the options ask.
    // With `timeline`, the pacer is a EventTimeline (`timeline` below).
    // With `stack`, the run works on those backends rather than on what the
    // options choose.
    static std::unique_ptr<CommandContext> Create(const GlobalOptions& options, bool timeline = false,
                                                  std::unique_ptr<frontend::BackendStack> stack = nullptr);

    const GlobalOptions& options;
    TerminalSink terminal;
    // Where the block pauses go: real time, or virtual time for simulated
    // units that answer at once.
    Pacer& pacer;
    EventTimeline* timeline = nullptr;
    SystemClock clock;
    // Waiting for a unit that another program holds takes real time, even
    // on simulated units.
    SleepingPacer waitPacer;
    std::unique_ptr<frontend::BackendStack> backends;
    Session session;
    PanelState panel;
    nlohmann::json result = nlohmann::json::object();  // the command's own fields for --json
    // --json output is a stream of one object per line; the closing document is one line too.
    bool jsonLines = false;

    // Lists the units and selects the one the options name. False when the
    // options name a unit that is not there.
    bool SelectUnit();
    // The scan of `list`, with its log; the diagnostic ERROR_CODE line only
    // when verbose.
    ScanReport Scan(bool verbose);

    // Terminal operator for one unit of a parallel batch.
    TerminalSink::Streams StreamsFor(const std::string& linePrefix) const;

    // The exit status an operation's outcome gives: 0 when it did everything
    // asked, 1 otherwise. Every failure no box has told yet and every part
    // skipped become `error:` lines on standard error; the JSON document gets
    // them in "errors", and the command's "done" and "skipped".
    int Conclude(const Outcome& outcome);

    // A failure of the command itself (not of an operation): an `error:` line
    // on standard error and an entry in the JSON document's "errors".
    void Refuse(const std::string& message);

    // Ends the command: checks the replay and the trace, saves the simulated
    // units, prints the JSON document when asked; returns the exit status.
    int Finish(int exitCode);

    // Prints a usage-level problem (exit 2) the way errors are printed.
    int UsageError(const std::string& message);

    // What the person at the tool can do about a unit that could not be
    // opened with this system error, on standard error; nothing for 0.
    void HintAtOpenError(int error) const;

private:
    CommandContext(const GlobalOptions& chosen, TerminalSink::Streams streams, Pacer& pauses,
                   std::unique_ptr<frontend::BackendStack> backends, std::unique_ptr<Pacer> ownedPacer);
    // The steps of Finish: each says what it found, and a failing one fails the command.
    bool ReplayDiverged();
    void SaveSimulatedUnits() const;
    bool TraceLost();
    void PrintDocument(bool ok) const;

    std::unique_ptr<Pacer> ownedPacer_;
    nlohmann::json errors_ = nlohmann::json::array();  // in the order told
};

}  // namespace kestrane::cli
