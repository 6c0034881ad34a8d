/*
 * Writes a file by filling a temporary and renaming it over the target, with the permissions fixed
 * before the first byte. Each step ends the sequence when it fails, so the target is not touched
 * before the rename. A second function creates a folder and narrows it to its owner.
 */
#include "foundation/platform/AtomicFile.h"

#include "foundation/platform/StagingArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process umask without changing it (umask() would, for every thread).
mode_t CurrentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The field is octal: "0022" is read as 022, so a new file gets 0666 & ~022 =
                // 0644.
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return static_cast<mode_t>(value);
            }
        }
    }
    return 022;
}

// A replaced file keeps its mode; a new one gets what creating it would give.
mode_t ModeFor(const QString& path, bool privateFile)
{
    if (privateFile)
        return S_IRUSR | S_IWUSR;
    struct stat st {};
    // Follows a link, so the mode is that of the file it points to; the mask drops the file type
    // bits.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return st.st_mode & 07777;
    return 0666 & ~CurrentUmask();
}

} // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error, bool privateFile)
{
    QString temporary;
    const int fd = StagingArea::CreateTemporary(path, &temporary, error);
    if (fd < 0)
        return false;
    auto fail = [&]() {
        ::unlink(QFile::encodeName(temporary).constData());
        return false;
    };
    if (::fchmod(fd, ModeFor(path, privateFile)) != 0) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("Cannot set the permissions of %1").arg(path);
        return fail();
    }
    if (!StagingArea::WriteAll(fd, data.constData(), data.size(), error)) {
        ::close(fd);
        return fail();
    }
    if (!StagingArea::SyncAndClose(fd, error))
        return fail();
    return StagingArea::RenameIntoPlace(temporary, path, error);
}

bool EnsurePrivateDir(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString cleaned = QDir::cleanPath(path);
    if (!QDir().mkpath(cleaned))
        return false;
    QFileInfo info(cleaned);
    if (!info.isDir())
        return false;
    // mkpath leaves the mode of an existing folder alone, so it is set here in either case;
    // parents keep theirs.
    return ::chmod(QFile::encodeName(cleaned).constData(), S_IRWXU) == 0;
}
