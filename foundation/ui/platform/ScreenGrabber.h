#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QImage>
#include <QString>

// Reading the screens' content: the one place that knows how the platform
// allows it. Tests replace it with monitors of their own.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    virtual int ScreenCount() const = 0;
    // The screen's rectangle in virtual-desktop coordinates.
    virtual HalfOpenRect ScreenGeometry(int index) const = 0;
    // The screen's picture in device pixels; a null image and a reason when
    // the platform does not allow it or the grab fails.
    virtual QImage GrabScreen(int index, QString* error) const = 0;

    // The grabber of the running platform (QScreen::grabWindow).
    static const ScreenGrabber& Platform();
};
