#pragma once

#include <QElapsedTimer>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "ports/operator.h"

class QComboBox;
class QProgressBar;
class QWidget;

namespace kestrane::app {

class OperationLogView;

// The window's side of what operations ask of the person at the tool.
class DialogOperator final : public Operator {
public:
    DialogOperator(QWidget& window, OperationLogView& log, QProgressBar& progress, QComboBox& deviceList);

    void AppendLog(std::string_view text) override;
    void ClearLog() override;
    void ShowError(std::string_view message) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void Repaint() override;
    void ShowDeviceList(const std::vector<std::string>& paths, int selected) override;
    void ProcessPendingEvents() override;

    // The log exactly as appended, line-break characters and all.
    const QString& RawLog() const { return rawLog_; }

private:
    QWidget& window_;
    OperationLogView& log_;
    QProgressBar& progress_;
    QComboBox& deviceList_;
    QString rawLog_;
    static constexpr qint64 kProgressPaintIntervalMs = 20;
    QElapsedTimer sinceProgressPaint_;
};

}  // namespace kestrane::app
