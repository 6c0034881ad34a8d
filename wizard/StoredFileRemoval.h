#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Removing a page's stored files and folders. A delete that leaves the file
// behind must never pass as done: the file would be packed into the next upload.

// Removes a stored file; true when it is gone afterwards (also when it never
// existed). On failure `error` gets a sentence for the user.
bool RemoveStoredFile(const QString& path, QString* error = nullptr);

// Removes stored files and folders as one: each is first moved into one fresh
// folder in the client data folder's "work" (journalled, so a crash is
// completed at start-up), then that folder is deleted. When a move fails, what
// was moved goes back: all stay where they were. True when all are gone; else
// `error` gets a sentence for the user and `failedPath` (when given) the path
// that could not be moved.
bool RemoveStoredAsOne(const QStringList& paths, QString* error = nullptr, QString* failedPath = nullptr);

// A stored file and its side file as one (RemoveStoredAsOne).
bool RemoveStoredPair(const QString& path, const QString& sidePath, QString* error = nullptr);

// Removes a stored folder through the guarded delete (inside the data folder
// only); true when it is gone afterwards.
bool RemoveStoredFolder(const QString& path, QString* error = nullptr);

// A stored folder (a volume) and its side file as one (RemoveStoredAsOne).
bool RemoveStoredFolderPair(const QString& folder, const QString& sidePath, QString* error = nullptr);

// Tests run as root, where permissions never refuse a delete: they stand in a
// rule naming the paths that cannot be removed. An empty function restores the
// real behaviour.
void SetStoredRemovalRefusalForTesting(std::function<bool(const QString& path)> refuses);
