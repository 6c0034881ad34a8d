#pragma once

#include "foundation/ui/FontSubstitutions.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <cstdlib>
#include <functional>

// Offscreen canvas for painting tests: an opaque image in a known colour.
inline QImage MakeCanvas(int w, int h, QColor background = QColor(0, 0, 0))
{
    InstallFontSubstitutions();
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(background);
    return image;
}

inline QImage Paint(int w, int h, const std::function<void(QPainter&)>& draw, QColor background = QColor(0, 0, 0))
{
    QImage image = MakeCanvas(w, h, background);
    QPainter p(&image);
    draw(p);
    p.end();
    return image;
}

inline QColor Pixel(const QImage& image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

// Bounding box of the pixels inside area that differ from the given colour
// by more than tolerance in any channel; a null rectangle when none do.
inline QRect BoundsOfPixelsNotLike(const QImage& image, const QRect& area, QColor colour, int tolerance = 40)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = Pixel(image, x, y);
            if (std::abs(c.red() - colour.red()) > tolerance || std::abs(c.green() - colour.green()) > tolerance
                || std::abs(c.blue() - colour.blue()) > tolerance)
                bounds = bounds.united(QRect(x, y, 1, 1));
        }
    }
    return bounds;
}
