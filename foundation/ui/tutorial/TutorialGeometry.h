#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QImage>
#include <QLine>
#include <QPoint>
#include <QSize>

// The tutorial overlay's geometry and picture processing as plain functions.
// Halves are integer divisions (rounded towards zero).
namespace TutorialGeometry {

// Anchor of a balloon at position 0..7 around the highlight.
QPoint BalloonAnchor(const HalfOpenRect& highlight, int position);
// The balloon of the measured size placed at its anchor by position.
HalfOpenRect PlaceBalloon(const HalfOpenRect& highlight, int position, const QSize& balloonSize);
// The balloon moved (not resized) to stay `margin` inside the bounds; when it
// is larger than they are, its top left corner stays inside.
HalfOpenRect KeepInside(const HalfOpenRect& balloon, const HalfOpenRect& bounds, int margin);
// The connector line from the balloon to the highlight.
QLine ConnectorLine(const HalfOpenRect& balloon, const HalfOpenRect& highlight, int position);

// Everything outside the highlight (in picture pixels) greyed, darkened by
// 30 levels and, for pictures narrower than BlurWidthLimit, blurred with the
// radius; the highlight keeps its pixels. An empty highlight treats the whole
// picture. The result is 32-bit RGB.
QImage ProcessBackground(const QImage& screenshot, const HalfOpenRect& highlight, int blurRadius);

constexpr int BlurWidthLimit = 3000;
constexpr int Darken = 30;

} // namespace TutorialGeometry
