#pragma once

#include "foundation/ui/UiServices.h"
#include "model/TBRQTestClass.h"
#include "wizard/DefectUpdateSender.h"
#include "wizard/TfrmBRQTestSub.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>

#include <vector>

namespace wizardtest {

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
