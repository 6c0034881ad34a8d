#pragma once

#include <QByteArray>
#include <QString>

// One entry of an archive being written: its name inside the archive and,
// for a file, the file on disk whose bytes it gets.
struct SevenZipUpdateItem {
    QString archiveName;   // relative, "/" as separator
    QByteArray sourcePath; // local file name in the system's encoding; empty for a folder
    bool isDirectory = false;
    quint64 size = 0;
    quint32 attributes = 0;   // Windows attributes as stored in the archive
    quint64 modified = 0;     // FILETIME value; 0 = none
};
