/*
 * Asks the kernel for the path through the /proc/self/exe link on each call, unless an override is
 * set, which both functions reach under one mutex.
 */
#include "foundation/platform/ProgramLocation.h"

#include <QFile>

#include <mutex>

namespace {
std::mutex g_mutex;
QString g_override;
} // namespace

QString CurrentExecutablePath()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_override.isEmpty())
            return g_override;
    }
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

void SetExecutablePathForTesting(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = path;
}
