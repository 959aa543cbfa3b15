// Draws the main window halfway through a Download Firmware of the demo set
// on a simulated unit, into a PNG for the user's guide.
//
//     kestrane-download-shot EXAMPLES-FOLDER OUTPUT.png
//
// The picture is taken from inside the download: every pause between data
// blocks passes through the pacer below, which grabs the window once the
// progress bar is past the middle of the .bit file.
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <iostream>

#include "presenter/control_table.h"
#include "app/main_dialog.h"
#include "frontend/backend_stack.h"

namespace {

class GrabbingPacer final : public kestrane::Pacer {
public:
    GrabbingPacer(kestrane::Pacer& inner, QString output) : inner_(inner), output_(std::move(output)) {}

    void Watch(kestrane::app::CVantorDlg& window) { window_ = &window; }
    bool Grabbed() const { return grabbed_; }
    bool Saved() const { return saved_; }

    std::chrono::nanoseconds Now() override { return inner_.Now(); }

    // The download runs on the window's worker thread: the window is looked
    // at and drawn on its own thread, while the download waits, so the
    // picture shows one moment of it.
    void Pause(std::chrono::microseconds duration) override {
        inner_.Pause(duration);
        if (grabbed_ || window_ == nullptr) return;
        if (QThread::currentThread() == window_->thread()) {
            GrabPastTheMiddle();
        } else {
            QMetaObject::invokeMethod(window_, [this] { GrabPastTheMiddle(); }, Qt::BlockingQueuedConnection);
        }
    }

private:
    void GrabPastTheMiddle() {
        auto* progress = qobject_cast<QProgressBar*>(window_->Control(kestrane::kProgressBar));
        const bool onBitFile = window_->RawLog().contains(QStringLiteral("demo.bit"));
        if (progress == nullptr || !onBitFile || progress->value() * 5 < progress->maximum() * 3) return;
        saved_ = window_->grab().save(output_, "PNG");
        grabbed_ = true;
    }

    kestrane::Pacer& inner_;
    QString output_;
    kestrane::app::CVantorDlg* window_ = nullptr;
    std::atomic<bool> grabbed_{false};
    std::atomic<bool> saved_{false};
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: kestrane-download-shot EXAMPLES-FOLDER OUTPUT.png\n";
        return 2;
    }
    const std::filesystem::path demoImage = std::filesystem::absolute(argv[1]) / "demo.img";
    if (!std::filesystem::is_regular_file(demoImage)) {
        std::cerr << "error: no " << demoImage << " (make it with scripts/make-examples)\n";
        return 2;
    }
    kestrane::VirtualPacer time;
    GrabbingPacer pacer(time, QString::fromLocal8Bit(argv[2]));
    kestrane::SystemClock clock;
    kestrane::frontend::BackendOptions options;
    options.simulate = 2;
    auto created = kestrane::frontend::BackendStack::Create(options, time);
    if (!created.stack) {
        std::cerr << "error: " << created.error << '\n';
        return 1;
    }
    kestrane::app::CVantorDlg window(created.stack->Hid(), created.stack->Usb(), pacer, clock);
    window.SetFileChooser(
        [&demoImage](const kestrane::app::FileDialogRequest&) { return QString::fromStdString(demoImage.string()); });
    window.OnInitDialog();
    window.show();
    QApplication::processEvents();
    pacer.Watch(window);
    qobject_cast<QPushButton*>(window.Control(kestrane::kLoadFirmwareButton))->click();
    qobject_cast<QPushButton*>(window.Control(kestrane::kDownloadFirmwareButton))->click();
    if (!pacer.Grabbed()) {
        std::cerr << "error: the download ended before the picture could be taken\n";
        return 1;
    }
    if (!pacer.Saved()) {
        std::cerr << "error: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
