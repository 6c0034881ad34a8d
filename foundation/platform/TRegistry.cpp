/*
 * Reads values out of registry hives kept as files, through an object that holds at most one open
 * key. OpenKey loads the hive of the current root and stores it with the key's path; the Read
 * methods, GetDataType and ValueExists then look values up through Find in that stored hive. A
 * value can therefore be read only after OpenKey has succeeded. KeyExists needs no open key, as it
 * loads a hive of its own.
 */
#include "foundation/platform/TRegistry.h"

#include "foundation/platform/ShellFolders.h"

namespace {

QString RootName(HKEY root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT: return QStringLiteral("HKEY_CLASSES_ROOT");
    case HKEY_CURRENT_USER: return QStringLiteral("HKEY_CURRENT_USER");
    case HKEY_LOCAL_MACHINE: return QStringLiteral("HKEY_LOCAL_MACHINE");
    case HKEY_USERS: return QStringLiteral("HKEY_USERS");
    default: return QString();
    }
}

QString InvalidType(const QString& name)
{
    return QStringLiteral("Invalid data type for '%1'").arg(name);
}

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

QString RegistryHiveFilePath(HKEY root)
{
    // A non-empty environment variable replaces the default path unchanged; an empty one counts as
    // unset.
    if (root == HKEY_CURRENT_USER) {
        const QString own = qEnvironmentVariable("TERVAN_REGISTRY_USER");
        if (!own.isEmpty())
            return own;
        const QString base = UserAppDataDir();
        // Without a base folder the result stays empty, as appending would give a path starting at
        // the filesystem root.
        return base.isEmpty() ? QString() : base + QStringLiteral("/tervan/registry/HKEY_CURRENT_USER.reg");
    }
    if (root == HKEY_LOCAL_MACHINE) {
        const QString own = qEnvironmentVariable("TERVAN_REGISTRY_MACHINE");
        if (!own.isEmpty())
            return own;
        return QStringLiteral("/etc/tervan/registry/HKEY_LOCAL_MACHINE.reg");
    }
    return QString();
}

TRegistry::TRegistry(quint32 access) : m_access(access) {}

TRegistry::TRegistry(HKEY root, quint32 access) : m_root(root), m_access(access) {}

TRegistry::~TRegistry()
{
    CloseKey();
}

void TRegistry::SetRootKey(HKEY root)
{
    // Setting the same root again keeps the open key; a different root must close it, since path
    // and hive belong to the old one.
    if (root == m_root)
        return;
    CloseKey();
    m_root = root;
}

QString TRegistry::ResolveKey(const QString& key) const
{
    // With "Software\A" open, "B" resolves to "Software\A\B", while "\B" starts again at the root.
    if (key.startsWith(QLatin1Char('\\')) || !m_open || m_currentPath.isEmpty())
        return RegistryHive::NormalizeKeyPath(key);
    return RegistryHive::NormalizeKeyPath(m_currentPath + QLatin1Char('\\') + key);
}

RegistryHive TRegistry::LoadHive() const
{
    return RegistryHive::FromFile(RegistryHiveFilePath(m_root), RootName(m_root));
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    Q_UNUSED(canCreate);
    const QString path = ResolveKey(key);
    // Loaded and checked before CloseKey, so a failed open leaves the previous key open and
    // readable. The path is also resolved earlier, because a relative key needs m_currentPath.
    auto hive = std::make_shared<const RegistryHive>(LoadHive());
    // An empty path opens the root itself, which always exists.
    if (!path.isEmpty() && !hive->HasKey(path))
        return false;
    CloseKey();
    m_hive = std::move(hive);
    m_currentPath = path;
    m_open = true;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key)
{
    return OpenKey(key, false);
}

void TRegistry::CloseKey()
{
    m_open = false;
    m_currentPath.clear();
    m_hive.reset();
}

bool TRegistry::KeyExists(const QString& key)
{
    const QString path = ResolveKey(key);
    return path.isEmpty() || LoadHive().HasKey(path);
}

const RegistryHive::Value* TRegistry::Find(const QString& name) const
{
    if (!m_open || !m_hive)
        return nullptr;
    // The result belongs with m_hive: use it before CloseKey or another OpenKey lets go of that
    // hive.
    return m_hive->FindValue(m_currentPath, name);
}

bool TRegistry::ValueExists(const QString& name) const
{
    return Find(name) != nullptr;
}

TRegistry::DataType TRegistry::GetDataType(const QString& name) const
{
    const RegistryHive::Value* value = Find(name);
    if (!value)
        return DataType::Unknown;
    switch (value->kind) {
    case RegistryHive::Kind::String: return DataType::String;
    case RegistryHive::Kind::ExpandString: return DataType::ExpandString;
    case RegistryHive::Kind::Dword: return DataType::Integer;
    case RegistryHive::Kind::Binary: return DataType::Binary;
    // A kind without a counterpart gives Unknown, just as a missing value does; ValueExists tells
    // the two apart.
    default: return DataType::Unknown;
    }
}

bool TRegistry::ReadString(const QString& name, QString& value, QString* error) const
{
    const RegistryHive::Value* found = Find(name);
    if (!found)
        return Fail(error, QStringLiteral("Value '%1' does not exist").arg(name));
    if (found->kind != RegistryHive::Kind::String && found->kind != RegistryHive::Kind::ExpandString)
        return Fail(error, InvalidType(name));
    // Text of an ExpandString is passed on without expanding it here. On failure value keeps what
    // the caller put in.
    value = found->text;
    return true;
}

bool TRegistry::ReadInteger(const QString& name, qint32& value, QString* error) const
{
    const RegistryHive::Value* found = Find(name);
    if (!found)
        return Fail(error, QStringLiteral("Value '%1' does not exist").arg(name));
    if (found->kind != RegistryHive::Kind::Dword)
        return Fail(error, InvalidType(name));
    // Keeps the low 32 bits and reads them as signed: 0xFFFFFFFF becomes -1.
    value = static_cast<qint32>(static_cast<quint32>(found->number));
    return true;
}

bool TRegistry::ReadBool(const QString& name, bool& value, QString* error) const
{
    qint32 number = 0;
    if (!ReadInteger(name, number, error))
        return false;
    value = number != 0;
    return true;
}
