#pragma once

#include <QFont>
#include <QIcon>
#include <Qt>

namespace kestrane::app {

// A fixed frame with a caption and a close box only.
inline constexpr Qt::WindowFlags kMainWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// The desktop's own UI font at the size the old dialog font had (8 point).
QFont DialogFont();

// The tool's icon, drawn for this tool (src/app/resources/make_icon.py).
QIcon ToolkitIcon();

}  // namespace kestrane::app
