/*
 * Turns a raw log into displayable text and puts it in a read-only text box. ShowLog runs the text
 * through LogDisplayText, replaces the whole document and then resets caret and scroll position.
 */
#include "app/operation_log_view.h"

#include <QScrollBar>

namespace kestrane::app {

QString LogDisplayText(const QString& raw) {
    QString shown;
    shown.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // For "a\r\nb\rc\n" the pair gives one newline and the extra step skips its line feed,
        // while the lone CR and LF match neither branch: "a\nbc". The bound check stops a final CR
        // from reading past the end.
        if (c == u'\r' && i + 1 < raw.size() && raw[i + 1] == u'\n') {
            shown += u'\n';
            ++i;
        } else if (c != u'\r' && c != u'\n') {
            shown += c;
        }
    }
    return shown;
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
