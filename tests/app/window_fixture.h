#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/main_dialog.h"
#include "base/pacer.h"
#include "ports/hid_backend.h"
#include "sim/sim_world.h"
#include "support/simulated_hardware.h"

namespace kestrane::app::testing {

// Answers every message box that comes up with OK, as a person would, and
// records what it showed.
class BoxAnswerer final : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttonCount = 0;
        bool modal = false;
        QWidget* parent = nullptr;
        Qt::TextFormat format = Qt::AutoText;
    };

    BoxAnswerer() {
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::Answer);
        timer_.start();
    }

    std::vector<Box> boxes;

    std::vector<QString> Texts() const {
        std::vector<QString> texts;
        for (const Box& box : boxes) texts.push_back(box.text);
        return texts;
    }

private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        boxes.push_back({box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size()),
                         box->isModal(), box->parentWidget(), box->textFormat()});
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
};

// HID devices as a test lists them, in the order given, for scans whose
// enumeration order differs from the sorted list; opens of the paths in
// `refused` fail with the error given (EBUSY: a unit the system will not let
// go of, EACCES: one the user may not open).
class ListedHidBackend final : public HidBackend {
public:
    std::vector<HidDeviceInfo> devices;
    std::map<std::string, int> refused;
    std::vector<std::thread::id> openedOn;  // the thread of each open, in order

    HidEnumeration Enumerate() override { return {devices, 0}; }
    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess) override;
    UnitLockAttempt LockUnit(const std::string&) override { return {}; }
};

// The window on simulated hardware, with time virtual: pauses add up
// instead of passing.
class SimulatedWindow {
public:
    explicit SimulatedWindow(const kestrane::testing::SimulatedHardware& hardware);
    explicit SimulatedWindow(int units, const std::vector<std::string>& faults = {})
        : SimulatedWindow(kestrane::testing::SimulatedHardware().Units(units).FaultTexts(faults)) {}
    ~SimulatedWindow();

    CVantorDlg& Window() { return *window_; }
    sim::SimWorld& World() { return *world_; }
    VirtualPacer& Time() { return time_; }

private:
    VirtualPacer time_;
    FixedClock clock_{0x5b318200};
    std::unique_ptr<sim::SimWorld> world_;
    std::unique_ptr<CVantorDlg> window_;
};

// Boot-mode devices as a test lists them (none unless told), each failing to
// open with `openError`; or, with `listFailure`, none listed at all, as a USB
// library that did not start.
class ListedUsbBackend final : public UsbBackend {
public:
    std::vector<UsbPortPath> ports;
    int openError = ENODEV;
    std::optional<Error> listFailure;

    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override;
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override;
};

// The window on a test-listed HID backend and boot-mode devices that cannot be opened.
class ListedWindow {
public:
    explicit ListedWindow(std::vector<HidDeviceInfo> devices, std::map<std::string, int> refused = {});

    CVantorDlg& Window() { return *window_; }
    ListedHidBackend& Hid() { return hid_; }
    ListedUsbBackend& Usb() { return usb_; }

private:
    VirtualPacer time_;
    FixedClock clock_{0};
    ListedHidBackend hid_;
    ListedUsbBackend usb_;
    std::unique_ptr<CVantorDlg> window_;
};

HidDeviceInfo Unit(std::string path, std::string product, std::string serial);

}  // namespace kestrane::app::testing
