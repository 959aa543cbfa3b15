// Draws the main window as a technician sees it after a Load Firmware of
// the demo set, a Scan device, an Erase and a Read Status on two simulated
// units, into a PNG for the documentation (scripts/screenshot).
//
//     kestrane-window-shot EXAMPLES-FOLDER OUTPUT.png
#include <QApplication>
#include <QPushButton>
#include <filesystem>
#include <iostream>

#include "presenter/control_table.h"
#include "app/main_dialog.h"
#include "frontend/backend_stack.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: kestrane-window-shot EXAMPLES-FOLDER OUTPUT.png\n";
        return 2;
    }
    const std::filesystem::path demoImage = std::filesystem::absolute(argv[1]) / "demo.img";
    if (!std::filesystem::is_regular_file(demoImage)) {
        std::cerr << "error: no " << demoImage << " (make it with scripts/make-examples)\n";
        return 2;
    }
    kestrane::VirtualPacer pacer;
    kestrane::SystemClock clock;
    kestrane::frontend::BackendOptions options;
    options.simulate = 2;
    auto created = kestrane::frontend::BackendStack::Create(options, pacer);
    if (!created.stack) {
        std::cerr << "error: " << created.error << '\n';
        return 1;
    }
    kestrane::app::CVantorDlg window(created.stack->Hid(), created.stack->Usb(), pacer, clock,
                                     created.stack->ParameterCodePage());
    window.SetDiagnosticLine({});
    window.SetFileChooser(
        [&demoImage](const kestrane::app::FileDialogRequest&) { return QString::fromStdString(demoImage.string()); });
    window.OnInitDialog();
    window.show();
    QApplication::processEvents();
    qobject_cast<QPushButton*>(window.Control(kestrane::kLoadFirmwareButton))->click();
    qobject_cast<QPushButton*>(window.Control(kestrane::kScanDeviceButton))->click();
    qobject_cast<QPushButton*>(window.Control(kestrane::kEraseButton))->click();
    // Also fills the status line, so the picture shows every part of the window.
    qobject_cast<QPushButton*>(window.Control(kestrane::kReadStatusButton))->click();
    window.Control(kestrane::kWriteParametersButton)->setFocus();
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::cerr << "error: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
