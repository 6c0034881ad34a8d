#pragma once

#include <QByteArray>
#include <QString>

// Writes data to a temporary file (in the staging folder for files below the client
// data folder, else beside the target) and renames it into place,
// so a crash or a full disk never leaves a cut-off file. With privateFile the file
// gets mode 0600 before any byte is written. On failure the old file stays untouched
// and error (when given) holds the reason.
bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         bool privateFile = false);

// Creates the folder with its missing parents; the folder itself ends with mode 0700.
// False when it cannot be created or is not a folder.
bool EnsurePrivateDir(const QString& path);
