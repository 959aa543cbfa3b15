#include "app/window_sink.h"

#include <QComboBox>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QThread>
#include <QWidget>
#include <algorithm>

#include "app/operation_log_view.h"

namespace kestrane::app {

WindowSink::WindowSink(QWidget& window, OperationLogView& log, QProgressBar& progress, QComboBox& deviceList)
    : window_(window), log_(log), progress_(progress), deviceList_(deviceList) {}

bool WindowSink::OnWindowThread() const { return QThread::currentThread() == window_.thread(); }

void WindowSink::Notify(OperationEvent event) {
    if (OnWindowThread()) {
        Draw(event);
        return;
    }
    // Queued on the window itself, so they arrive before the operation's end,
    // which is queued there too.
    QMetaObject::invokeMethod(
        &window_, [this, queued = std::move(event)] { Draw(queued); }, Qt::QueuedConnection);
}

void WindowSink::Acknowledge(const FailureBox& failure) {
    if (OnWindowThread()) {
        ShowBox(failure.text);
        return;
    }
    // The lambda can hold the failure by reference because the blocking call keeps the caller
    // waiting until the box closes. On the window's own thread this connection type would
    // deadlock, hence the direct call above.
    QMetaObject::invokeMethod(
        &window_, [this, &failure] { ShowBox(failure.text); }, Qt::BlockingQueuedConnection);
}

void WindowSink::Draw(const OperationEvent& event) {
    if (const auto* log = std::get_if<LogText>(&event)) AppendLogText(log->text);
    if (std::holds_alternative<LogCleared>(event)) ClearLog();
    if (const auto* range = std::get_if<ProgressRange>(&event)) SetProgressRange(*range);
    if (const auto* position = std::get_if<ProgressPosition>(&event)) ShowProgressPosition(*position);
    if (const auto* list = std::get_if<DeviceListShown>(&event)) ShowDeviceList(*list);
}

void WindowSink::ShowBox(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error Message"), QString::fromStdString(text), QMessageBox::Ok,
                    &window_);
    // Left to itself, Qt guesses the format and could render a message containing tags as rich
    // text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void WindowSink::AppendLogText(const std::string& text) {
    if (text.empty()) return;
    rawLog_ += QString::fromStdString(text);
    log_.ShowLog(rawLog_);
}

void WindowSink::ClearLog() {
    rawLog_.clear();
    log_.ShowLog(rawLog_);
}

// Minimum 0 with maximum 0 gives the bar the range 0 to 1.
void WindowSink::SetProgressRange(const ProgressRange& range) {
    // An empty range would make the bar run its busy animation, which
    // suggests work going on; show it empty instead.
    progress_.setRange(range.minimum, std::max(range.maximum, range.minimum + 1));
    progress_.setValue(range.minimum);
}

void WindowSink::ShowProgressPosition(const ProgressPosition& position) {
    progress_.setValue(position.position);
    // The bar repaints itself only when its percentage or a whole pixel
    // changes: along a large file that is a paint every few hundred
    // milliseconds. Every step asks for one; Qt folds those asked for
    // within one turn of the event loop into a single paint.
    progress_.update();
}

void WindowSink::ShowDeviceList(const DeviceListShown& list) {
    deviceList_.clear();
    for (const std::string& path : list.paths) deviceList_.addItem(QString::fromStdString(path));
    // Adding to an empty combo box selects its first entry, so a selection outside the list must
    // be reset: with three paths, 2 picks the last and 3 or -1 picks none.
    deviceList_.setCurrentIndex(list.selected >= 0 && list.selected < deviceList_.count() ? list.selected : -1);
}

}  // namespace kestrane::app
