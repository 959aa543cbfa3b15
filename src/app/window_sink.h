#pragma once

#include <QString>
#include <string>

#include "ports/event_sink.h"

class QComboBox;
class QProgressBar;
class QWidget;

namespace kestrane::app {

class OperationLogView;

// Draws an operation's events in the window. Events from a worker thread are
// queued to the window's thread in the order they came and drawn there; a
// failure box asked for from a worker holds that worker until OK is pressed.
class WindowSink final : public EventSink {
public:
    WindowSink(QWidget& window, OperationLogView& log, QProgressBar& progress, QComboBox& deviceList);

    void Notify(OperationEvent event) override;
    void Acknowledge(const FailureBox& failure) override;

    // The log exactly as appended, line-break characters and all.
    const QString& RawLog() const { return rawLog_; }

private:
    bool OnWindowThread() const;
    void Draw(const OperationEvent& event);
    void ShowBox(const std::string& text);
    void AppendLogText(const std::string& text);
    void ClearLog();
    void SetProgressRange(const ProgressRange& range);
    void ShowProgressPosition(const ProgressPosition& position);
    void ShowDeviceList(const DeviceListShown& list);

    QWidget& window_;
    OperationLogView& log_;
    QProgressBar& progress_;
    QComboBox& deviceList_;
    QString rawLog_;
};

}  // namespace kestrane::app
