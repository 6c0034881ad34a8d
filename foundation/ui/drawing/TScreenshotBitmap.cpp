/*
 * Fills the image from one window or from all monitors, always by assigning to the QImage base, so
 * DpiFactor survives a capture. The all-monitor path collects one picture per screen from a
 * ScreenGrabber, sorts them by left edge and paints them into one strip. Failed captures that
 * yield nothing leave a null image rather than the previous picture.
 */
#include "foundation/ui/drawing/TScreenshotBitmap.h"

#include "foundation/ui/drawing/_POSITION_BITMAP.h"
#include "foundation/ui/platform/ScreenGrabber.h"

#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

HalfOpenRect TScreenshotBitmap::ScaledWindowRect(const HalfOpenRect& r, int dpiFactor)
{
    const double f = double(dpiFactor) / 96.0;
    // Truncation goes toward zero, also for negative coordinates: at 144 dpi, 101 becomes 151 and
    // -5 becomes -7.
    auto scale = [f](int v) { return int(std::trunc(v * f)); };
    return HalfOpenRect(scale(r.left), scale(r.top), scale(r.right), scale(r.bottom));
}

bool TScreenshotBitmap::CaptureWindow(QWidget* window, QString* error)
{
    if (!window) {
        QImage::operator=(QImage());
        if (error)
            *error = QStringLiteral("Kein Fenster für die Bildschirmaufnahme.");
        return false;
    }
    const QImage grabbed = window->grab().toImage();
    if (grabbed.isNull()) {
        QImage::operator=(QImage());
        if (error)
            *error = QStringLiteral("Das Fenster konnte nicht aufgenommen werden.");
        return false;
    }
    // Reduces the colours to a palette of at most 256 entries. On success error is not touched.
    QImage::operator=(grabbed.convertToFormat(QImage::Format_Indexed8));
    return true;
}

bool TScreenshotBitmap::CaptureAllMonitors(QString* error)
{
    return CaptureAllMonitors(ScreenGrabber::Platform(), error);
}

bool TScreenshotBitmap::CaptureAllMonitors(const ScreenGrabber& grabber, QString* error)
{
    std::vector<_POSITION_BITMAP> parts;
    QStringList failures;
    const int count = grabber.ScreenCount();
    for (int i = 0; i < count; ++i) {
        QString reason;
        QImage picture = grabber.GrabScreen(i, &reason);
        if (picture.isNull()) {
            failures.append(reason.isEmpty() ? QStringLiteral("Bildschirm %1 konnte nicht aufgenommen werden.").arg(i + 1) : reason);
            continue;
        }
        parts.push_back(_POSITION_BITMAP{grabber.ScreenGeometry(i), std::move(picture)});
    }
    // Written on success too: true with a non-empty error means that some monitors are left out,
    // and an empty text means none failed.
    if (error)
        *error = failures.join(QLatin1Char('\n'));

    if (parts.empty()) {
        QImage::operator=(QImage());
        if (error && error->isEmpty())
            *error = QStringLiteral("Es wurde kein Bildschirm gefunden.");
        return false;
    }

    // Left to right by screen position; packing them leaves no hole where a
    // monitor failed or the arrangement does not start at x = 0.
    std::stable_sort(parts.begin(), parts.end(),
        [](const _POSITION_BITMAP& a, const _POSITION_BITMAP& b) { return a.MonitorRect.left < b.MonitorRect.left; });
    int width = 0;
    int height = 0;
    for (const auto& part : parts) {
        width += part.Bitmap.width();
        height = std::max(height, part.Bitmap.height());
    }
    QImage picture(width, height, QImage::Format_RGB32);
    // A new QImage is uninitialised; black also fills the area below the shorter monitors.
    picture.fill(Qt::black);
    {
        // The inner block ends the painter before the finished picture is assigned.
        QPainter p(&picture);
        int x = 0;
        for (const auto& part : parts) {
            QImage bitmap = part.Bitmap;
            // With a ratio of 2 a picture 2880 pixels wide would be drawn only 1440 wide and leave
            // a gap, because width and x count device pixels. Only the local copy is changed.
            bitmap.setDevicePixelRatio(1.0);
            p.drawImage(QPoint(x, 0), bitmap);
            x += bitmap.width();
        }
    }
    QImage::operator=(picture);
    return true;
}
