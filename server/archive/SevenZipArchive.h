#pragma once

#include "server/archive/SevenZipEntry.h"
#include "server/archive/SevenZipProgressCallback.h"
#include "server/archive/SevenZipResult.h"
#include "server/archive/SevenZipUpdateItem.h"

#include <QList>
#include <QString>

#include <vector>

class SevenZipLibrary;

// Encrypted 7z archives through the 7-Zip library: LZMA at level 5, AES with
// a password, names encrypted too. Files are streamed from and to disk; the
// archive is never held in memory. The password is handed to the library
// only, never logged or passed to a process.
class SevenZipArchive {
public:
    explicit SevenZipArchive(const QString& libraryPath = QString());

    // Packs every file and folder below `folder` with names relative to it
    // ("/" separated) into `archivePath`, which is written under a temporary
    // name and renamed into place only when complete (an existing archive of
    // that name is replaced). Symbolic links and special files in the folder
    // are refused.
    SevenZipResult CreateArchive(const QString& folder, const QString& archivePath, const QString& password,
                                 const SevenZipProgressCallback& progress = {}) const;

    // Writes the given entries as they are, names unchecked. CreateArchive
    // builds on it; tests use it to craft archives.
    SevenZipResult WriteArchive(std::vector<SevenZipUpdateItem> items, const QString& archivePath, const QString& password,
                                const SevenZipProgressCallback& progress = {}) const;

    // Lists the entries; with encrypted names this needs the password.
    SevenZipResult ListArchive(const QString& archivePath, const QString& password, QList<SevenZipEntry>* entries) const;

    // Unpacks everything below `targetFolder` (created when missing), keeping
    // the stored relative paths and replacing files of the same name. Before
    // anything is written every entry is checked: a name that would leave the
    // target, a link, device or other special entry fails the whole
    // extraction and nothing is written. Each file appears under its name only
    // once it was unpacked completely and intact; after a failure or cancel
    // the files completed before it stay.
    SevenZipResult ExtractArchive(const QString& archivePath, const QString& targetFolder, const QString& password,
                                  const SevenZipProgressCallback& progress = {}) const;

private:
    const SevenZipLibrary* Library(QString* errorText) const;

    QString m_libraryPath;
};
