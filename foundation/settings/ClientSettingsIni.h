#pragma once

#include <QString>

// "settings.ini" in the client data folder: tutorials seen, the welcome
// screen switch and the help address. Read and written like the class
// library's INI file: booleans as the integers 1 and 0, read back as an
// integer (a value that is not a number gives the default). Reading never
// creates the data folder; writing creates folder and file and keeps every
// other section and key. A failed write is logged and reported as false.
class ClientSettingsIni {
public:
    // Path of the file; empty when the data folder does not exist (and
    // createFolder is false) or cannot be made.
    static QString FilePath(bool createFolder = false);
    static bool Exists();

    static bool ReadBool(const QString& section, const QString& key, bool defaultValue);
    static QString ReadString(const QString& section, const QString& key, const QString& defaultValue = QString());
    static bool WriteBool(const QString& section, const QString& key, bool value);
    static bool WriteString(const QString& section, const QString& key, const QString& value);
};
