/*
 * Points the program's app-data and registry lookups at a temporary folder through environment
 * variables, and undoes this at the end of the object's life. Each ScopedEnv saves one variable
 * before changing it and restores it when destroyed; TestDataFolders holds four of them beside the
 * folder they point into.
 */
#include "TestDataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

ScopedEnv::ScopedEnv(const char* name, const QString& value) : m_name(name), m_active(true)
{
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    qputenv(name, value.toLocal8Bit());
}

// The source is switched off, so that only the new object restores the variable.
ScopedEnv::ScopedEnv(ScopedEnv&& other) noexcept
    : m_name(std::move(other.m_name)), m_old(std::move(other.m_old)), m_active(other.m_active)
{
    other.m_active = false;
}

ScopedEnv ScopedEnv::Unset(const char* name)
{
    ScopedEnv env;
    env.m_name = name;
    env.m_active = true;
    if (qEnvironmentVariableIsSet(name))
        env.m_old = qgetenv(name);
    qunsetenv(name);
    return env;
}

ScopedEnv::~ScopedEnv()
{
    if (!m_active)
        return;
    // An empty optional means that the variable was absent, which is different from a variable set
    // to an empty value.
    if (m_old)
        qputenv(m_name.c_str(), *m_old);
    else
        qunsetenv(m_name.c_str());
}

namespace {
QString TempPath(const QTemporaryDir& dir, const char* leaf)
{
    return dir.path() + QLatin1Char('/') + QLatin1String(leaf);
}
} // namespace

// The paths are built from m_root, which is declared first and therefore ready here. It is also
// destroyed last, after the variables have been restored.
TestDataFolders::TestDataFolders()
    : m_common("TERVAN_COMMON_APPDATA", TempPath(m_root, "common")),
      m_user("TERVAN_USER_APPDATA", TempPath(m_root, "user")),
      m_registryUser("TERVAN_REGISTRY_USER", TempPath(m_root, "hkcu.reg")),
      m_registryMachine("TERVAN_REGISTRY_MACHINE", TempPath(m_root, "hklm.reg"))
{
    QDir().mkpath(CommonAppData());
    QDir().mkpath(UserAppData());
}

TestDataFolders::~TestDataFolders() = default;

void TestDataFolders::WriteUserRegistry(const QString& text) const
{
    QFile file(UserRegistryFile());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
}

void TestDataFolders::WriteMachineRegistry(const QString& text) const
{
    QFile file(MachineRegistryFile());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
}

// An existing file is replaced. The path is returned even if the file couldn't be opened.
QString TestDataFolders::WriteFile(const QString& relativePath, const QByteArray& data) const
{
    const QString path = Root() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
    return path;
}
