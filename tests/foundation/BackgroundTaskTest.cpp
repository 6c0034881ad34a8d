/*
 * Checks that BackgroundTask runs work off the calling thread and hands the outcome back on the
 * context's thread as a TaskResult. The callback needs a running event loop, so the tests start a
 * task and then pump events with SpinUntil until a flag set in the callback turns true. Semaphores
 * fix the order of events where timing alone would leave it to chance.
 */
#include "foundation/core/BackgroundTask.h"
#include "foundation/core/UiThreadWork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTimer>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

// Runs the event loop until the condition holds (bounded so a fault fails, not hangs).
bool SpinUntil(const std::function<bool()>& condition)
{
    // Each pass handles pending events for at most 10 ms, and 30 seconds end the wait. The
    // condition is evaluated once more at the end, so a result delivered in the last pass still
    // counts.
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

} // namespace

TEST(BackgroundTaskTest, TheResultArrivesOnTheContextThreadAndTheWorkRanElsewhere)
{
    QObject context;
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    TaskResult<int> got;
    bool called = false;
    BackgroundTask::Run(
        &context,
        [&workThread] {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](TaskResult<int> result) {
            doneThread = QThread::currentThread();
            got = result;
            called = true;
        });
    ASSERT_TRUE(SpinUntil([&] { return called; }));
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.value, 42);
    EXPECT_TRUE(got.error.isEmpty());
    EXPECT_EQ(doneThread, QThread::currentThread());
    EXPECT_NE(workThread, QThread::currentThread());
    // The count is waited for, not read at once, so the test does not depend on it having dropped
    // by the time the callback runs.
    EXPECT_TRUE(SpinUntil([] { return BackgroundTask::Pending() == 0; }));
}

TEST(BackgroundTaskTest, AResultForAContextThatIsGoneIsDropped)
{
    // Holds the work back until the context is destroyed. Without it the task could finish first
    // and the test would no longer cover a late result.
    QSemaphore release;
    std::atomic<bool> workRan { false };
    bool called = false;
    auto context = std::make_unique<QObject>();
    BackgroundTask::Run(
        context.get(),
        [&] {
            release.acquire();
            workRan = true;
            return 1;
        },
        [&called](TaskResult<int>) { called = true; });
    context.reset(); // the page closed while the work ran
    release.release();
    BackgroundTask::WaitForWork();
    // Gives a delivery that is still queued the chance to run; otherwise called could be false
    // merely because no event was processed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(workRan);
    EXPECT_FALSE(called);
    EXPECT_EQ(BackgroundTask::Pending(), 0);
}

TEST(BackgroundTaskTest, AnExceptionInTheWorkBecomesAnErrorResult)
{
    // An exception derived from std::exception passes on its what() text, read as UTF-8 so the
    // umlaut survives. Anything else, such as the thrown 7, has no text and gets the general
    // message.
    struct Case {
        std::function<int()> work;
        QString error;
    };
    const Case cases[] = {
        {[]() -> int { throw std::runtime_error("Datenträger voll"); }, QStringLiteral("Datenträger voll")},
        {[]() -> int { throw 7; }, QStringLiteral("Unbekannter Fehler")},
    };
    for (const Case& c : cases) {
        QObject context;
        TaskResult<int> got;
        // Preset to true so that the false expected below can only come from the delivered result,
        // not from the initial value.
        got.ok = true;
        bool called = false;
        BackgroundTask::Run(&context, c.work, [&](TaskResult<int> result) {
            got = result;
            called = true;
        });
        ASSERT_TRUE(SpinUntil([&] { return called; }));
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.error, c.error);
    }
}

TEST(BackgroundTaskTest, AThrowingCallbackDoesNotEscapeTheEventLoop)
{
    QObject context;
    bool called = false;
    // Work that returns nothing is delivered as TaskResult<TaskDone>. The flag is set before the
    // throw, so the wait below ends even though the callback fails.
    BackgroundTask::Run(&context, [] {}, [&called](TaskResult<TaskDone> result) {
        called = true;
        EXPECT_TRUE(result.ok);
        throw std::runtime_error("handler failed");
    });
    ASSERT_TRUE(SpinUntil([&] { return called; }));
    // A second task still runs and delivers.
    bool second = false;
    BackgroundTask::Run(&context, [] { return 2; }, [&second](TaskResult<int> r) { second = r.value == 2; });
    EXPECT_TRUE(SpinUntil([&] { return second; }));
}

TEST(BackgroundTaskTest, WorkNotedOnTheUiThreadIsCountedAndWorkOnAWorkerIsNot)
{
    // The counter is shared state: it is cleared here to drop notes from earlier tests and again
    // at the end for later ones.
    UiThreadWork::Reset();
    QObject context;
    bool called = false;
    BackgroundTask::Run(&context, [] { UiThreadWork::Note(); }, [&called](TaskResult<TaskDone>) { called = true; });
    ASSERT_TRUE(SpinUntil([&] { return called; }));
    EXPECT_EQ(UiThreadWork::Count(), 0);
    // The same call on this thread does count, which shows that the 0 above is due to the worker
    // thread and not to a dead counter.
    UiThreadWork::Note();
    EXPECT_EQ(UiThreadWork::Count(), 1);
    UiThreadWork::Reset();
}

TEST(BackgroundTaskTest, RunAndWaitKeepsTheEventLoopGoingAndReturnsTheOutcome)
{
    // A timer on this thread ticks while the work runs: the window would repaint.
    QSemaphore ticked;
    // Touched only on this thread, by the timer. The semaphore is released once, on the third
    // tick, so the work can end only if RunAndWait keeps serving events; a blocking wait would
    // never return.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3)
            ticked.release();
    });
    timer.start();
    const TaskResult<int> result = BackgroundTask::RunAndWait([&ticked] {
        ticked.acquire(); // ends only after the caller's loop served the timer
        UiThreadWork::Note();
        return 5;
    });
    timer.stop();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, 5);
    EXPECT_GE(ticks, 3);

    // An exception in the work comes back as the result and is not rethrown to the caller.
    const TaskResult<TaskDone> failed = BackgroundTask::RunAndWait([] { throw std::runtime_error("kaputt"); });
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, QStringLiteral("kaputt"));
}
