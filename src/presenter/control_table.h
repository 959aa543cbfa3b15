#pragma once

#include <span>

#include "presenter/control_ids.h"

namespace kestrane {

// A place or size in dialog units: a quarter of the dialog font's average
// character width across, an eighth of its height down.
struct DluRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DluRect&) const = default;
};
struct DluSize {
    int width = 0;
    int height = 0;
};

enum class ControlKind { PushButton, LineEdit, LogEdit, ProgressBar, ComboBox, GroupBox };

// One control of the main window, the one table every window that draws
// the dialog builds from. Places are in dialog units (x, y, width,
// height); a label sits to the left of its control, from labelLeft up to
// just short of the control, on the control's row.
struct ControlSpec {
    int id;
    ControlKind kind;
    const char* caption;  // push buttons and the group box; nullptr otherwise
    const char* label;    // static text beside the control; nullptr for none
    DluRect place;
    bool digitsOnly = false;
    bool multiLineCaption = false;
    int labelLeft = 0;
};

// In template order, which is also the tab order.
std::span<const ControlSpec> MainWindowControls();

inline constexpr DluSize kMainWindowSizeDlu{727, 270};

// Space between a label and its control.
inline constexpr int kLabelGapDlu = 3;

// Where a control's label goes: from its labelLeft to just short of the
// control, on the control's row (a list's closed box, not its drop-down).
DluRect LabelPlace(const ControlSpec& spec);

// A strip under the device list for the status words of the last Read
// Status and the hints of a scan; not in the template, the log being kept
// for what operations write themselves.
inline constexpr DluRect kStatusLinePlace{9, 257, 387, 10};

}  // namespace kestrane
