#pragma once

#include <QString>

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
