/*
 * Runs jobs on one shared thread pool and keeps two separate counts of them. g_running covers work
 * handed to the pool and not yet ended; its mutex and condition let WaitForWork sleep until it is
 * zero. g_pending counts living tokens, which last until the callback ran or was dropped, so
 * WaitForWork can return while Pending is still above zero.
 */
#include "foundation/core/BackgroundTask.h"

#include <QCoreApplication>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

std::atomic<int> g_pending { 0 };

// Work started but not yet finished on the pool.
std::mutex g_workMutex;
std::condition_variable g_workDone;
int g_running = 0;

} // namespace

BackgroundTask::PendingToken::PendingToken() { ++g_pending; }
BackgroundTask::PendingToken::~PendingToken() { --g_pending; }

QThreadPool* BackgroundTask::Pool()
{
    // Created once, on first use, and never deleted. Four cores give 3 threads, one core 2,
    // sixteen cores 6.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setObjectName(QStringLiteral("BackgroundTask"));
        // Leaves a core for the user interface and the decoder helpers.
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 2, 6));
        // No task may still run while the program's globals are torn down.
        qAddPostRoutine(&BackgroundTask::WaitForWork);
        return p;
    }();
    return pool;
}

int BackgroundTask::Pending()
{
    return g_pending.load();
}

void BackgroundTask::WaitForWork()
{
    std::unique_lock<std::mutex> lock(g_workMutex);
    g_workDone.wait(lock, [] { return g_running == 0; });
}

void BackgroundTask::StartOnPool(std::function<void()> job)
{
    {
        // Counted before queuing, so a WaitForWork that follows cannot miss a job still waiting
        // for a thread.
        std::lock_guard<std::mutex> lock(g_workMutex);
        ++g_running;
    }
    Pool()->start([job = std::move(job)]() {
        job();
        std::lock_guard<std::mutex> lock(g_workMutex);
        if (--g_running == 0)
            g_workDone.notify_all();
    });
}

// A null what stands for an exception not derived from std::exception.
QString BackgroundTask::ErrorText(const char* what)
{
    const QString text = what ? QString::fromLocal8Bit(what) : QStringLiteral("Unbekannter Fehler");
    qWarning().noquote() << "Background task failed:" << text;
    return text;
}

void BackgroundTask::LogCallbackFailure(const char* what)
{
    qWarning().noquote() << "Background task result could not be handled:"
                         << (what ? QString::fromLocal8Bit(what) : QStringLiteral("unknown exception"));
}
