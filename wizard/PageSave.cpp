/*
 * Runs a page's write on a worker and brings its outcome back to the page. Start returns at once
 * and leaves a shared Job that Wait can watch, while RunNow blocks for the outcome and never
 * touches m_job. Both go through RunWork and FromTask, so the hook and the error handling are the
 * same.
 */
#include "wizard/PageSave.h"

#include "foundation/core/BackgroundTask.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>

namespace {

PageSave::Outcome RunWork(const PageSave::Work& work)
{
    if (const std::function<void()> hook = PageSave::BeforeWrite())
        hook();
    return work();
}

// A task that failed becomes an outcome with ok false and the error as reason, so finish handles
// it like a failed write.
PageSave::Outcome FromTask(const TaskResult<PageSave::Outcome>& task)
{
    if (task.ok)
        return task.value;
    return {false, task.error};
}

} // namespace

std::function<void()>& PageSave::BeforeWrite()
{
    static std::function<void()> hook;
    return hook;
}

void PageSave::Start(QObject* context, Work work, Finish finish)
{
    auto job = std::make_shared<Job>();
    m_job = job;
    BackgroundTask::Run(
        context, [work = std::move(work)] { return RunWork(work); },
        [this, job, finish = std::move(finish)](TaskResult<Outcome> task) {
            // No longer in flight while finish runs: it writes the side file
            // and unlocks the page as a synchronous save would.
            if (m_job == job)
                m_job.reset();
            try {
                job->result = finish(FromTask(task));
            } catch (...) {
                // Set on a throw too, or Wait would never return; result then stays 0.
                job->finished = true;
                throw;
            }
            job->finished = true;
        });
}

int PageSave::Wait(int noSave)
{
    if (!m_job)
        return noSave;
    // A reference of its own: the completion resets m_job before finish runs, while this loop
    // still reads the job.
    const std::shared_ptr<Job> job = m_job;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    BackgroundTask::WaitUntil([&job] { return job->finished; });
    QGuiApplication::restoreOverrideCursor();
    return job->result;
}

PageSave::Outcome PageSave::RunNow(Work work)
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    const TaskResult<Outcome> task = BackgroundTask::RunAndWait([work = std::move(work)] { return RunWork(work); });
    QGuiApplication::restoreOverrideCursor();
    return FromTask(task);
}
