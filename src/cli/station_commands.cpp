#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "cli/station_view.h"
#include "frontend/line_link.h"
#include "frontend/station_options.h"
#include "station/station.h"
#include "station/station_setup.h"
#include "station/stop_signals.h"

namespace kestrane::cli {
namespace {

// Ctrl-C and SIGTERM reach the station as stop requests, read by a thread
// of ours so that nothing runs in a signal handler.
class StopOnSignals {
public:
    explicit StopOnSignals(station::Station& station) {
        // Starts at 0 and so is not readable; the destructor's write makes it readable and wakes
        // the reader out of poll.
        quitFd_ = ::eventfd(0, EFD_CLOEXEC);
        // Without both descriptors no thread is started, and the destructor then has none to join.
        if (signals_.Descriptor() < 0 || quitFd_ < 0) return;
        reader_ = std::thread([this, &station] {
            pollfd fds[2] = {{signals_.Descriptor(), POLLIN, 0}, {quitFd_, POLLIN, 0}};
            // Waits without a timeout. An interrupted poll is tried again; any other error ends
            // the thread.
            while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
                // Quitting comes first: once the destructor has written, signals still waiting are
                // no longer passed to the station.
                if (fds[1].revents != 0) return;
                while (signals_.Take()) station.RequestStop();
            }
        });
    }
    // The order matters: wake the reader, join it, and only then close the descriptor it polls.
    // After the join nothing uses the station reference or signals_ any more.
    ~StopOnSignals() {
        if (reader_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(quitFd_, &one, sizeof one);
            reader_.join();
        }
        if (quitFd_ >= 0) ::close(quitFd_);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    station::StopSignals signals_;
    int quitFd_ = -1;
    std::thread reader_;
};

// --json wins even on a terminal; otherwise the redrawn table needs a terminal on standard output,
// and a pipe or file gets plain lines.
StationView::Mode ViewMode(const CommandContext& context) {
    if (context.options.json) return StationView::Mode::Json;
    return ::isatty(STDOUT_FILENO) == 1 ? StationView::Mode::Table : StationView::Mode::Lines;
}

int RunStation(CommandContext& context, const station::StationRequest& request) {
    // Before any thread starts (the record sender's, the hot-plug monitor's):
    // a thread that leaves Ctrl-C unblocked would take it and end the program
    // then and there, with no record for the units in progress.
    station::StopSignals::BlockInThisThread();
    frontend::BackendStack::Monitor hotplug = context.backends->MakeHotplugMonitor(*context.timeline);
    if (!hotplug.monitor) return context.UsageError(hotplug.error);
    const Settings core = frontend::UnitSettings(context.options.timing);
    frontend::LineLink line;
    if (!request.recordDb.empty()) {
        line = frontend::ConnectLine(request.recordDb, request.record, station::StationNameFor(request));
        if (!line.error.empty()) return context.UsageError(line.error);
    }
    StationView view(ViewMode(context), stdout);
    line::RecordSender* const sender = line.sender.get();
    station::StationSetup::Opened opened = station::StationSetup::Open(
        request, std::move(hotplug.monitor), context.backends->Hid(), context.backends->Usb(), *context.timeline,
        context.clock, context.backends->ParameterCodePage(), core, view, std::move(line.sender));
    if (!opened.setup) return context.UsageError(opened.error);
    opened.warnings.insert(opened.warnings.end(), line.warnings.begin(), line.warnings.end());
    for (const std::string& warning : opened.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());

    context.terminal.SetLogPrinted(false);
    context.jsonLines = true;
    station::Station& station = opened.setup->Get();
    station::Station::Ran ran;
    {
        StopOnSignals signals(station);
        ran = station.Run();
    }
    if (!ran.error.empty()) {
        context.Refuse(ran.error);
        return kExitFailed;
    }
    // Records left waiting are a run not done: the line would not see them.
    std::vector<std::string> recordsLeft;
    if (sender) {
        recordsLeft = frontend::FinishLine(*sender, request.record);
        ran.totals.waitingForDatabase = sender->Waiting();
        context.result["waiting_for_database"] = *ran.totals.waitingForDatabase;
    }
    if (!context.options.json) view.Summary(ran.totals, ran.result);
    context.result["worked"] = ran.result.worked;
    context.result["not_taken"] = ran.result.notTaken;
    context.result["verified"] = ran.result.verified;
    context.result["not_worked"] = ran.result.notWorked;
    context.result["record"] = request.record;
    for (const std::string& reason : station::NotAllVerifiedReasons(ran.result, request.record)) {
        context.Refuse(reason);
    }
    for (const std::string& left : recordsLeft) context.Refuse(left);
    return ran.result.AllVerified() && recordsLeft.empty() ? kExitDone : kExitFailed;
}

}  // namespace

void RegisterStationCommands(CLI::App& app, std::vector<Command>& commands) {
    auto request = std::make_shared<station::StationRequest>();
    CLI::App* command = app.add_subcommand(
        "station", "Production station: program every unit plugged in, boot-mode ones too, and record each");
    frontend::AddStationOptions(*command, *request, "FILE");
    Command station;
    station.subcommand = command;
    station.run = [request](CommandContext& c) { return RunStation(c, *request); };
    station.needsTimeline = true;
    station.worksEveryUnit = true;
    commands.push_back(std::move(station));
}

}  // namespace kestrane::cli
