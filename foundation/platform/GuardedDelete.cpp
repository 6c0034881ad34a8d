/*
 * Deletes a folder tree below an allowed root: checks on the path come first, removal through
 * descriptors after. DeleteFolderGuardedCode refuses unsuitable paths, resolves the links in the
 * root and in the target's parent, compares the two, and hands the last name to DeleteEntryAt.
 * That unlinks a file or link directly and has EmptyFolder clear a folder before removing it. Once
 * the parent is open, entries are looked up relative to descriptors without following links.
 * Results travel as errno codes, with 0 for success.
 */
#include "foundation/platform/GuardedDelete.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail(QString* error, int code, const QString& message)
{
    if (error)
        *error = message;
    return code;
}

QString ErrnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Removes every entry of the open folder dirFd, depth first, without following links.
// Returns 0 or the errno of the first failure; keeps going to remove what it can.
int EmptyFolder(int dirFd, int depth)
{
    if (depth > 512)
        return ELOOP;
    // On success the stream owns dirFd and closedir closes it; only after a failure must it be
    // closed by hand.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        const int code = errno;
        ::close(dirFd);
        return code;
    }
    int firstError = 0;
    while (true) {
        // readdir returns null both at the end and on an error. Only errno, cleared before the
        // call, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0 && firstError == 0)
                firstError = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        // A link is reported as a link, so one that points to a folder goes to the plain unlink
        // below and its target is not entered.
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (firstError == 0)
                firstError = errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // If the folder is swapped for a link after the fstatat, O_NOFOLLOW makes this open
            // fail instead of leading out of the tree.
            const int childFd = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0) {
                if (firstError == 0)
                    firstError = errno;
                continue;
            }
            const int childError = EmptyFolder(childFd, depth + 1);
            if (childError != 0 && firstError == 0)
                firstError = childError;
            // Tried even when something inside failed. If a file within gave EACCES, this call
            // fails with ENOTEMPTY, but the first code is kept because it names the cause.
            if (::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0 && firstError == 0)
                firstError = errno;
        } else if (::unlinkat(::dirfd(dir), name, 0) != 0 && firstError == 0) {
            firstError = errno;
        }
    }
    ::closedir(dir);
    return firstError;
}

bool HasWildcard(const QString& path)
{
    for (const QChar c : path) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?'))
            return true;
    }
    return false;
}

} // namespace

int DeleteFolderGuardedCode(const QString& path, const QString& allowedRoot, QString* error)
{
    if (path.isEmpty())
        return Fail(error, EPERM, QStringLiteral("Refusing to delete: empty path"));
    if (!QDir::isAbsolutePath(path))
        return Fail(error, EPERM, QStringLiteral("Refusing to delete a relative path: %1").arg(path));
    if (HasWildcard(path) || path.contains(QChar(0)))
        return Fail(error, EPERM, QStringLiteral("Refusing to delete a path with wildcards: %1").arg(path));
    // Cleaning comes before the comparisons, so /a/.. turns into / and is caught by the next
    // check.
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned == QStringLiteral("/"))
        return Fail(error, EPERM, QStringLiteral("Refusing to delete the root folder"));
    if (allowedRoot.isEmpty() || !QDir::isAbsolutePath(allowedRoot))
        return Fail(error, EPERM, QStringLiteral("Refusing to delete %1: no allowed root").arg(path));

    // Resolve links above the target (not the target itself) so that a linked parent
    // cannot lead the deletion out of the allowed root.
    const QString root = QFileInfo(QDir::cleanPath(allowedRoot)).canonicalFilePath();
    // The resolved root is empty when it does not exist. A root of / is refused because it would
    // allow nearly every path.
    if (root.isEmpty() || root == QStringLiteral("/"))
        return Fail(error, EPERM, QStringLiteral("Refusing to delete %1: unusable allowed root").arg(path));
    const QFileInfo target(cleaned);
    const QString parent = QFileInfo(target.path()).canonicalFilePath();
    const QString name = target.fileName();
    if (parent.isEmpty()) {
        // A missing parent means the folder is missing too, so the caller gets ENOENT and can tell
        // this from a refusal.
        if (!QFileInfo::exists(target.path()))
            return Fail(error, ENOENT, QStringLiteral("Folder does not exist: %1").arg(path));
        return Fail(error, EPERM, QStringLiteral("Refusing to delete %1: parent cannot be resolved").arg(path));
    }
    // The last name is put back unresolved. With root /srv/a and a link /srv/a/l to /etc, the path
    // /srv/a/l/x becomes /etc/x and is refused below.
    const QString resolved = parent == QStringLiteral("/") ? QStringLiteral("/") + name : parent + QLatin1Char('/') + name;
    // The added slash demands a place strictly below: root /srv/a refuses both /srv/a itself and
    // /srv/ab.
    if (!resolved.startsWith(root + QLatin1Char('/')))
        return Fail(error, EPERM, QStringLiteral("Refusing to delete %1: outside %2").arg(path, allowedRoot));

    const QByteArray parentBytes = QFile::encodeName(parent);
    const QByteArray nameBytes = QFile::encodeName(name);
    // Opened once, so that the type check and the deletion work in the same folder even if its
    // path is renamed meanwhile.
    const int parentFd = ::open(parentBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        const int code = errno;
        return Fail(error, code, QStringLiteral("Cannot open %1: %2").arg(parent, ErrnoText(code)));
    }
    struct stat st {};
    if (::fstatat(parentFd, nameBytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        ::close(parentFd);
        return Fail(error, code, code == ENOENT ? QStringLiteral("Folder does not exist: %1").arg(path)
                                                : QStringLiteral("Cannot read %1: %2").arg(path, ErrnoText(code)));
    }
    // DeleteEntryAt would also remove a plain file, so that case is turned away here with ENOTDIR.
    const int code = S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) ? DeleteEntryAt(parentFd, name) : ENOTDIR;
    ::close(parentFd);
    if (code != 0)
        return Fail(error, code, QStringLiteral("Cannot delete %1: %2").arg(path, ErrnoText(code)));
    return 0;
}

bool DeleteFolderGuarded(const QString& path, const QString& allowedRoot, QString* error)
{
    return DeleteFolderGuardedCode(path, allowedRoot, error) == 0;
}

int DeleteEntryAt(int parentFd, const QString& name)
{
    const QByteArray nameBytes = QFile::encodeName(name);
    struct stat st {};
    // The type is read afresh here, as this function can be called on its own with any open
    // folder.
    if (::fstatat(parentFd, nameBytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, nameBytes.constData(), 0) == 0 ? 0 : errno;
    const int dirFd = ::openat(parentFd, nameBytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return errno;
    // EmptyFolder takes over dirFd, hence no close here. The folder itself goes last, since only
    // an empty one can be removed, and an earlier error code is kept over that of the final
    // unlinkat.
    int code = EmptyFolder(dirFd, 0);
    if (::unlinkat(parentFd, nameBytes.constData(), AT_REMOVEDIR) != 0 && code == 0)
        code = errno;
    return code;
}
