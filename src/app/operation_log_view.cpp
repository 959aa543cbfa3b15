#include "app/operation_log_view.h"

#include <QScrollBar>

#include "presenter/log_display.h"

namespace kestrane::app {

QString LogDisplayText(const QString& raw) {
    // A line of a QPlainTextEdit ends in a line feed alone.
    const QString shown = QString::fromStdString(kestrane::LogDisplayText(raw.toStdString()));
    return QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

OperationLogView::OperationLogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Read-only still lets the person move the caret and select, which is
    // how later lines are reached without scroll bars.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUndoRedoEnabled(false);
}

void OperationLogView::ShowLog(const QString& raw) {
    setPlainText(LogDisplayText(raw));
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

}  // namespace kestrane::app
