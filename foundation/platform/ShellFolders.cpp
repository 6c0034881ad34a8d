/*
 * Chooses each folder from the program's own variable, then the XDG one, then a path below HOME,
 * without creating it or checking that it exists.
 */
#include "foundation/platform/ShellFolders.h"

#include <QDir>

namespace {

// A usable base folder: absolute, cleaned, without trailing separator, not the root.
QString UsableBase(const QString& value)
{
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return QString();
    // Cleaning comes before the root test so that "/tmp/.." is also recognized as the root.
    const QString cleaned = QDir::cleanPath(value);
    if (cleaned == QStringLiteral("/"))
        return QString();
    return cleaned;
}

QString ResolveFolder(const char* overrideVariable, const char* xdgVariable, const char* homeRelative)
{
    // An unusable value counts as unset: a relative path here falls through to the next variable.
    if (const QString own = UsableBase(qEnvironmentVariable(overrideVariable)); !own.isEmpty())
        return own;
    // XDG: a relative value is invalid and must be ignored.
    if (const QString xdg = UsableBase(qEnvironmentVariable(xdgVariable)); !xdg.isEmpty())
        return xdg;
    const QString home = UsableBase(qEnvironmentVariable("HOME"));
    if (home.isEmpty())
        return QString();
    // A HOME of "/home/u/" was cleaned to "/home/u", so ".config" gives "/home/u/.config".
    return home + QLatin1Char('/') + QLatin1String(homeRelative);
}

} // namespace

QString CommonAppDataDir()
{
    return ResolveFolder("TERVAN_COMMON_APPDATA", "XDG_DATA_HOME", ".local/share");
}

QString UserAppDataDir()
{
    return ResolveFolder("TERVAN_USER_APPDATA", "XDG_CONFIG_HOME", ".config");
}

QString SpecialFolderPath(int csidl)
{
    switch (csidl) {
    case CSIDL_APPDATA: return UserAppDataDir();
    case CSIDL_COMMON_APPDATA: return CommonAppDataDir();
    default: return QString();
    }
}
