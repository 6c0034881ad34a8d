#pragma once

#include <QString>
#include <QStringList>

// Checks an entry name read from an archive before anything is written for
// it: both "/" and "\" separate folders; the name must stay below the target
// folder (no absolute path, drive letter, ".." or NUL).
class SevenZipEntryPath {
public:
    // The folder names and the final name, or an empty list with *reason set
    // (German, for the error text).
    static QStringList Split(const QString& name, QString* reason);
};
