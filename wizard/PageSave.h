#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;

// A page's write of its stored file (an encode, a large PDF) on a worker, so
// that the user moves on at once. The page finishes the save on its own
// thread when the write ended (side file, flags, messages); whoever needs the
// outcome before that waits for it with Wait().
class PageSave {
public:
    struct Outcome {
        bool ok = false;
        QString reason;
    };
    // Runs on a worker and must only use copies (never the page's widgets).
    using Work = std::function<Outcome()>;
    // Runs on the page's thread after the write; its result is the commit's.
    using Finish = std::function<int(const Outcome&)>;

    PageSave() = default;
    PageSave(const PageSave&) = delete;
    PageSave& operator=(const PageSave&) = delete;

    // Tests hold the writes here: called on the worker before each page's write.
    static std::function<void()>& BeforeWrite();

    bool InFlight() const { return m_job != nullptr; }
    // Starts work on a worker; finish runs on context's thread when it ended
    // and is dropped with context (whose owner must Wait() before it goes).
    void Start(QObject* context, Work work, Finish finish);
    // Until the write ended and finish ran, the event loop paints and delivers
    // results while user input is held back; then finish's result. A save not
    // in flight gives noSave.
    int Wait(int noSave);
    // The write on a worker while this thread waits as in Wait(): for callers
    // that must return the outcome now (a forced commit).
    static Outcome RunNow(Work work);

private:
    struct Job {
        bool finished = false;
        int result = 0;
    };
    std::shared_ptr<Job> m_job;
};
