#pragma once

#include <QString>
#include <QStringList>

// Creating below a trusted root without passing through a symbolic link: each component
// below root is opened with O_NOFOLLOW, one after the other, so a link anywhere below root
// (also one put there meanwhile) is refused instead of followed out of the folder. Root
// itself may be or contain links: it is chosen by the program, not found on the disk.

// Creates folder and its missing parents (mode 0700). False with a reason when folder is
// not below root, when a component is a link or no folder, or when creating fails.
bool MakePathInside(const QString& folder, const QString& root, QString* error = nullptr);

// Creates the empty file path (mode 0600) in an existing folder below root; never replaces
// or follows anything. False with a reason otherwise (also when the file exists).
bool CreateEmptyFileInside(const QString& path, const QString& root, QString* error = nullptr);

// The components of path strictly below root, when path is absolute, starts with root (both
// cleaned) and names no "." or ".." component as written. False otherwise.
bool PathPartsBelow(const QString& path, const QString& root, QStringList* parts);

// Opens the folder reached from rootFd through parts (each one name, no "." or "..") without
// leaving rootFd and without following any link: openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk with O_NOFOLLOW. An empty list opens
// rootFd itself again. -1 with errno set: ELOOP, ENOTDIR or EXDEV for a link or a way out,
// ENOENT for a missing folder.
int OpenFolderBeneath(int rootFd, const QStringList& parts);

// Tests: true makes OpenFolderBeneath take the walk, as on a kernel without openat2.
void SetWalkBeneathForTesting(bool walk);
