/*
 * Measures a font once, on construction, and turns dialog units into pixels from the two base
 * sizes kept; every rectangle and size overload ends in the same two per-axis conversions.
 */
#include "app/dialog_units.h"

#include <QFontMetrics>
#include <algorithm>

namespace kestrane::app {
namespace {

// The old platform's rounding multiply-divide, for non-negative values.
int MulDiv(int value, int numerator, int denominator) { return (value * numerator + denominator / 2) / denominator; }

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabetWidth =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Adding 26, half of 52, rounds the average letter width to nearest: 390 pixels give 8, not 7.
    // The floor of 1 keeps widths from collapsing to zero.
    baseWidth_ = std::max(1, (alphabetWidth + 26) / 52);
    baseHeight_ = std::max(1, metrics.height());
}

int DialogUnits::ToPixelsX(int units) const { return MulDiv(units, baseWidth_, 4); }

int DialogUnits::ToPixelsY(int units) const { return MulDiv(units, baseHeight_, 8); }

QRect DialogUnits::ToPixels(const QRect& units) const {
    // Position and size round separately, so edges can shift a pixel: at base width 6, x 1 and
    // width 1 end at 4, while 2 units convert to 3.
    return QRect(ToPixelsX(units.x()), ToPixelsY(units.y()), ToPixelsX(units.width()), ToPixelsY(units.height()));
}

QSize DialogUnits::ToPixels(const QSize& units) const {
    return QSize(ToPixelsX(units.width()), ToPixelsY(units.height()));
}

QRect DialogUnits::ToPixels(const DluRect& units) const {
    return ToPixels(QRect(units.x, units.y, units.width, units.height));
}

QSize DialogUnits::ToPixels(const DluSize& units) const { return ToPixels(QSize(units.width, units.height)); }

}  // namespace kestrane::app
