#pragma once

#include <QRect>

// Rectangle with exclusive right and bottom edges (left <= x < right,
// top <= y < bottom), as the painted screens store their hit areas.
// (-1, -1, -1, -1) marks an area that is hidden and never hit.
// Conversion to and from QRect happens here and nowhere else.
struct HalfOpenRect {
    int left = -1;
    int top = -1;
    int right = -1;
    int bottom = -1;

    constexpr HalfOpenRect() = default;
    constexpr HalfOpenRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

    static constexpr HalfOpenRect Hidden() { return HalfOpenRect(); }

    constexpr bool IsHidden() const { return left == -1 && top == -1 && right == -1 && bottom == -1; }
    constexpr bool Contains(int x, int y) const { return left <= x && x < right && top <= y && y < bottom; }
    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }

    // A hidden rectangle becomes a null QRect; anything else keeps its size
    // (QRect's right()/bottom() are inclusive, hence width/height).
    QRect ToQRect() const
    {
        if (IsHidden())
            return QRect();
        return QRect(left, top, right - left, bottom - top);
    }

    // A null QRect (never set) becomes hidden.
    static HalfOpenRect FromQRect(const QRect& r)
    {
        if (r.isNull())
            return Hidden();
        return HalfOpenRect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height());
    }

    friend constexpr bool operator==(const HalfOpenRect&, const HalfOpenRect&) = default;
};
