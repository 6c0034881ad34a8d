#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

// Sets an environment variable for the lifetime of the object and restores the old
// value (or its absence) afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // Removes the variable for the lifetime of the object.
    static ScopedEnv Unset(const char* name);
    ScopedEnv(ScopedEnv&& other) noexcept;

private:
    ScopedEnv() = default;
    std::string m_name;
    std::optional<QByteArray> m_old;
    bool m_active = false;
};

// A private temporary folder tree that the program's folder lookups point at:
// common app data (client data folder below it), per-user app data, and the two
// registry hive files (missing until a test writes them).
class TestDataFolders {
public:
    TestDataFolders();
    ~TestDataFolders();

    bool IsValid() const { return m_root.isValid(); }
    QString Root() const { return m_root.path(); }
    QString CommonAppData() const { return Root() + QStringLiteral("/common"); }
    QString UserAppData() const { return Root() + QStringLiteral("/user"); }
    QString ClientDataDir() const { return CommonAppData() + QStringLiteral("/vedavizavudi"); }
    QString UserRegistryFile() const { return Root() + QStringLiteral("/hkcu.reg"); }
    QString MachineRegistryFile() const { return Root() + QStringLiteral("/hklm.reg"); }

    // Writes a hive file in registry export syntax (UTF-8).
    void WriteUserRegistry(const QString& text) const;
    void WriteMachineRegistry(const QString& text) const;

    // Writes a file below Root() (folders created); returns its full path.
    QString WriteFile(const QString& relativePath, const QByteArray& data = QByteArray()) const;

private:
    QTemporaryDir m_root;
    ScopedEnv m_common;
    ScopedEnv m_user;
    ScopedEnv m_registryUser;
    ScopedEnv m_registryMachine;
};
