#pragma once

#include <QString>

#include <functional>

// Removing a page's stored files and folders. A delete that leaves the file
// behind must never pass as done: the file would be packed into the next upload.

// Removes a stored file; true when it is gone afterwards (also when it never
// existed). On failure `error` gets a sentence for the user.
bool RemoveStoredFile(const QString& path, QString* error = nullptr);

// Removes a stored file and its side file as one (journalled, so a crash
// between the two is completed at start-up); true when both are gone.
bool RemoveStoredPair(const QString& path, const QString& sidePath, QString* error = nullptr);

// Removes a stored folder through the guarded delete (inside the data folder
// only); true when it is gone afterwards.
bool RemoveStoredFolder(const QString& path, QString* error = nullptr);

// Removes a stored folder (a volume) and its side file as one: the folder is
// moved aside into the client data folder's "work" in one rename, the side
// file removed, then the folder deleted, all journalled. True when both are
// gone from the device folder.
bool RemoveStoredFolderPair(const QString& folder, const QString& sidePath, QString* error = nullptr);

// Tests run as root, where permissions never refuse a delete: they stand in a
// rule naming the paths that cannot be removed. An empty function restores the
// real behaviour.
void SetStoredRemovalRefusalForTesting(std::function<bool(const QString& path)> refuses);
