#include "app/vantor_app.h"

#include <CLI/CLI.hpp>
#include <QMessageBox>
#include <iostream>

#include "app/main_dialog.h"
#include "app/window_style.h"
#include "app/station_window.h"
#include "frontend/backend_stack.h"
#include "frontend/station_options.h"
#include "frontend/unit_timing_options.h"
#include "frontend/version_text.h"

namespace kestrane::app {

std::string ToolkitVersionText() {
    return frontend::VersionText("kestrane-toolkit",
                                 {{"Qt", std::string(qVersion()) + " (built with " QT_VERSION_STR ")"}});
}

CVantorApp::CVantorApp(int& argc, char** argv) : QApplication(argc, argv), argc_(argc), argv_(argv) {
    setApplicationName(QStringLiteral("kestrane-toolkit"));
    setApplicationDisplayName(QStringLiteral("Kestrane Toolkit"));
    setOrganizationName(QStringLiteral("Kestrane"));
    setWindowIcon(ToolkitIcon());
}

namespace {

int ShowErrorBox(const std::string& message, int status) {
    std::cerr << "error: " << message << '\n';
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error Message"), QString::fromStdString(message),
                    QMessageBox::Ok);
    // It names files and texts from the command line: shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return status;
}

// The station in a window of its own; the status is the station's: 0 when
// every unit worked was verified.
int RunStationWindow(const frontend::BackendOptions& options, const station::StationRequest& request,
                     const Settings& settings) {
    std::unique_ptr<EventTimeline> timeline = frontend::MakeEventTimeline(options);
    SystemClock clock;
    // The station follows units across the re-enumeration after their reset.
    frontend::BackendOptions withReenumeration = options;
    withReenumeration.reenumerate = true;
    frontend::BackendStack::Created created = frontend::BackendStack::Create(withReenumeration, *timeline);
    if (!created.stack) return ShowErrorBox(created.error, 1);
    StationWindowOpened opened = OpenStationWindow(request, *created.stack, *timeline, clock, settings);
    if (!opened.window) return ShowErrorBox(opened.error, 2);
    opened.window->Start();
    opened.window->show();
    QApplication::exec();
    return opened.window->ExitStatus();
}

// Every option the window takes, the one list both the parser and the help use.
struct ToolkitOptions {
    frontend::BackendOptions backend;
    station::StationRequest station;
    frontend::UnitTimingOptions timing;
};

void AddToolkitOptions(CLI::App& cli, ToolkitOptions& options) {
    frontend::AddBackendOptions(cli, options.backend);
    frontend::AddUnitTimingOptions(cli, options.timing);
    frontend::AddStationOptions(cli, options.station, "--station");
    // main() answers --version before a display is needed; listed here for --help.
    cli.set_version_flag("--version", ToolkitVersionText,
                         "Print the version, the revision it was built from and the libraries in use, then exit");
}

constexpr const char* kToolkitDescription = "Kestrane Toolkit: the service window for FX3-based capture units";

}  // namespace

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") return false;
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

std::string ToolkitHelpText() {
    CLI::App cli{kToolkitDescription, "kestrane-toolkit"};
    ToolkitOptions options;
    AddToolkitOptions(cli, options);
    return cli.help();
}

bool AsksForStation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--station" || argument.rfind("--station=", 0) == 0) return true;
    }
    return false;
}

int RunToolkit(int& argc, char** argv) {
    ToolkitOptions all;
    CLI::App cli{kToolkitDescription, "kestrane-toolkit"};
    AddToolkitOptions(cli, all);
    const frontend::BackendOptions& options = all.backend;
    const station::StationRequest& station = all.station;
    try {
        // QApplication has taken its own options (-platform and the like) out.
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return cli.exit(error);
        // A station's files that cannot be used are refused before any unit
        // is touched, where the operator looks: on the screen.
        if (AsksForStation(argc, argv)) return ShowErrorBox(error.what(), 2);
        std::cerr << "error: " << error.what() << "\nRun with --help for more information.\n";
        return 2;
    }
    const Settings settings = frontend::UnitSettings(all.timing);
    if (!station.file.empty()) return RunStationWindow(options, station, settings);
    frontend::RequestPreciseWakeUps();
    SleepingPacer pacer;
    SystemClock clock;
    frontend::BackendStack::Created created = frontend::BackendStack::Create(options, pacer);
    if (!created.stack) return ShowErrorBox(created.error, 1);

    CVantorDlg window(created.stack->Hid(), created.stack->Usb(), pacer, clock, created.stack->ParameterCodePage(),
                      settings);
    // Shown when it happens, before the operation's own boxes about the failed call.
    created.stack->OnReplayDivergence([&window](const std::string& message) {
        std::cerr << "error: " << message << '\n';
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error Message"), QString::fromStdString(message),
                        QMessageBox::Ok, &window);
        // It quotes the recording's and the unit's own texts.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    window.OnInitDialog();
    window.exec();
    return 0;
}

int CVantorApp::InitInstance() { return RunToolkit(argc_, argv_); }

}  // namespace kestrane::app
