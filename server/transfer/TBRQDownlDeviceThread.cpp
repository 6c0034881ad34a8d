/*
 * Fetches one device archive on a worker thread and puts its content into the target folder.
 * Execute downloads to a uniquely named file in "work", ExtractVault unpacks it into a staging
 * folder beside it, MoveTreeInto merges that into the target, and "dl.dat" is written last. Each
 * step that fails sets its own value in m_result and ends the run, while success leaves m_result
 * as it was. A stop request is a flag checked in the progress callbacks and between download and
 * unpacking.
 */
#include "server/transfer/TBRQDownlDeviceThread.h"

#include "foundation/core/TNewTools.h"
#include "foundation/core/TVexoLogFile.h"
#include "foundation/core/TextHelpers.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/GuardedDelete.h"
#include "foundation/platform/StagingArea.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "server/archive/SevenZipArchive.h"
#include "server/archive/SevenZipLibrary.h"
#include "server/rest/TBRQRestConnectionClass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

QString Sender(const char* method)
{
    return QStringLiteral("TBRQDownlDeviceThread::") + QLatin1String(method);
}

// Turns the raw bytes of a path into a QString for Qt calls and messages, the reverse of the
// encodeName calls in ExtractVault.
QString PathText(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// Copies a file into place for the rare target on another file system: under
// a temporary name in the target's folder, then renamed over the target.
bool CopyIntoPlace(const fs::path& from, const fs::path& to, QString* error)
{
    const QString target = PathText(to);
    QFile source(PathText(from));
    if (!source.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("\"%1\" kann nicht kopiert werden.").arg(target);
        return false;
    }
    // The temporary is made in the staging area, never in the device folder.
    QString temporary;
    const int fd = StagingArea::CreateTemporary(target, &temporary);
    if (fd < 0) {
        *error = QStringLiteral("\"%1\" kann nicht kopiert werden.").arg(target);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        // A read gives at most 65536 bytes, 0 at the end and a negative value on an error. A file
        // of 150000 bytes typically comes as 65536, 65536, 18928 and then 0.
        const qint64 read = source.read(buffer, sizeof buffer);
        if (read < 0 || (read > 0 && !StagingArea::WriteAll(fd, buffer, read))) {
            ::close(fd);
            QFile::remove(temporary);
            *error = QStringLiteral("\"%1\" kann nicht kopiert werden.").arg(target);
            return false;
        }
        if (read == 0)
            break;
    }
    // The data has to be on disk before the rename makes it visible under its final name.
    // Otherwise a crash could leave the target with incomplete content.
    if (!StagingArea::SyncAndClose(fd)) {
        QFile::remove(temporary);
        *error = QStringLiteral("\"%1\" kann nicht geschrieben werden.").arg(target);
        return false;
    }
    if (!StagingArea::RenameIntoPlace(temporary, target)) {
        *error = QStringLiteral("\"%1\" kann nicht geschrieben werden.").arg(target);
        return false;
    }
    // The source goes only once the target is in place, which completes the move. The result can
    // be ignored because ExtractVault deletes the staging folder afterwards.
    source.remove();
    return true;
}

// Moves everything below `from` into the existing folder `to`: files replace
// files of the same name, folders are merged, and nothing else in `to` is
// touched. A link or file where a folder belongs, or a folder where a file
// belongs, stops the move: nothing is ever written through a link.
bool MoveTreeInto(const fs::path& from, const fs::path& to, QString* error)
{
    std::error_code code;
    // Entries come in no fixed order. A failure ends the move at once, and what was moved before
    // it stays in `to`, as nothing is rolled back.
    fs::directory_iterator it(from, code);
    if (code) {
        *error = QStringLiteral("\"%1\" kann nicht gelesen werden.").arg(PathText(from));
        return false;
    }
    // Stepping to the next entry has no error code and may throw. run() catches that and reports
    // UnpackFailed.
    for (const fs::directory_entry& entry : it) {
        const fs::path source = entry.path();
        const fs::path target = to / source.filename();
        struct stat sourceInfo {};
        // lstat describes a link itself, where stat would follow it. A link among the unpacked
        // files thus ends in the last branch as no ordinary file, and a link in the target does
        // not pass for a folder.
        if (::lstat(source.c_str(), &sourceInfo) != 0) {
            *error = QStringLiteral("\"%1\" kann nicht gelesen werden.").arg(PathText(source));
            return false;
        }
        struct stat targetInfo {};
        const bool targetExists = ::lstat(target.c_str(), &targetInfo) == 0;
        if (S_ISDIR(sourceInfo.st_mode)) {
            if (!targetExists) {
                // When the target has no such folder, a single rename moves the whole subtree and
                // no descent is needed.
                if (::rename(source.c_str(), target.c_str()) == 0)
                    continue;
                // EXDEV means the two paths lie on different file systems. Only then is an empty
                // folder made and filled entry by entry; with another error mkdir is not even
                // tried.
                if (errno != EXDEV || ::mkdir(target.c_str(), 0700) != 0) {
                    *error = QStringLiteral("\"%1\" kann nicht angelegt werden.").arg(PathText(target));
                    return false;
                }
            } else if (!S_ISDIR(targetInfo.st_mode)) {
                *error = QStringLiteral("\"%1\" ist kein Ordner.").arg(PathText(target));
                return false;
            }
            // Reached for a folder that was already there or has just been made. The emptied
            // source folder stays behind and goes with the staging folder.
            if (!MoveTreeInto(source, target, error))
                return false;
        } else if (S_ISREG(sourceInfo.st_mode)) {
            // Refused before the rename, so that the message can name the real cause instead of a
            // system error.
            if (targetExists && S_ISDIR(targetInfo.st_mode)) {
                *error = QStringLiteral("\"%1\" ist ein Ordner.").arg(PathText(target));
                return false;
            }
            // rename() replaces a file or a link as such, never what a link points to.
            if (::rename(source.c_str(), target.c_str()) != 0) {
                // Another file system is the one failure that copying can get round. Any other
                // error, such as missing rights, ends the move with the system's own text.
                if (errno != EXDEV) {
                    *error = QStringLiteral("\"%1\" kann nicht abgelegt werden (%2).")
                                 .arg(PathText(target), QString::fromLocal8Bit(std::strerror(errno)));
                    return false;
                }
                // The copy does not get the direct rename, so a link at the target is removed
                // first and the file takes its place.
                if (targetExists && S_ISLNK(targetInfo.st_mode))
                    ::unlink(target.c_str());
                if (!CopyIntoPlace(source, target, error))
                    return false;
            }
        } else {
            *error = QStringLiteral("\"%1\" ist keine gewöhnliche Datei.").arg(PathText(source));
            return false;
        }
    }
    return true;
}

} // namespace

TBRQDownlDeviceThread::TBRQDownlDeviceThread(QObject* parent)
    : QThread(parent)
    , m_entry(std::make_unique<TBRQZyklusDeviceEntryClass>())
    , m_poster(NextThreadKey())
    , m_log(QStringLiteral("TBRQDownlDeviceThread"))
{
}

TBRQDownlDeviceThread::~TBRQDownlDeviceThread()
{
    // run() uses members of this object, so they must outlive it. The flag shortens the wait,
    // because a running transfer or unpacking sees it at its next progress call.
    Terminate();
    wait();
}

void TBRQDownlDeviceThread::SetDownloadData(QObject* window, const QString& targetFolder, int deviceNumber,
                                            const TBRQZyklusDeviceEntryClass* entry, const QString& praxisId)
{
    m_poster.SetTarget(window);
    m_targetFolder = targetFolder;
    m_deviceNumber = deviceNumber;
    m_praxisId = praxisId;
    if (entry)
        m_entry->Assign(entry);
    // The defect list of the copied entry is not carried into the download. m_mangel is cleared as
    // well because DownloadVault passes its id to the server call, and an earlier id must not slip
    // in there.
    m_entry->mangelliste.clear();
    m_mangel.Clear();
}

void TBRQDownlDeviceThread::Terminate()
{
    m_terminate.store(true);
}

bool TBRQDownlDeviceThread::TerminateRequested() const
{
    return m_terminate.load();
}

void TBRQDownlDeviceThread::run()
{
    try {
        Execute();
    } catch (const std::exception& e) {
        // An exception can skip the reset in DownloadVault. Without this the connection would live
        // on until the thread object is destroyed.
        m_connection.reset();
        // Restored is the value left when nothing failed, so an exception would otherwise look
        // like a success. A failure value that is already set is kept.
        if (m_result == Restored)
            m_result = UnpackFailed;
        m_log.Write(Sender("Execute"), QString::fromLocal8Bit(e.what()), LogLevel::Exception);
    } catch (...) {
        m_connection.reset();
        if (m_result == Restored)
            m_result = UnpackFailed;
        m_log.Write(Sender("Execute"), QStringLiteral("Unknown exception"), LogLevel::Exception);
    }
}

void TBRQDownlDeviceThread::Execute()
{
    // Without a data folder there is no place for "work": never fall back to the root.
    const QString dataDir = TNewTools().GetClientDataDir(false);
    const QString workFolder = dataDir.isEmpty() ? QString() : dataDir + QStringLiteral("/work");
    if (workFolder.isEmpty() || !QDir().mkpath(workFolder)) {
        m_result = WorkFolderFailed;
        return;
    }
    // A fresh name for each download keeps threads that share the "work" folder from writing to
    // the same archive. The staging folder takes its name from it too.
    const QString archivePath = workFolder + QLatin1Char('/') + NewGuidText() + QStringLiteral(".vault");

    if (!DownloadVault(archivePath)) {
        m_result = DownloadFailed;
        return;
    }
    // Catches a request that arrives just after DownloadVault made its own check. One that came
    // during the transfer has already ended as DownloadFailed.
    if (TerminateRequested()) {
        m_result = CancelledAfterDownload;
        return;
    }
    if (!ExtractVault(archivePath, workFolder)) {
        m_result = UnpackFailed;
        return;
    }

    QString markerError;
    // The empty marker file comes last, so it is written only after the files are in place. If it
    // fails, the moved files stay and only the result changes.
    if (!WriteFileAtomically(QDir(m_targetFolder).filePath(QStringLiteral("dl.dat")), QByteArray(), &markerError)) {
        m_log.Error(Sender("Execute"), QStringLiteral("dl.dat not written: ") + markerError);
        m_result = MarkerNotWritten;
    }
}

// Returns true only for a complete archive without a stop request. The connection is a member for
// the length of this call and is released on each normal way out.
bool TBRQDownlDeviceThread::DownloadVault(const QString& archivePath)
{
    m_poster.ResetThrottle();
    m_connection = std::make_unique<TBRQRestConnectionClass>();
    if (!m_connection->IsTokenValid()) {
        m_errorText = m_connection->LastErrorText();
        m_log.Error(Sender("DownloadVault"), QStringLiteral("Token check failed: ") + m_errorText);
        m_connection.reset();
        return false;
    }
    const TReceiveDataEvent onReceive = [this](TBRQRestConnectionClass*, qint64 contentLength, qint64 readCount,
                                               bool& abort) {
        if (TerminateRequested()) {
            // Ends the transfer from inside the callback, and no progress is posted for this call.
            abort = true;
            return;
        }
        // Before the reply's header nothing is known yet; a total of "unknown"
        // posted then would stand for the whole download.
        if (contentLength <= 0 && readCount <= 0)
            return;
        // Reached when either value is above zero: (0, 0) is held back, while (0, 4096) is posted
        // although the total is still unknown.
        m_poster.PostTransfer(contentLength, readCount);
    };
    const int downloaded =
        m_connection->DownloadDeviceZIP(m_praxisId, m_entry.get(), onReceive, archivePath, m_mangel.Mangel.id);
    // The text has to be copied before the reset below, which destroys the connection it is read
    // from.
    if (downloaded != 1)
        m_errorText = m_connection->LastErrorText();
    m_connection.reset();
    // A request to stop turns even a finished download into a failure, so Execute does not go on
    // to unpack it.
    return downloaded == 1 && !TerminateRequested();
}

// Posts the value first and looks at the flag afterwards, so the last step before a stop is still
// shown. Returning false asks the unpacker to stop.
bool TBRQDownlDeviceThread::OnArchiveProgress(bool isTotal, quint64 value)
{
    if (isTotal)
        m_poster.PostCryptTotal(static_cast<qint64>(value));
    else
        m_poster.PostCryptPosition(static_cast<qint64>(value));
    return !TerminateRequested();
}

bool TBRQDownlDeviceThread::ExtractVault(const QString& archivePath, const QString& workFolder)
{
    const QString libraryPath = m_libraryPath.isEmpty() ? SevenZipLibrary::DefaultPath() : m_libraryPath;
    QString error;
    if (!SevenZipLibrary::Load(libraryPath, &error)) {
        m_log.Error(Sender("ExtractVault"), error);
        return false;
    }

    // From here the branches set ok instead of returning, so that they all reach the removal of
    // the archive at the end.
    bool ok = false;
    // Qt takes an empty folder name as the current directory, so it is refused here. The false
    // result also keeps Execute from writing "dl.dat" there.
    if (m_targetFolder.isEmpty()) {
        m_log.Error(Sender("ExtractVault"), QStringLiteral("No target folder."));
    } else {
        // Unpacked beside the archive first; the device folder only ever sees a whole archive.
        const QString staging = workFolder + QLatin1Char('/') + QFileInfo(archivePath).completeBaseName()
            + QStringLiteral(".unpack");
        // The download used the same poster, so the throttle starts again for the unpacking.
        m_poster.ResetThrottle();
        const SevenZipResult result = SevenZipArchive(libraryPath).ExtractArchive(
            archivePath, staging, m_praxisId,
            [this](bool isTotal, quint64 value) { return OnArchiveProgress(isTotal, value); });
        // The target folder is made only after the archive unpacked well, so a damaged one does
        // not leave a new empty device folder. It must exist before MoveTreeInto, which expects
        // that of `to`.
        if (!result.ok) {
            m_log.Error(Sender("ExtractVault"), result.errorText);
        } else if (!QDir().mkpath(m_targetFolder)) {
            m_log.Error(Sender("ExtractVault"), QStringLiteral("Target folder not created: ") + m_targetFolder);
        } else {
            ok = MoveTreeInto(QFile::encodeName(staging).toStdString(), QFile::encodeName(m_targetFolder).toStdString(),
                              &error);
            if (!ok) {
                m_errorText = error;
                m_log.Error(Sender("ExtractVault"), error);
            }
        }
        // After a merge the emptied subfolders are still here, and after a failure the files not
        // yet moved. A folder that cannot be deleted is logged but does not change the result.
        if (QFileInfo::exists(staging)) {
            QString deleteError;
            if (!DeleteFolderGuarded(staging, workFolder, &deleteError))
                m_log.Error(Sender("ExtractVault"), QStringLiteral("Staging folder left: ") + deleteError);
        }
    }
    // The archive goes whether or not the unpacking worked, as another attempt downloads it again
    // under a new name.
    QFile::remove(archivePath);
    return ok;
}
