#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// What a background task ended with: its value, or the text of the exception
// that stopped it (the exception itself never leaves the worker).
template <typename T>
struct TaskResult {
    bool ok = false;
    T value {};
    QString error;
};

struct TaskDone {};

// One way to run work off the user interface thread: the work runs on a pool
// thread and must not touch widgets or objects the caller keeps changing (give
// it copies); the callback runs on the context object's thread and is dropped
// when the context was deleted before the result arrived.
//
//   BackgroundTask::Run(page, [copy] { return Encode(copy); },
//                       [page](TaskResult<Outcome> r) { page->Saved(r); });
class BackgroundTask {
public:
    // The pool the tasks run on; bounded so a burst of saves cannot starve the machine.
    static QThreadPool* Pool();

    // Started tasks whose callbacks have not run or been dropped (all threads).
    static int Pending();
    // Blocks until every started task has finished its work (callbacks still
    // pending are delivered by the context's event loop); for shut-down and tests.
    static void WaitForWork();

    // Runs work() on the pool; done(TaskResult<R>) afterwards on context's
    // thread. Must be called on context's thread. Returns the work's future.
    template <typename Work, typename Done>
    static QFuture<void> Run(QObject* context, Work work, Done done)
    {
        using Raw = std::invoke_result_t<Work&>;
        using Value = std::conditional_t<std::is_void_v<Raw>, TaskDone, Raw>;
        auto result = std::make_shared<TaskResult<Value>>();
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> future = promise->future();
        promise->start();
        auto* watcher = new QFutureWatcher<void>(context);
        auto token = std::make_shared<PendingToken>();
        QObject::connect(watcher, &QFutureWatcher<void>::finished, context,
                         [watcher, result, token, done = std::move(done)]() mutable {
                             watcher->deleteLater();
                             token.reset();
                             Deliver(done, std::move(*result));
                         });
        watcher->setFuture(future);
        StartOnPool([promise, result, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<Raw>)
                    work();
                else
                    result->value = work();
                result->ok = true;
            } catch (const std::exception& e) {
                result->ok = false;
                result->error = ErrorText(e.what());
            } catch (...) {
                result->ok = false;
                result->error = ErrorText(nullptr);
            }
            promise->finish();
        });
        return future;
    }

    // For a caller whose contract is to return the outcome (a page's commit):
    // work() runs on the pool while this thread's event loop goes on painting
    // and delivering timers and results; user input is held back (not lost)
    // until the work ended, so nothing can start a second save meanwhile.
    template <typename Work>
    static auto RunAndWait(Work work)
    {
        using Raw = std::invoke_result_t<Work&>;
        using Value = std::conditional_t<std::is_void_v<Raw>, TaskDone, Raw>;
        TaskResult<Value> outcome;
        bool finished = false;
        QEventLoop loop;
        Run(&loop, std::move(work), [&outcome, &finished, &loop](TaskResult<Value> result) {
            outcome = std::move(result);
            finished = true;
            loop.quit();
        });
        if (!finished)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        // A program exit ends every loop at once: the outcome is still awaited,
        // so a save is never cut off nor reported before it is complete.
        WaitUntil([&finished] { return finished; });
        return outcome;
    }

    // Runs this thread's events, user input held back (not lost), until
    // finished() is true; for a caller that must wait for a result a task
    // delivers to it.
    template <typename Finished>
    static void WaitUntil(Finished finished)
    {
        while (!finished())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }

    // Fire and forget: no one waits for the result (exceptions are logged).
    template <typename Work>
    static QFuture<void> Run(QObject* context, Work work)
    {
        return Run(context, std::move(work), [](auto) {});
    }

private:
    // Counts a task from its start until its callback ran or was dropped.
    struct PendingToken {
        PendingToken();
        ~PendingToken();
        PendingToken(const PendingToken&) = delete;
        PendingToken& operator=(const PendingToken&) = delete;
    };

    template <typename Done, typename Value>
    static void Deliver(Done& done, TaskResult<Value>&& result)
    {
        // Exceptions never escape a slot.
        try {
            done(std::move(result));
        } catch (const std::exception& e) {
            LogCallbackFailure(e.what());
        } catch (...) {
            LogCallbackFailure(nullptr);
        }
    }

    static void StartOnPool(std::function<void()> job);
    static QString ErrorText(const char* what);
    static void LogCallbackFailure(const char* what);
};
