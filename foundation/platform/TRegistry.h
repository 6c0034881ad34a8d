#pragma once

#include "foundation/platform/RegistryHive.h"

#include <QString>

#include <memory>

// Read-only registry reader over the hive files of RegistryHive.
//   HKEY_CURRENT_USER:  $TERVAN_REGISTRY_USER, else <per-user app data>/tervan/registry/HKEY_CURRENT_USER.reg
//   HKEY_LOCAL_MACHINE: $TERVAN_REGISTRY_MACHINE, else /etc/tervan/registry/HKEY_LOCAL_MACHINE.reg
// A missing file is an empty hive. The hive is read when a key is opened, so every
// reader sees the file as it is then. There is one view of the machine hive: the
// 32/64-bit view bits of the access rights are kept but change nothing.

using HKEY = quint32;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;

inline constexpr quint32 KEY_QUERY_VALUE = 0x0001;
inline constexpr quint32 KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr quint32 KEY_NOTIFY = 0x0010;
inline constexpr quint32 KEY_WOW64_64KEY = 0x0100;
inline constexpr quint32 KEY_WOW64_32KEY = 0x0200;
inline constexpr quint32 KEY_READ = 0x20019;
inline constexpr quint32 KEY_ALL_ACCESS = 0xF003F;

// Which file holds a root's hive; empty for roots without one.
QString RegistryHiveFilePath(HKEY root);

class TRegistry {
public:
    enum class DataType { Unknown, String, ExpandString, Integer, Binary };

    explicit TRegistry(quint32 access = KEY_ALL_ACCESS);
    TRegistry(HKEY root, quint32 access);
    virtual ~TRegistry();

    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return m_root; }
    void SetRootKey(HKEY root);
    quint32 Access() const { return m_access; }
    void SetAccess(quint32 access) { m_access = access; }
    // The open key's path below the root, "" when none is open.
    QString CurrentPath() const { return m_currentPath; }
    bool HasOpenKey() const { return m_open; }

    // A key starting with "\" is taken from the root, another one relative to the open key.
    // The registry is never written: canCreate cannot create a missing key.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    bool KeyExists(const QString& key);

    bool ValueExists(const QString& name) const;
    DataType GetDataType(const QString& name) const;

    // Typed reads of the open key. False, with the reason in error, when no key is open,
    // the value is missing or it is of another type.
    bool ReadString(const QString& name, QString& value, QString* error = nullptr) const;
    bool ReadInteger(const QString& name, qint32& value, QString* error = nullptr) const;
    bool ReadBool(const QString& name, bool& value, QString* error = nullptr) const;

private:
    QString ResolveKey(const QString& key) const;
    RegistryHive LoadHive() const;
    const RegistryHive::Value* Find(const QString& name) const;

    HKEY m_root = HKEY_CURRENT_USER;
    quint32 m_access = KEY_ALL_ACCESS;
    bool m_open = false;
    QString m_currentPath;
    std::shared_ptr<const RegistryHive> m_hive;
};
