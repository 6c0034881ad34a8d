/*
 * Recording doubles that let a test run the real main window and read back what it did. A test
 * builds a RecordingUiServices, which registers itself as the current UiServices, and hands a
 * FakeParts to the window. FakeParts then supplies fake frames and a fake transfer control, and
 * notes its work in a FakePartsLog that the test owns. The log is reached through a plain pointer,
 * so it has to be declared before the window. WaitUntil and SpinEvents keep the event loop running
 * while a test waits.
 */
#pragma once

// Stand-ins for the desktop and for the shell's parts, so that the main
// window runs its session offscreen and tests see every question and call.

#include "tests/shell/PlaceholderParts.h"
#include "shell/TShellParts.h"
#include "shell/TfmBRQClientMain.h"

#include "foundation/ui/UiServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScrollArea>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

// Answers questions from a script (default: the box's default button) and
// records everything instead of showing it.
class RecordingUiServices : public UiServices {
public:
    // One instance at a time: the destructor sets the current services to null and does not bring
    // back an earlier instance.
    RecordingUiServices() { UiServices::SetCurrent(this); }
    ~RecordingUiServices() override { UiServices::SetCurrent(nullptr); }

    struct Question {
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::Icon icon;
    };

    QMessageBox::StandardButton Ask(QWidget*, const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon) override
    {
        questions.push_back({text, buttons, defaultButton, icon});
        // The question is already stored and the answer not yet chosen, so the callback can
        // inspect questions.back() or still push the answer to this very question.
        if (onAsk)
            onAsk(text);
        // With answers = {Cancel}, the first question gets Cancel and the second its own default
        // button.
        if (answers.empty())
            return defaultButton;
        const auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void Notify(QWidget*, const QString& text, QMessageBox::Icon icon) override { notices.push_back({text, icon}); }
    bool OpenUrl(const QUrl& url) override
    {
        openedUrls.push_back(url);
        return true;
    }
    bool StartDetached(const QString& program, const QStringList& arguments) override
    {
        // Recorded even when startSucceeds is false, so a failed start can be checked too.
        started.push_back({program, arguments});
        return startSucceeds;
    }
    QString SaveFile(QWidget*, const QString&, const QString& proposedPath, const QString&) override
    {
        proposedSaves.push_back(proposedPath);
        return saveAnswer;
    }

    std::vector<Question> questions;
    std::vector<std::pair<QString, QMessageBox::Icon>> notices;
    std::deque<QMessageBox::StandardButton> answers;
    std::function<void(const QString&)> onAsk;
    std::vector<QUrl> openedUrls;
    std::vector<std::pair<QString, QStringList>> started;
    bool startSucceeds = true;
    std::vector<QString> proposedSaves;
    QString saveAnswer; // empty: the save dialog is cancelled
};

// A device frame that records what the main window asks of it.
class FakeDeviceFrame : public PlaceholderDeviceFrame {
public:
    explicit FakeDeviceFrame(QWidget* parent)
        : PlaceholderDeviceFrame(parent)
    {
        scrollArea = new QScrollArea(this);
        // Created without a parent because setWidget takes ownership. At 5000 pixels high in an
        // area of 300, it leaves a long way to scroll.
        auto* content = new QWidget;
        content->resize(400, 5000);
        scrollArea->setWidget(content);
        scrollArea->setGeometry(0, 0, 300, 300);
    }
    bool HasUnsavedChanges() override { return unsaved; }
    QList<QStringList> SaveAll() override
    {
        ++saves;
        unsaved = false;
        // An empty list reports that no page failed to save.
        return {};
    }
    void GotoTest(int type) override { gotoTests.push_back(type); }
    void SyncMissingImageState(int type) override { syncs.push_back(type); }
    void StartTutorialTimer() override { ++tutorialTimers; }
    void PasteFromClipboard() override { ++pastes; }

    bool unsaved = false;
    int saves = 0;
    int tutorialTimers = 0;
    int pastes = 0;
    std::vector<int> gotoTests;
    std::vector<int> syncs;
    QScrollArea* scrollArea = nullptr;
};

class FakeConfirmFrame : public QWidget, public IUploadConfirmFrame {
public:
    explicit FakeConfirmFrame(QWidget* parent)
        : QWidget(parent)
    {
        resize(400, 200);
    }
    QWidget* Widget() override { return this; }
    void SetDeviceNumber(int number) override { deviceNumber = number; }
    int DeviceNumber() const override { return deviceNumber; }
    int deviceNumber = 0;
};

// Holds both directions: the test sets unfinishedUploads and startDownloads to steer the answers,
// while the fake fills in the other fields.
struct FakeTransferLog {
    std::vector<int> downloadsStarted;
    std::vector<int> uploadsStarted;
    int unfinishedUploads = 0;
    int terminated = 0;
    bool startDownloads = false;
};

class FakeTransfers : public ITransferControl {
public:
    explicit FakeTransfers(FakeTransferLog* log)
        : m_log(log)
    {
    }
    bool StartDeviceDownload(TBRQZyklusDeviceEntryClass*, int number) override
    {
        // Noted before the answer, so a refused download appears in the list as well.
        m_log->downloadsStarted.push_back(number);
        return m_log->startDownloads;
    }
    void StartDeviceUpload(int number) override { m_log->uploadsStarted.push_back(number); }
    bool HandleProgressMessage(unsigned, quint64, qint64) override { return true; }
    int UnfinishedUploadCount() const override { return m_log->unfinishedUploads; }
    // Only counts the call; unfinishedUploads keeps the value the test gave it.
    void TerminateAll() override { ++m_log->terminated; }

private:
    FakeTransferLog* m_log;
};

// The main window's parts with recording stand-ins; the log outlives the window.
struct FakePartsLog {
    // In order of creation. The widgets belong to their Qt parent, and an entry is not cleared
    // when its frame is deleted.
    std::vector<FakeDeviceFrame*> frames;
    std::vector<FakeConfirmFrame*> confirmFrames;
    FakeTransferLog transfers;
    int welcomeAtStart = 0;
    std::vector<bool> tableTutorials;
};

class FakeParts : public TShellParts {
public:
    explicit FakeParts(FakePartsLog* log)
        : m_log(log)
    {
    }
    IDeviceFrame* CreateDeviceFrame(TfmBRQClientMain* owner) override
    {
        auto* frame = new FakeDeviceFrame(owner);
        m_log->frames.push_back(frame);
        return frame;
    }
    IUploadConfirmFrame* CreateUploadConfirmFrame(TfmBRQClientMain* owner) override
    {
        auto* frame = new FakeConfirmFrame(owner);
        m_log->confirmFrames.push_back(frame);
        return frame;
    }
    std::unique_ptr<ITransferControl> CreateTransferControl(TfmBRQClientMain*) override
    {
        return std::make_unique<FakeTransfers>(&m_log->transfers);
    }
    void ShowWelcomeAtStart(TfmBRQClientMain*) override { ++m_log->welcomeAtStart; }
    void ShowDeviceTableTutorial(TfmBRQClientMain*, bool onlyWhenNotSeen) override
    {
        m_log->tableTutorials.push_back(onlyWhenNotSeen);
    }

private:
    FakePartsLog* m_log;
};

// Tests the condition before the deadline, so one that already holds succeeds even with a timeout
// of 0. Between checks it handles pending events for up to 10 ms, which lets timers and queued
// calls make the condition true.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void SpinEvents(int ms = 30)
{
    // The condition never holds, so this handles events for the whole time; the false result is
    // expected and dropped.
    WaitUntil([]() { return false; }, ms);
}
