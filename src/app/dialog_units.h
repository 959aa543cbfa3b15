#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include "presenter/control_table.h"

namespace kestrane::app {

// Converts dialog units to pixels the way the old dialog platform did: a
// horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its height, so the window keeps its
// proportions whatever font the desktop gives it.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int BaseWidth() const { return baseWidth_; }
    int BaseHeight() const { return baseHeight_; }

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(const QRect& units) const;
    QSize ToPixels(const QSize& units) const;
    QRect ToPixels(const DluRect& units) const;
    QSize ToPixels(const DluSize& units) const;

private:
    int baseWidth_;
    int baseHeight_;
};

}  // namespace kestrane::app
