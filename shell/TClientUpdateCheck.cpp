/*
 * Compares the server's client build number with the running one, downloads a newer archive into
 * the data folder and starts the updater that lies beside the program. Run does this in one pass
 * on the window's thread and waits in CallRestAndWait, while the server calls themselves run on a
 * worker. Download progress comes back as queued events that move the gauge in m_frame.
 * ReplaceUpdater needs no object and swaps in a new updater by renaming it.
 */
#include "shell/TClientUpdateCheck.h"

#include "shell/TfrmBRQOnlineUpdateDownload.h"

#include "foundation/core/TNewTools.h"
#include "foundation/core/TVexoLogFile.h"
#include "foundation/core/TextHelpers.h"
#include "foundation/platform/ProgramLocation.h"
#include "foundation/ui/UiServices.h"
#include "server/rest/RestWorkerCall.h"
#include "server/rest/TBRQRestConnectionClass.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <sys/stat.h>

#include <cstdio>

TClientUpdateCheck::TClientUpdateCheck(TBRQRestConnectionClass* connection, QWidget* owner, int buildNumber)
    : m_connection(connection)
    , m_owner(owner)
    , m_buildNumber(buildNumber)
{
}

TClientUpdateCheck::~TClientUpdateCheck()
{
    // The QPointer is null once the frame has been destroyed elsewhere, and deleting null does
    // nothing.
    delete m_frame.data();
}

// Must be called before Run to have an effect. Either function may be empty, since Run tests each
// before calling it.
void TClientUpdateCheck::SetFrameCallbacks(std::function<void(QWidget*)> frameShown, std::function<void()> frameClosed)
{
    m_frameShown = std::move(frameShown);
    m_frameClosed = std::move(frameClosed);
}

// Nothing happens when the folder or the new file could have been written by
// other users: the updater is started from here later.
void TClientUpdateCheck::ReplaceUpdater()
{
    const QString program = CurrentExecutablePath();
    if (program.isEmpty())
        return;
    const QString fresh = JoinToFolderOf(program, QStringLiteral("BootLoader.new"));
    const QFileInfo freshInfo(fresh);
    if (!freshInfo.exists() || freshInfo.isSymLink() || !freshInfo.isFile())
        return;
    // stat follows a linked folder to the real one, while lstat looks at the file entry itself.
    const QString folder = freshInfo.absolutePath();
    struct stat folderStat {};
    struct stat fileStat {};
    if (::stat(QFile::encodeName(folder).constData(), &folderStat) != 0
        || ::lstat(QFile::encodeName(fresh).constData(), &fileStat) != 0)
        return;
    // A folder with mode 0775 has the group write bit and ends the call here; 0755 passes.
    if ((folderStat.st_mode & (S_IWGRP | S_IWOTH)) || (fileStat.st_mode & (S_IWGRP | S_IWOTH)))
        return;
    // Both names lie in the same folder and so on one file system, which rename() requires.
    const QString target = JoinToFolderOf(program, QStringLiteral("BootLoader.exe"));
    // rename() replaces the old updater atomically; a failure leaves both files.
    std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData());
}

bool TClientUpdateCheck::Run()
{
    if (!m_connection)
        return false;
    const QString program = CurrentExecutablePath();
    if (program.isEmpty())
        return false;
    const QString updater = JoinToFolderOf(program, QStringLiteral("BootLoader.exe"));
    // Without an updater an archive would be of no use, so this is checked before the server is
    // asked.
    if (!QFileInfo(updater).isFile())
        return false;
    const QString dataDir = TNewTools().GetClientDataDir(false);
    if (dataDir.isEmpty())
        return false;
    const QString updateDir = QDir(dataDir).filePath(QStringLiteral("update"));
    if (!QDir().mkpath(updateDir))
        return false;
    const QString archive = QDir(updateDir).filePath(QStringLiteral("clientupdate.zip"));
    // A leftover from an earlier run must not pass for the new download in the file test further
    // down.
    if (QFileInfo::exists(archive))
        QFile::remove(archive);

    // Both server calls run on a worker; the window keeps painting meanwhile.
    const int version = CallRestAndWait(*m_connection, [](TBRQRestConnectionClass& connection) {
        // Stays 0 if the call sets nothing, which the test below treats as no update.
        int online = 0;
        connection.GetOnlineBRQClientVersion(online);
        return online;
    });
    // With build 120 running, an answer of 120 or 119 ends here and 121 goes on.
    if (version < 1 || version <= m_buildNumber)
        return false;

    m_frame = new TfrmBRQOnlineUpdateDownload(m_owner);
    if (m_frameShown)
        m_frameShown(m_frame);

    // The progress reaches the gauge through this object's event queue: this
    // object outlives the download, which is awaited here.
    const int result = CallRestAndWait(*m_connection, [this, version, archive](TBRQRestConnectionClass& connection) {
        return connection.GetOnlineBRQClientZIPBin(
            version, archive,
            [this, last = QElapsedTimer()](TBRQRestConnectionClass*, qint64 length, qint64 read, bool&) mutable {
                // The gauge takes a step every 250 ms at most: fewer events are plenty.
                if (last.isValid() && last.elapsed() < 50 && read < length)
                    return;
                last.start();
                // Widgets may only be touched on their own thread, so the numbers are copied into
                // an event for it.
                QMetaObject::invokeMethod(
                    this,
                    [this, length, read]() {
                        // An event can arrive after the frame is gone; the QPointer is then null.
                        if (m_frame)
                            m_frame->OnDownloadProgress(length, read);
                    },
                    Qt::QueuedConnection);
            });
    });

    // Only a complete archive (2xx over a verified connection) goes to the updater.
    bool started = false;
    if (result == 1 && QFileInfo(archive).isFile()) {
        started = UiServices::Current().StartDetached(updater, {});
        // The archive stays in place after a failed start; the next Run removes it before
        // downloading again.
        if (!started)
            Log(QStringLiteral("The updater could not be started: ") + updater);
    } else {
        if (QFileInfo::exists(archive))
            QFile::remove(archive);
        Log(QStringLiteral("The client update ") + QString::number(version)
            + QStringLiteral(" was not downloaded completely; the session goes on without it."));
    }

    // Deleting the frame clears m_frame, so the callback below already sees Frame() as null.
    delete m_frame.data();
    if (m_frameClosed)
        m_frameClosed();
    return started;
}

void TClientUpdateCheck::Log(const QString& message)
{
    // Uses m_connection untested: Run has returned before any call to this when it is null.
    qWarning("Tervan: %s", qUtf8Printable(message));
    if (TVexoLogFile* log = m_connection->Log())
        log->WriteLogEntry(QStringLiteral("TfmBRQClientMain::CheckOnlineUpdate"), message, 3);
}
