#pragma once

#include "foundation/ui/UiServices.h"
#include "model/TBRQTestClass.h"
#include "wizard/DefectUpdateSender.h"
#include "wizard/TfrmBRQTestSub.h"

#include "foundation/core/BackgroundTask.h"
#include "wizard/PageSave.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Leaves a page as the wizard does and, when its save went to the
// background, waits for it: the outcome the save ended with.
inline int CommitAndWait(TfrmBRQTestSub& page, bool force = false)
{
    const int result = page.Commit(force);
    return result == crPending ? page.WaitForPendingSave() : result;
}

namespace wizardtest {

// Holds every page's background write (or the work of another seam) on a
// latch until Release(); what each saw when it started is recorded by the
// optional probe.
class HeldWrites {
public:
    explicit HeldWrites(std::function<void()> probe = nullptr, std::function<void()>& seam = PageSave::BeforeWrite())
        : m_probe(std::move(probe))
        , m_seam(seam)
    {
        m_seam = [this] {
            if (m_probe)
                m_probe();
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_started;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        };
    }
    ~HeldWrites()
    {
        Release();
        BackgroundTask::WaitForWork();
        m_seam = nullptr;
    }
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Until n writes reached the latch (a generous bound against a hang, not a timing check).
    bool WaitStarted(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this, n] { return m_started >= n; });
    }

private:
    std::function<void()> m_probe;
    std::function<void()>& m_seam;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    bool m_released = false;
};

// Answers questions with a fixed button and records what was asked.
class RecordingUiServices : public UiServices {
public:
    RecordingUiServices() { UiServices::SetCurrent(this); }
    ~RecordingUiServices() override { UiServices::SetCurrent(nullptr); }

    QMessageBox::StandardButton Ask(QWidget*, const QString& text, QMessageBox::StandardButtons,
                                    QMessageBox::StandardButton, QMessageBox::Icon) override
    {
        questions << text;
        return answer;
    }
    void Notify(QWidget*, const QString& text, QMessageBox::Icon) override { notices << text; }
    QStringList OpenFiles(QWidget*, const QString&, const QString& filter) override
    {
        filters << filter;
        return filesToOpen;
    }

    QMessageBox::StandardButton answer = QMessageBox::No;
    QStringList questions;
    QStringList notices;
    QStringList filters;
    QStringList filesToOpen;
};

// A page kind that records what the base hands it.
class RecordingPage : public TfrmBRQTestSub {
public:
    explicit RecordingPage(QWidget* owner) : TfrmBRQTestSub(owner) {}

    bool ImportFile(const QString& path) override
    {
        imported << path;
        SourceFileName = path;
        SetModified(true);
        return importResult;
    }
    void AcceptFiles(const QStringList& paths) override { accepted.push_back(paths); }
    int WriteSidecarJson() override { return WriteSidecarStep(nullptr); }
    bool DeleteItem() override
    {
        ++deletes;
        return true;
    }
    int Commit(bool force) override
    {
        commits.push_back(force);
        if (log)
            log->push_back(TestType());
        return commitResult;
    }
    int Validate() override { return state; }

    QStringList imported;
    std::vector<QStringList> accepted;
    int deletes = 0;
    std::vector<bool> commits;
    std::vector<int>* log = nullptr;
    bool importResult = true;
    int commitResult = crNothing;
    int state = tsNotDone;
};

// Defect updates go out on workers: runs the event loop until none is in
// flight or waiting (bounded, so a fault fails instead of hanging).
inline bool WaitForDefectUpdates()
{
    QDeadlineTimer deadline(60000);
    while (!DefectUpdateSender::Instance().IsIdle() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return DefectUpdateSender::Instance().IsIdle();
}

} // namespace wizardtest
