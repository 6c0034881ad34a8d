#pragma once

#include <QString>

// Deletes a folder with everything below it, permanently. Refuses (returns false,
// deletes nothing) an empty, relative or root path, a path with wildcard characters,
// and any path that is not strictly below allowedRoot (compared after resolving the
// symbolic links of both parents). Symbolic links inside the tree are removed as
// links; their targets are never touched. A path that is itself a symbolic link loses
// only the link.
bool DeleteFolderGuarded(const QString& path, const QString& allowedRoot, QString* error = nullptr);

// The same with an errno-style code: 0 on success, ENOENT when the folder does not
// exist, EPERM when the guard refused, else the code of the first failing call.
int DeleteFolderGuardedCode(const QString& path, const QString& allowedRoot, QString* error = nullptr);

// Removes the entry name of the open folder parentFd: a file or link as itself, a folder with
// everything below it, never following a link. 0, ENOENT when nothing is there, else the code
// of the first failing call.
int DeleteEntryAt(int parentFd, const QString& name);
