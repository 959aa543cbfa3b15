#include "app/vantor_app.h"

#include <CLI/CLI.hpp>
#include <QMessageBox>
#include <iostream>

#include "app/event_pump.h"
#include "app/main_dialog.h"
#include "app/window_style.h"
#include "backends/precise_wakeups.h"
#include "frontend/backend_stack.h"
#include "frontend/version_text.h"
#include "trace/trace_replay.h"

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

int CVantorApp::InitInstance() {
    frontend::BackendOptions options;
    CLI::App cli{"Kestrane Toolkit: the service window for FX3-based capture units", "kestrane-toolkit"};
    frontend::AddBackendOptions(cli, options);
    // main() answers --version before a display is needed; listed here for --help.
    cli.set_version_flag("--version", ToolkitVersionText,
                         "Print the version, the revision it was built from and the libraries in use, then exit");
    try {
        // QApplication has taken its own options (-platform and the like) out.
        cli.parse(argc_, argv_);
    } catch (const CLI::ParseError& error) {
        return cli.exit(error) == 0 ? 0 : 2;
    }

    RequestPreciseWakeUps();
    SleepingPacer sleeping;
    EventPumpingPacer pacer(sleeping);
    SystemClock clock;
    frontend::BackendStack::Created created = frontend::BackendStack::Create(options, pacer);
    if (!created.stack) {
        std::cerr << "error: " << created.error << '\n';
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error Message"), QString::fromStdString(created.error),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }

    CVantorDlg window(created.stack->Hid(), created.stack->Usb(), pacer, clock);
    if (TraceReplay* replay = created.stack->Replay()) {
        // Shown when it happens, before the operation's own boxes about the failed call.
        replay->OnDivergence([&window](const std::string& message) {
            std::cerr << "error: " << message << '\n';
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error Message"), QString::fromStdString(message),
                            QMessageBox::Ok, &window);
            box.exec();
        });
    }
    window.OnInitDialog();
    window.exec();
    return 0;
}

}  // namespace kestrane::app
