#include "app/digit_key_filter.h"

#include <QKeyEvent>

namespace kestrane::app {
namespace {

// A key that would type something other than digits. Control characters
// (Backspace, Ctrl+V and the like) are left to the edit.
bool TypesNonDigit(const QKeyEvent& key) {
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = key.text();
    for (const QChar c : text) {
        if (c.isPrint() && !(c >= u'0' && c <= u'9')) return true;
    }
    return false;
}

}  // namespace

bool DigitKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && TypesNonDigit(*static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kestrane::app
