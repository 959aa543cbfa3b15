#include "app/dialog_operator.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QWidget>

#include "app/event_pump.h"
#include "app/operation_log_view.h"

namespace kestrane::app {

DialogOperator::DialogOperator(QWidget& window, OperationLogView& log, QProgressBar& progress, QComboBox& deviceList)
    : window_(window), log_(log), progress_(progress), deviceList_(deviceList) {}

void DialogOperator::AppendLog(std::string_view text) {
    if (text.empty()) return;
    rawLog_ += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    log_.ShowLog(rawLog_);
}

void DialogOperator::ClearLog() {
    rawLog_.clear();
    log_.ShowLog(rawLog_);
}

void DialogOperator::ShowError(std::string_view message) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error Message"),
                    QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())), QMessageBox::Ok,
                    &window_);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void DialogOperator::SetProgressRange(int minimum, int maximum) {
    // An empty range would make the bar run its busy animation, which
    // suggests work going on; show it empty instead.
    progress_.setRange(minimum, std::max(maximum, minimum + 1));
    progress_.setValue(minimum);
}

void DialogOperator::SetProgressPosition(int position) { progress_.setValue(position); }

// Paints what changed since the last paint, now: the log and the controls
// mark themselves, so a whole-window repaint before every 5 ms block of a
// download would cost milliseconds of painting for nothing new. The bar of a
// large file moves less than a pixel a block and would not mark itself; it is
// repainted some 50 times a second, so the window is seen to be alive.
void DialogOperator::Repaint() {
    QCoreApplication::sendPostedEvents(&window_, QEvent::UpdateRequest);
    if (!sinceProgressPaint_.isValid() || sinceProgressPaint_.elapsed() >= kProgressPaintIntervalMs) {
        progress_.repaint();
        sinceProgressPaint_.start();
    }
}

void DialogOperator::ShowDeviceList(const std::vector<std::string>& paths, int selected) {
    deviceList_.clear();
    for (const std::string& path : paths) deviceList_.addItem(QString::fromStdString(path));
    deviceList_.setCurrentIndex(selected >= 0 && selected < deviceList_.count() ? selected : -1);
}

void DialogOperator::ProcessPendingEvents() { ProcessNonInputEvents(); }

}  // namespace kestrane::app
