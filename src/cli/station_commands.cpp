#include <unistd.h>
#ifdef __linux__
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#endif

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "bootload/boot_image.h"
#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "cli/station_view.h"
#include "firmware/firmware_set.h"
#include "station/core_steps.h"
#include "station/record_file.h"
#include "station/sha256.h"
#include "station/station.h"

namespace kestrane::cli {
namespace {

constexpr const char* kDefaultBootImage = "cyfxuvc.img";

struct StationArguments {
    std::string file;
    std::string params;
    std::string bootImage;
    std::string record = station::kDefaultRecordFile;
    int jobs = 0;  // 0: no limit
    bool once = false;
    double idleExitSeconds = 10;
};

// Ctrl-C and SIGTERM reach the station as stop requests. The signals are
// blocked in every thread and read from a signalfd by one thread of ours,
// so nothing runs in a signal handler.
class StopSignals {
public:
    explicit StopSignals(station::Station& station) {
#ifdef __linux__
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, &previous_);
        signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
        quitFd_ = ::eventfd(0, EFD_CLOEXEC);
        if (signalFd_ < 0 || quitFd_ < 0) return;
        reader_ = std::thread([this, &station] {
            pollfd fds[2] = {{signalFd_, POLLIN, 0}, {quitFd_, POLLIN, 0}};
            while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
                if (fds[1].revents != 0) return;
                signalfd_siginfo info{};
                if (fds[0].revents != 0 && ::read(signalFd_, &info, sizeof info) == sizeof info) station.RequestStop();
            }
        });
#else
        (void)station;
#endif
    }
    ~StopSignals() {
#ifdef __linux__
        if (reader_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(quitFd_, &one, sizeof one);
            reader_.join();
        }
        if (signalFd_ >= 0) ::close(signalFd_);
        if (quitFd_ >= 0) ::close(quitFd_);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
#endif
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
#ifdef __linux__
    sigset_t previous_{};
    int signalFd_ = -1;
    int quitFd_ = -1;
    std::thread reader_;
#endif
};

std::optional<station::FileRecord> FileEntry(const std::string& path) {
    const station::FileDigestResult digest = station::DigestFile(path);
    if (!digest.digest) return std::nullopt;
    return station::FileRecord{path, digest.digest->size, digest.digest->sha256};
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

station::RecordHeader HeaderFor(const StationArguments& arguments, const std::string& bootImage) {
    const FirmwarePaths paths = DeriveFirmwarePaths(arguments.file);
    station::RecordHeader header;
    header.host = HostName();
    header.img = FileEntry(paths.img);
    header.bit = FileEntry(paths.bit);
    if (!bootImage.empty()) header.bootImage = FileEntry(bootImage);
    const std::string& parameters = arguments.params.empty() ? paths.ini : arguments.params;
    if (!UnreadableInput(parameters)) header.parametersName = parameters;
    return header;
}

station::StationSettings SettingsFor(const StationArguments& arguments) {
    station::StationSettings settings;
    if (arguments.jobs > 0) settings.jobs = arguments.jobs;
    settings.once = arguments.once;
    settings.idleExit = std::chrono::duration_cast<EventTimeline::Duration>(
        std::chrono::duration<double>(arguments.idleExitSeconds));
    return settings;
}

StationView::Mode ViewMode(const CommandContext& context) {
    if (context.options.json) return StationView::Mode::Json;
    return ::isatty(STDOUT_FILENO) == 1 ? StationView::Mode::Table : StationView::Mode::Lines;
}

int RunStation(CommandContext& context, const StationArguments& arguments) {
    // A boot image is needed only for units in boot mode: the default one is
    // taken when it is there, one named on the command line must be.
    const std::string bootImage = !arguments.bootImage.empty()                ? arguments.bootImage
                                  : std::filesystem::exists(kDefaultBootImage) ? kDefaultBootImage
                                                                              : "";
    frontend::BackendStack::Monitor hotplug = context.backends->MakeHotplugMonitor(*context.timeline);
    if (!hotplug.monitor) return context.UsageError(hotplug.error);
    station::RecordWriter::Opened records = station::RecordWriter::Open(arguments.record);
    if (!records.writer) return context.UsageError(records.error);
    if (records.writer->FoundCutLine()) {
        std::fprintf(stderr, "warning: %s ended in a line cut short (a crash?); it is kept, and the next record "
                             "starts on a line of its own\n", arguments.record.c_str());
    }

    Settings core;
    core.echoTimeout = std::chrono::milliseconds(context.options.echoTimeoutMs);
    core.blockPause = std::chrono::milliseconds(context.options.blockPauseMs);
    station::CoreUnitSteps steps(context.backends->Hid(), context.backends->Usb(), *context.timeline, context.clock,
                                 core, {arguments.file, arguments.params, bootImage});
    StationView view(ViewMode(context), stdout);
    context.ui.SetLogPrinted(false);
    context.jsonLines = true;
    station::Station station(*hotplug.monitor, steps, *context.timeline, context.clock, *records.writer,
                             HeaderFor(arguments, bootImage), SettingsFor(arguments), view);
    station::Station::Ran ran;
    {
        StopSignals signals(station);
        ran = station.Run();
    }
    if (!ran.error.empty()) {
        context.ui.ShowError(ran.error);
        return kExitFailed;
    }
    if (!context.options.json) view.Summary(ran.totals, ran.result.notWorked);
    context.result["worked"] = ran.result.worked;
    context.result["verified"] = ran.result.verified;
    context.result["not_worked"] = ran.result.notWorked;
    context.result["record"] = arguments.record;
    return ran.result.AllVerified() ? kExitDone : kExitFailed;
}

// A boot image named on the command line must be one that would load.
CLI::Validator UsableBootImage() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            if (auto unreadable = UnreadableInput(path)) return *unreadable;
            const BootImageFile file = ReadBootImageFile(path);
            if (file.result != BootResult::Success) return path + ": " + std::string(BootResultText(file.result));
            const ImageAnalysis analysis = AnalyseBootImage(file.bytes);
            if (analysis.result != BootResult::Success) {
                return path + " would not load: " + std::string(BootResultText(analysis.result));
            }
            return {};
        },
        "IMG", "boot image");
}

}  // namespace

void RegisterStationCommands(CLI::App& app, std::vector<Command>& commands) {
    auto arguments = std::make_shared<StationArguments>();
    CLI::App* command = app.add_subcommand(
        "station", "Production station: program every unit plugged in, boot-mode ones too, and record each");
    command->add_option("FILE", arguments->file, "Any file of the set: NAME.img, NAME.bit or NAME.ini")
        ->required()
        ->check(FirmwareSetFile());
    command->add_option("--params", arguments->params, "Parameter file to send instead of the set's own .ini")
        ->check(UsableParameterFile());
    command->add_option("--boot-image", arguments->bootImage,
                        "Boot image for units in boot mode (default: cyfxuvc.img in the current folder)")
        ->check(UsableBootImage());
    command->add_option("--record", arguments->record,
                        "Append one JSON line per unit to FILE (default kestrane-records.jsonl)")
        ->option_text("FILE");
    command->add_option("--jobs", arguments->jobs, "Units worked at once (default: no limit)")
        ->check(CLI::Range(1, 1000));
    command->add_flag("--once", arguments->once,
                      "Work the units attached now and those arriving within --idle-exit, then exit");
    command->add_option("--idle-exit", arguments->idleExitSeconds,
                        "With --once: seconds without a new unit before the station ends (default 10)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.0, 86400.0));
    Command station;
    station.subcommand = command;
    station.run = [arguments](CommandContext& c) { return RunStation(c, *arguments); };
    station.needsTimeline = true;
    commands.push_back(std::move(station));
}

}  // namespace kestrane::cli
