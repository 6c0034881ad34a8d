/*
 * Supplies the steps for replacing a file whole: CreateTemporary, WriteAll, SyncAndClose and
 * RenameIntoPlace, called in that order. The descriptor and the temporary path pass through the
 * caller, as no state is kept here. Temporaries for targets in the client data folder go to its
 * staging subfolder if that is on the same device, others next to the target. RemoveLeftovers
 * empties the staging folder of files that were never renamed.
 */
#include "foundation/platform/StagingArea.h"

#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/ShellFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

QString SystemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool IsBelow(const QString& path, const QString& folder)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The added separator keeps "/data2/x" from counting as below "/data". This compares text
    // only, so folder must be cleaned already and links are not resolved.
    return cleaned.startsWith(folder + QLatin1Char('/'));
}

bool SameDevice(const QString& a, const QString& b)
{
    struct stat sa {};
    struct stat sb {};
    // A failed stat counts as a different device, which makes CreateTemporary stay in the target's
    // folder.
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev;
}

} // namespace

namespace StagingArea {

QString ClientDataFolder()
{
    const QString base = CommonAppDataDir();
    if (base.isEmpty())
        return QString();
    const QString path = base + QLatin1Char('/') + QLatin1String(ClientDataFolderName);
    // The folder is not created here; while it is missing, the result is empty and staging is not
    // used.
    return QFileInfo(path).isDir() ? path : QString();
}

// Flushes the directory entry, so that a finished rename also survives a power loss. Failures are
// not reported.
void SyncFolder(const QString& folder)
{
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

QString Folder()
{
    const QString data = ClientDataFolder();
    if (data.isEmpty())
        return QString();
    const QString folder = data + QStringLiteral("/staging");
    return EnsurePrivateDir(folder) ? folder : QString();
}

int CreateTemporary(const QString& target, QString* temporaryPath, QString* error)
{
    if (target.isEmpty()) {
        Fail(error, QStringLiteral("No file name"));
        return -1;
    }
    const QFileInfo info(target);
    const QString targetFolder = info.absolutePath();
    if (!QFileInfo(targetFolder).isDir()) {
        Fail(error, QStringLiteral("The folder %1 does not exist").arg(targetFolder));
        return -1;
    }
    QString folder = targetFolder;
    const QString data = ClientDataFolder();
    if (!data.isEmpty() && IsBelow(target, QDir::cleanPath(data))) {
        const QString staging = Folder();
        // A rename only works within one filesystem.
        if (!staging.isEmpty() && SameDevice(staging, targetFolder))
            folder = staging;
    }
    // For "/d/a.ini" the pattern is "/d/.a.ini.XXXXXX". mkostemp replaces the six X in this
    // buffer, which is why the final name is read back from it below.
    QByteArray pattern = QFile::encodeName(folder + QLatin1String("/.") + info.fileName() + QLatin1String(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        Fail(error, SystemReason(errno));
        return -1;
    }
    if (temporaryPath)
        *temporaryPath = QFile::decodeName(pattern);
    return fd;
}

// Leaves fd open on success and failure alike; closing it remains with the caller.
bool WriteAll(int fd, const char* data, qint64 size, QString* error)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(error, SystemReason(errno));
        }
        // Without progress the loop would never end, so a write of zero bytes is reported as a
        // full disk.
        if (n == 0)
            return Fail(error, SystemReason(ENOSPC));
        done += n;
    }
    return true;
}

// Closes fd on each path, so the caller must not use it again, but leaves the temporary file in
// place on failure. Syncing before the rename keeps a crash from leaving the target's name on
// incomplete data.
bool SyncAndClose(int fd, QString* error)
{
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return Fail(error, SystemReason(code));
    }
    if (::close(fd) != 0)
        return Fail(error, SystemReason(errno));
    return true;
}

bool RenameIntoPlace(const QString& temporary, const QString& target, QString* error)
{
    const QByteArray from = QFile::encodeName(temporary);
    if (::rename(from.constData(), QFile::encodeName(target).constData()) != 0) {
        // Saved before unlink can change errno. The temporary is removed, and the old target stays
        // as it was.
        const int code = errno;
        ::unlink(from.constData());
        return Fail(error, SystemReason(code));
    }
    SyncFolder(QFileInfo(target).absolutePath());
    return true;
}

// Removes whatever files are in the staging folder, including one still being written, so it
// belongs before the first write.
int RemoveLeftovers()
{
    const QString data = ClientDataFolder();
    if (data.isEmpty())
        return 0;
    // Built by hand because Folder would create the folder.
    const QString folder = data + QStringLiteral("/staging");
    const QFileInfo info(folder);
    // A link is refused, as its files would lie in some other folder.
    if (!info.isDir() || info.isSymLink())
        return 0;
    int removed = 0;
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

} // namespace StagingArea
