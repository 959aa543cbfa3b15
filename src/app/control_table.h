#pragma once

#include <QRect>
#include <span>

#include "presenter/control_ids.h"

namespace kestrane::app {

enum class ControlKind { PushButton, LineEdit, LogEdit, ProgressBar, ComboBox, GroupBox };

// One control of the main window. Places are in dialog units (x, y, width,
// height); a label sits to the left of its control, from labelLeft up to
// just short of the control, on the control's row.
struct ControlSpec {
    int id;
    ControlKind kind;
    const char* caption;  // push buttons and the group box; nullptr otherwise
    const char* label;    // static text beside the control; nullptr for none
    QRect place;
    bool digitsOnly = false;
    bool multiLineCaption = false;
    int labelLeft = 0;
};

// In template order, which is also the tab order.
std::span<const ControlSpec> MainWindowControls();

inline constexpr QSize kMainWindowSizeDlu{727, 270};

}  // namespace kestrane::app
