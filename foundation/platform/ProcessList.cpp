/*
 * Lists the current user's processes with their executable paths, and kills one after checking
 * that it is still the same. ListUserProcesses reads /proc, or asks the source set for tests; the
 * pid and image it returns are what KillUserProcess compares against. Since a pid can be reused
 * between the two calls, the kill opens a descriptor for the process before it checks owner and
 * image again.
 */
#include "foundation/platform/ProcessList.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex g_sourceMutex;
std::function<std::vector<ProcessInfo>()> g_source;

const QString kDeletedNote = QStringLiteral(" (deleted)");

QString ProcFolder(qint64 pid)
{
    return QStringLiteral("/proc/%1").arg(pid);
}

bool OwnedByCurrentUser(qint64 pid)
{
    struct stat st {};
    // A process that has ended has no folder any more and so counts as not owned.
    if (::stat(QFile::encodeName(ProcFolder(pid)).constData(), &st) != 0)
        return false;
    return st.st_uid == ::geteuid();
}

QString ImagePathOf(qint64 pid)
{
    QString target = QFile::symLinkTarget(ProcFolder(pid) + QStringLiteral("/exe"));
    // The kernel adds this note once the running program's file was removed or replaced. Cutting
    // it off turns "/opt/x (deleted)" into "/opt/x", which still matches the expected path.
    if (target.endsWith(kDeletedNote))
        target.chop(kDeletedNote.size());
    return target;
}

bool SetError(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

void SetProcessListForTesting(std::function<std::vector<ProcessInfo>()> source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = std::move(source);
}

std::vector<ProcessInfo> ListUserProcesses()
{
    {
        // The lock is held while the source runs, so the source must not call this function or
        // SetProcessListForTesting itself.
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        if (g_source)
            return g_source();
    }
    std::vector<qint64> pids;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    pids.reserve(names.size());
    for (const QString& name : names) {
        bool ok = false;
        // /proc also holds folders such as sys; only names that are whole numbers are processes.
        const qint64 pid = name.toLongLong(&ok);
        if (ok && pid > 0)
            pids.push_back(pid);
    }
    // Sorts by number, where the folder listing by name would put 10 before 9.
    std::sort(pids.begin(), pids.end());

    std::vector<ProcessInfo> result;
    for (const qint64 pid : pids) {
        if (!OwnedByCurrentUser(pid))
            continue;
        // Kernel threads, zombies and processes that just ended have no readable image.
        const QString image = ImagePathOf(pid);
        if (image.isEmpty())
            continue;
        result.push_back(ProcessInfo{pid, image});
    }
    return result;
}

QString ExecutableFileName(const QString& pathOrName)
{
    // Either separator counts: "C:\a\b.exe" gives "b.exe", and a name without one comes back
    // whole.
    const int slash = std::max(pathOrName.lastIndexOf(QLatin1Char('/')), pathOrName.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? pathOrName : pathOrName.mid(slash + 1);
}

bool KillUserProcess(qint64 pid, const QString& expectedImagePath, QString* error)
{
    if (pid <= 0)
        return SetError(error, QStringLiteral("Invalid process id"));
    // If the process ends after this, its number may pass to another, but a signal sent through
    // the descriptor then fails instead of reaching the newcomer.
    const long pidFd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (pidFd < 0)
        return SetError(error, QStringLiteral("Process %1: %2").arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno))));
    // With the pid pinned, check that it is still the process that was found.
    bool signalled = false;
    QString reason;
    if (!OwnedByCurrentUser(pid)) {
        reason = QStringLiteral("Process %1 does not belong to this user").arg(pid);
    } else if (ImagePathOf(pid) != expectedImagePath) {
        reason = QStringLiteral("Process %1 no longer runs %2").arg(pid).arg(expectedImagePath);
    } else if (::syscall(SYS_pidfd_send_signal, static_cast<int>(pidFd), SIGKILL, nullptr, 0) != 0) {
        reason = QStringLiteral("Process %1: %2").arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno)));
    } else {
        // Success means that the signal was sent. The wait lasts at most 2000 ms, and its outcome
        // does not change the result.
        signalled = true;
        // Wait until it has gone, so that a following lookup does not find it again.
        pollfd waitFor{static_cast<int>(pidFd), POLLIN, 0};
        ::poll(&waitFor, 1, 2000);
    }
    ::close(static_cast<int>(pidFd));
    return signalled ? true : SetError(error, reason);
}
