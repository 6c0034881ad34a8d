#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QImage>
#include <QString>

class QWidget;
class ScreenGrabber;

// A picture that fills itself from the screen: one window, or all monitors
// side by side. Each capture replaces size, format and content.
class TScreenshotBitmap : public QImage {
public:
    TScreenshotBitmap() = default;

    // Pixels per inch of the captured screen.
    int DpiFactor = 96;

    // The window's picture as it is shown, in 8 bits per pixel (palette).
    // The grab already yields device pixels, so DpiFactor is not applied again.
    // False (and an empty picture) without a window.
    bool CaptureWindow(QWidget* window, QString* error = nullptr);

    // All monitors next to each other from left to right, ordered by their left
    // edge and top-aligned; the picture is as wide as the captured monitors
    // together and as high as the tallest. A monitor that cannot be captured is
    // left out and named in error; false only when no monitor was captured.
    bool CaptureAllMonitors(QString* error = nullptr);
    bool CaptureAllMonitors(const ScreenGrabber& grabber, QString* error = nullptr);

    // A window rectangle with each edge scaled by dpiFactor / 96, truncated.
    static HalfOpenRect ScaledWindowRect(const HalfOpenRect& rect, int dpiFactor);
};
