#pragma once

#include <QString>
#include <QtGlobal>

// Temporaries of files written below the client data folder are made in one
// staging folder on the same filesystem, never beside their target: a device
// folder is packed whole, so a temporary left there by a crash or a failed
// write would be uploaded. Start-up removes what a crash left in staging.
namespace StagingArea {

// The client data folder when it exists, else empty (nothing is created).
QString ClientDataFolder();

// fsync of a folder, so renames in it reach the disk.
void SyncFolder(const QString& folder);

// <client data folder>/staging, created with mode 0700 when missing. Empty when
// the client data folder does not exist (nothing is created above it).
QString Folder();

// A new empty temporary file (mode 0600, O_CLOEXEC) for a later rename onto
// target: in the staging folder when target lies below the client data folder
// on the same filesystem, else beside target. Returns the open descriptor and
// its path, or -1 with error set.
int CreateTemporary(const QString& target, QString* temporaryPath, QString* error = nullptr);

// Writes every byte, retrying short writes and EINTR. False with the reason
// (a full disk gives ENOSPC's text), never an abort.
bool WriteAll(int fd, const char* data, qint64 size, QString* error = nullptr);

// fsync and close; false with the reason when either fails (the descriptor is
// closed in any case).
bool SyncAndClose(int fd, QString* error = nullptr);

// Renames temporary onto target and syncs target's folder, so the rename
// itself reaches the disk. On failure temporary is removed and target is as it was.
bool RenameIntoPlace(const QString& temporary, const QString& target, QString* error = nullptr);

// Start-up, before anything writes: removes every file a crash left in the
// staging folder. Returns how many were removed.
int RemoveLeftovers();

} // namespace StagingArea
