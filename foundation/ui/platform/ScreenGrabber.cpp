/*
 * Reads screens through Qt and reports failures as a null image with a reason. Indexes count from
 * 0, while the messages show them from 1. The screen list is fetched anew in each call, so a
 * screen removed between counting and grabbing fails the range check instead of being read past
 * the end.
 */
#include "foundation/ui/platform/ScreenGrabber.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace {

class QtScreenGrabber final : public ScreenGrabber {
public:
    int ScreenCount() const override { return int(QGuiApplication::screens().size()); }

    HalfOpenRect ScreenGeometry(int index) const override
    {
        const auto screens = QGuiApplication::screens();
        if (index < 0 || index >= screens.size())
            return HalfOpenRect::Hidden();
        return HalfOpenRect::FromQRect(screens.at(index)->geometry());
    }

    QImage GrabScreen(int index, QString* error) const override
    {
        const auto screens = QGuiApplication::screens();
        if (index < 0 || index >= screens.size()) {
            if (error)
                *error = QStringLiteral("Bildschirm %1 ist nicht vorhanden.").arg(index + 1);
            return QImage();
        }
        // Wayland hands no client the content of other windows.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            if (error)
                *error = QStringLiteral("Bildschirmaufnahmen sind in einer Wayland-Sitzung nicht möglich.");
            return QImage();
        }
        // Window id 0 stands for the whole screen.
        const QPixmap pixmap = screens.at(index)->grabWindow(0);
        if (pixmap.isNull()) {
            if (error)
                *error = QStringLiteral("Bildschirm %1 konnte nicht aufgenommen werden.").arg(index + 1);
            return QImage();
        }
        return pixmap.toImage();
    }
};

} // namespace

const ScreenGrabber& ScreenGrabber::Platform()
{
    // One shared object without state, created on first use; callers must not delete it.
    static const QtScreenGrabber grabber;
    return grabber;
}
