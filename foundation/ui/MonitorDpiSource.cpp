/*
 * Answers the DPI functions' questions from Qt's screen list and the registry, through one
 * file-local object that serves until SetCurrent installs another. Current chooses between the two
 * on each call, so a replacement takes effect at once. Without a QGuiApplication both screen
 * queries answer 0.
 */
#include "foundation/ui/MonitorDpiSource.h"

#include "foundation/core/TMorlatRegistryClass.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

class QtMonitorDpiSource final : public MonitorDpiSource
{
public:
    int MonitorCount() const override
    {
        // The cast yields null both without an application object and with a plain
        // QCoreApplication, which has no screens.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
            return 0;
        return static_cast<int>(QGuiApplication::screens().size());
    }

    int PixelsPerInch(int index) const override
    {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
            return 0;
        // The primary screen comes first in Qt's list, as the primary monitor does on the original platform.
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (index < 0 || index >= screens.size() || screens.at(index) == nullptr)
            return 0;
        return qRound(screens.at(index)->logicalDotsPerInch());
    }

    std::optional<int> PreferredMonitor() const override
    {
        TMorlatRegistryClass registry(KEY_READ);
        if (!registry.OpenMainKeyReadOnly())
            return std::nullopt;
        return registry.ReadIntegerDef(QStringLiteral("PrimeMonitor"), 0);
    }
};

const QtMonitorDpiSource kQtSource;
const MonitorDpiSource* gCurrent = nullptr;

} // namespace

const MonitorDpiSource& MonitorDpiSource::Current()
{
    return gCurrent != nullptr ? *gCurrent : kQtSource;
}

void MonitorDpiSource::SetCurrent(const MonitorDpiSource* source)
{
    // Only the pointer is kept, so the installed object must stay alive until it is replaced or
    // reset with nullptr.
    gCurrent = source;
}
