#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <optional>

class QWidget;

// Where a tutorial step's control shows in the main window: the rectangle
// (in the control's coordinates) mapped into the main window and cut to what
// its scroll areas and parents let be seen, then grown by `grow` on every
// side (kept inside the main window). Nothing when the control is missing,
// hidden, not inside the main window, or nothing of the rectangle is seen.
std::optional<HalfOpenRect> VisibleControlRect(const QWidget* mainWindow, const QWidget* control,
                                               const HalfOpenRect& rect, int grow = 0);

// The whole client area of a control, as VisibleControlRect.
std::optional<HalfOpenRect> VisibleControlRect(const QWidget* mainWindow, const QWidget* control, int grow = 0);
