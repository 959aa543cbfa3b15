#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/vantor_app.h"
#include "station/stop_signals.h"

namespace {

// --exit-after-first-paint: for measuring start-up (scripts/bench). Once a
// window has painted for the first time the tool prints
// "first paint after N ms" (counted from the start of the process's main)
// on standard output and quits with status 0.
constexpr const char* kExitAfterFirstPaint = "--exit-after-first-paint";

class ExitAfterFirstPaint final : public QObject {
public:
    explicit ExitAfterFirstPaint(const QElapsedTimer& sinceStart) : sinceStart_(sinceStart) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            painted_ = true;
            // Queued, so the whole first paint, children included, is done first.
            QTimer::singleShot(0, this, [this] {
                std::printf("first paint after %lld ms\n", static_cast<long long>(sinceStart_.elapsed()));
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    const QElapsedTimer& sinceStart_;
    bool painted_ = false;
};

// Takes the option out, so the window's own option parser never sees it.
bool TakeFlag(int& argc, char** argv, const char* flag) {
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) {
            found = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Before the QApplication, which needs a display: support asks for the
    // version over ssh too.
    if (std::any_of(argv + 1, argv + argc,
                    [](const char* argument) { return std::strcmp(argument, "--version") == 0; })) {
        std::printf("%s\n", kestrane::app::ToolkitVersionText().c_str());
        return 0;
    }
    if (kestrane::app::AsksForHelp(argc, argv)) {
        std::printf("%s", kestrane::app::ToolkitHelpText().c_str());
        return 0;
    }
    const bool exitAfterFirstPaint = TakeFlag(argc, argv, kExitAfterFirstPaint);
    // The toolkit starts threads of its own with the application; they must
    // leave Ctrl-C to the station window, which stops the station on it.
    if (kestrane::app::AsksForStation(argc, argv)) kestrane::station::StopSignals::BlockInThisThread();
    kestrane::app::CVantorApp app(argc, argv);
    ExitAfterFirstPaint firstPaint(sinceStart);
    if (exitAfterFirstPaint) app.installEventFilter(&firstPaint);
    return app.InitInstance();
}
