#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace kestrane::app {

// What the log box shows for a raw log text. Like the old edit control, only
// a carriage return followed by a line feed breaks a line; a lone CR or LF
// shows nothing.
QString LogDisplayText(const QString& raw);

// The operation log box: read-only, no scroll bars, no wrapping, and back at
// the beginning of the log after every change, as the old box was.
class OperationLogView final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit OperationLogView(QWidget* parent = nullptr);

    void ShowLog(const QString& raw);
};

}  // namespace kestrane::app
