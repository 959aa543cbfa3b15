/*
 * Derives the dialog font from the desktop's general one and loads the icon from Qt's resources.
 */
#include "app/window_style.h"

#include <QFontDatabase>

namespace kestrane::app {

QFont DialogFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return font;
}

QIcon ToolkitIcon() { return QIcon(QStringLiteral(":/kestrane/kestrane-icon.png")); }

}  // namespace kestrane::app
