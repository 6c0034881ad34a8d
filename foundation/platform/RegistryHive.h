#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// One registry hive, read from a text file in the registry editor's export syntax:
//
//   Windows Registry Editor Version 5.00        (or REGEDIT4; optional)
//   [HKEY_CURRENT_USER\SOFTWARE\morlat]
//   "DBDir"="/srv/morlat/data"
//   "PrimeMonitor"=dword:00000001
//   @="default value"
//
// Strings escape \\ and \". Data kinds: "text", dword:, hex:, hex(N): (N = 0, 2, 4, 7, b),
// "-" removes a value, [-KEY] removes a key with its sub-keys, lines starting with ';'
// are comments and hex data may continue on the next line after a trailing backslash.
// Key and value names compare ignoring case. Keys of other roots than the hive's own
// are ignored; the file may be UTF-16 (with byte-order mark), UTF-8 or Windows-1252.
class RegistryHive {
public:
    enum class Kind { None, String, ExpandString, Binary, Dword, MultiString, Qword, Other };

    struct Value {
        Kind kind = Kind::None;
        QString text;      // String, ExpandString; MultiString joined with '\n'
        quint64 number = 0; // Dword, Qword
        QByteArray bytes;  // the raw data of hex values
    };

    // An empty hive (a missing file reads as empty).
    RegistryHive() = default;

    // rootName is the long root name, e.g. "HKEY_CURRENT_USER".
    static RegistryHive FromText(const QString& text, const QString& rootName);
    static RegistryHive FromFile(const QString& path, const QString& rootName);

    // keyPath is relative to the root, "\"-separated ("SOFTWARE\morlat").
    bool HasKey(const QString& keyPath) const;
    const Value* FindValue(const QString& keyPath, const QString& valueName) const;
    QStringList ValueNames(const QString& keyPath) const;

    static QString NormalizeKeyPath(const QString& keyPath);

private:
    struct Key {
        QHash<QString, Value> values; // lower-case name -> value
        QHash<QString, QString> names; // lower-case name -> name as written
    };
    QHash<QString, Key> m_keys; // lower-case normalized path -> key (parents included)

    void AddKey(const QString& normalized);
    void RemoveKeyTree(const QString& normalized);
};
