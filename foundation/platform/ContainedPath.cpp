/*
 * Creates and opens folders and files below a root, going down from an open descriptor so that no
 * link below the root is followed. Paths are first compared as text and split into components; the
 * system calls then work on those names relative to a folder already open. MakePathInside and
 * CreateEmptyFileInside share one descent, while OpenFolderBeneath starts from a descriptor of the
 * caller and prefers a single openat2 call to the walk. Two atomic flags decide whether that call
 * is tried.
 */
#include "foundation/platform/ContainedPath.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Kept apart from g_noOpenat2, so that clearing it does not forget what the kernel answered.
std::atomic<bool> g_walkOnly { false };
// Once the kernel said it has no openat2, the walk is taken without asking again.
std::atomic<bool> g_noOpenat2 { false };

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

QString ErrnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The components of path below root; false when path is not strictly below it.
bool RelativeParts(const QString& path, const QString& root, QStringList* parts)
{
    if (root.isEmpty() || path.isEmpty() || !QDir::isAbsolutePath(root) || !QDir::isAbsolutePath(path))
        return false;
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    // The closing slash keeps siblings out: root /a/b gives the prefix /a/b/, which /a/bc does not
    // start with. A root of / already ends in one.
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    if (!cleanPath.startsWith(prefix) || cleanPath.size() == prefix.size())
        return false;
    *parts = cleanPath.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : *parts)
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return !parts->isEmpty();
}

// Opens root and walks down parts without following links; -1 with *code on failure.
int OpenChain(const QString& root, const QStringList& parts, bool create, int* code, QString* where)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *code = errno;
        *where = root;
        return -1;
    }
    for (const QString& part : parts) {
        const QByteArray name = QFile::encodeName(part);
        // EEXIST is no failure here: whether the entry found is a real folder is settled by the
        // openat below.
        if (create && ::mkdirat(fd, name.constData(), 0700) != 0 && errno != EEXIST) {
            *code = errno;
            *where = part;
            ::close(fd);
            return -1;
        }
        // The parent is closed whether or not this succeeds, so one descriptor is held between
        // rounds. errno is copied first, because close may overwrite it.
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        *code = errno;
        ::close(fd);
        if (next < 0) {
            *where = part;
            return -1;
        }
        fd = next;
    }
    return fd;
}

QString ChainError(int code, const QString& where)
{
    // Either code can stand for a link, since the folders are opened with both O_NOFOLLOW and
    // O_DIRECTORY.
    if (code == ELOOP || code == ENOTDIR)
        return QStringLiteral("\"%1\" is a symbolic link or no folder; nothing is created through it.").arg(where);
    return QStringLiteral("\"%1\": %2").arg(where, ErrnoText(code));
}

} // namespace

bool MakePathInside(const QString& folder, const QString& root, QString* error)
{
    QStringList parts;
    if (!RelativeParts(folder, root, &parts))
        return Fail(error, QStringLiteral("%1 is not below %2.").arg(folder, root));
    int code = 0;
    QString where;
    const int fd = OpenChain(root, parts, true, &code, &where);
    if (fd < 0)
        return Fail(error, ChainError(code, where));
    ::close(fd);
    return true;
}

bool CreateEmptyFileInside(const QString& path, const QString& root, QString* error)
{
    QStringList parts;
    if (!RelativeParts(path, root, &parts))
        return Fail(error, QStringLiteral("%1 is not below %2.").arg(path, root));
    // The last component is the file's own name. What stays in parts is its folder, and an empty
    // list means the file lies directly in root.
    const QByteArray name = QFile::encodeName(parts.takeLast());
    int code = 0;
    QString where;
    const int dirFd = OpenChain(root, parts, false, &code, &where);
    if (dirFd < 0)
        return Fail(error, ChainError(code, where));
    // O_EXCL makes an existing name fail with EEXIST, even a dangling link, so nothing already
    // there is opened or emptied.
    const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    code = errno;
    ::close(dirFd);
    if (fd < 0)
        return Fail(error, QStringLiteral("%1: %2").arg(path, ErrnoText(code)));
    ::close(fd);
    return true;
}

bool PathPartsBelow(const QString& path, const QString& root, QStringList* parts)
{
    // A NUL would end the name early in a system call, which would then act on another path than
    // the one compared here.
    if (root.isEmpty() || path.isEmpty() || !QDir::isAbsolutePath(root) || !QDir::isAbsolutePath(path)
        || path.contains(QChar(0)))
        return false;
    // ".." is refused as written: cleaning would fold it away.
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return RelativeParts(path, root, parts);
}

int OpenFolderBeneath(int rootFd, const QStringList& parts)
{
    for (const QString& part : parts) {
        // Checked ahead of both routes, so that they refuse the same names. errno is set by hand
        // because no system call has run yet.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
            || part.contains(QLatin1Char('/'))) {
            errno = EXDEV;
            return -1;
        }
    }
    // Gives a descriptor of its own, which the caller can close without losing rootFd.
    if (parts.isEmpty())
        return ::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!g_walkOnly.load() && !g_noOpenat2.load()) {
        // The braces also zero the mode, which openat2 refuses when it is set without a creating
        // flag.
        open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const QByteArray relative = QFile::encodeName(parts.join(QLatin1Char('/')));
        const long fd = ::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof how);
        if (fd >= 0)
            return int(fd);
        // Without openat2 (old kernel, a filter that forbids it) the walk does the same.
        if (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL)
            return -1;
        g_noOpenat2.store(true);
    }
    // The loop closes each descriptor it leaves, and rootFd belongs to the caller, so the walk
    // starts from a second one.
    int fd = ::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString& part : parts) {
        if (fd < 0)
            return -1;
        const int next
            = ::openat(fd, QFile::encodeName(part).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int code = errno;
        ::close(fd);
        // Restored after close, as callers read errno to learn why they got -1. A failed open
        // leaves fd at -1, which ends the walk in the next round or at the return.
        errno = code;
        fd = next;
    }
    return fd;
}

void SetWalkBeneathForTesting(bool walk)
{
    g_walkOnly.store(walk);
}
