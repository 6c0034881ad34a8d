#pragma once

#include <QString>

#include <functional>
#include <vector>

// Processes of the current user as /proc shows them. Other users' processes are never
// listed or signalled.
struct ProcessInfo {
    qint64 pid = 0;
    QString imagePath; // from /proc/PID/exe, without the kernel's " (deleted)" note
};

// Every process of the current user whose image path can be read, in ascending pid order.
std::vector<ProcessInfo> ListUserProcesses();

// Tests stand in a fixed process list (processes of other tests run at the same time);
// an empty function restores the real one. Signalling always works on real processes.
void SetProcessListForTesting(std::function<std::vector<ProcessInfo>()> source);

// File name part of a process image path or of a name given by a caller.
QString ExecutableFileName(const QString& pathOrName);

// Ends the process at once (SIGKILL) when it still belongs to the current user and
// still runs the given image; the pid is pinned first so a reused pid is never hit.
// Returns once the process has ended (or after two seconds).
// False, with the reason in error, when it was not signalled.
bool KillUserProcess(qint64 pid, const QString& expectedImagePath, QString* error = nullptr);
