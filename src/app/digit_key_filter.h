#pragma once

#include <QObject>

namespace kestrane::app {

// Lets only digit keys type into an edit, as the old number-only edits did.
// Editing keys and shortcuts still work, and pasted text is not filtered.
class DigitKeyFilter final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kestrane::app
