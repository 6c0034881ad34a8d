/*
 * Keeps one process-wide atomic counter, raised only by notes from the application object's
 * thread; without an application object nothing is counted.
 */
#include "foundation/core/UiThreadWork.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {
std::atomic<int> g_count { 0 };
}

void UiThreadWork::Note()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        ++g_count;
}

int UiThreadWork::Count()
{
    return g_count.load();
}

void UiThreadWork::Reset()
{
    g_count.store(0);
}
