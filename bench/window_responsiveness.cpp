// kestrane-bench-window FILE: the window's Download Firmware of the set FILE
// names, on one simulated unit with realistic timing and in real time, as
// `kestrane-toolkit --simulate 1 --realistic-timing` runs it (offscreen).
// Prints, for the time the download takes:
//   longest-gap-ms N    the longest time between two turns of the window's
//                       event processing (where paints and the desktop's
//                       requests are served)
//   turns N             how many turns there were
//   progress-paints N   how often the progress bar painted
//   seconds N           the download's wall clock
// Exits 0 when the unit took the whole .bit without a protocol violation.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QPushButton>
#include <algorithm>
#include <cstdio>

#include "presenter/control_table.h"
#include "app/main_dialog.h"
#include "frontend/backend_stack.h"
#include "sim/sim_world.h"

namespace {

using kestrane::app::CVantorDlg;

// Notes every turn of event processing: it posts itself an event, and each
// delivery, which happens once per turn, posts the next.
class TurnProbe final : public QObject {
public:
    explicit TurnProbe(const QElapsedTimer& clock) : clock_(clock) {}

    void Start() {
        running_ = true;
        last_ = clock_.nsecsElapsed();
        QCoreApplication::postEvent(this, new QEvent(kType));
    }
    void Stop() {
        Note();
        running_ = false;
        QCoreApplication::removePostedEvents(this, kType);
    }

    qint64 LongestGapNs() const { return longest_; }
    long Turns() const { return turns_; }

    bool event(QEvent* event) override {
        if (event->type() != kType) return QObject::event(event);
        if (running_) {
            Note();
            ++turns_;
            QCoreApplication::postEvent(this, new QEvent(kType));
        }
        return true;
    }

private:
    void Note() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    const QElapsedTimer& clock_;
    bool running_ = false;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    long turns_ = 0;
};

class PaintCounter final : public QObject {
public:
    long paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void Click(CVantorDlg& window, int control) {
    if (auto* button = qobject_cast<QPushButton*>(window.Control(control))) button->click();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrane;
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrane-bench-window FILE\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);

    frontend::RequestPreciseWakeUps();
    SleepingPacer pacer;
    SystemClock clock;
    frontend::BackendOptions options;
    options.simulate = 1;
    options.realisticTiming = true;
    options.keepReceivedReports = false;
    frontend::BackendStack::Created created = frontend::BackendStack::Create(options, pacer);
    if (!created.stack) {
        std::fprintf(stderr, "%s\n", created.error.c_str());
        return 1;
    }
    CVantorDlg window(created.stack->Hid(), created.stack->Usb(), pacer, clock, created.stack->ParameterCodePage());
    window.SetFileChooser([&file](const app::FileDialogRequest&) { return file; });
    window.OnInitDialog();
    window.show();
    QApplication::processEvents();
    Click(window, kestrane::kLoadFirmwareButton);
    QApplication::processEvents();

    PaintCounter progressPaints;
    window.Control(kestrane::kProgressBar)->installEventFilter(&progressPaints);
    QElapsedTimer since;
    since.start();
    TurnProbe probe(since);
    probe.Start();
    Click(window, kestrane::kDownloadFirmwareButton);
    probe.Stop();
    const double seconds = static_cast<double>(since.nsecsElapsed()) / 1e9;

    std::printf("longest-gap-ms %.3f\n", static_cast<double>(probe.LongestGapNs()) / 1e6);
    std::printf("turns %ld\n", probe.Turns());
    std::printf("progress-paints %ld\n", progressPaints.paints);
    std::printf("seconds %.3f\n", seconds);
    const sim::SimUnit& unit = created.stack->Sim()->HidUnit(0);
    const bool written =
        unit.ImageSize() == static_cast<std::uint32_t>(QFileInfo(file).size()) && unit.Violations().empty();
    return written ? 0 : 1;
}
