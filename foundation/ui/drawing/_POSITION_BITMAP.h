#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QImage>

// One monitor's picture while the all-monitor capture composes them.
struct _POSITION_BITMAP {
    HalfOpenRect MonitorRect;   // virtual-desktop coordinates
    QImage Bitmap;
};
