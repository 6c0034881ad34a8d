/*
 * Opens settings.ini afresh for each read or write, so no settings object is held here between
 * calls. Both directions build the same section/key path and find the file through FilePath, which
 * asks TNewTools for the data folder. Booleans take the same route as strings, stored and parsed
 * as text.
 */
#include "foundation/settings/ClientSettingsIni.h"

#include "foundation/core/TNewTools.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>

namespace {

QString SettingsKey(const QString& section, const QString& key)
{
    return section + QLatin1Char('/') + key;
}

bool Write(const QString& section, const QString& key, const QString& text)
{
    const QString path = ClientSettingsIni::FilePath(true);
    if (path.isEmpty()) {
        qWarning().noquote() << "settings.ini: the client data folder cannot be made; not written:" << section << key;
        return false;
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(SettingsKey(section, key), text);
    // setValue only changes the object in memory; sync writes the file now, so that status() can
    // report a failure to the caller.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning().noquote() << "settings.ini could not be written:" << path;
        return false;
    }
    return true;
}

} // namespace

QString ClientSettingsIni::FilePath(bool createFolder)
{
    const QString dataDir = TNewTools().GetClientDataDir(createFolder);
    if (dataDir.isEmpty())
        return QString();
    return QDir(dataDir).filePath(QStringLiteral("settings.ini"));
}

bool ClientSettingsIni::Exists()
{
    const QString path = FilePath(false);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString ClientSettingsIni::ReadString(const QString& section, const QString& key, const QString& defaultValue)
{
    if (!Exists())
        return defaultValue;
    const QSettings settings(FilePath(false), QSettings::IniFormat);
    const QVariant value = settings.value(SettingsKey(section, key));
    // Only a missing key gives an invalid value. A key stored with empty text is valid and returns
    // that empty text, not the default.
    if (!value.isValid())
        return defaultValue;
    // A value with a comma reads back as a list; the INI file meant the whole line.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

bool ClientSettingsIni::ReadBool(const QString& section, const QString& key, bool defaultValue)
{
    const QString text = ReadString(section, key).trimmed();
    bool ok = false;
    // Any whole number counts: "2" and "-1" read as true and "0" as false, while "true" or empty
    // text gives the default.
    const int number = text.toInt(&ok);
    if (!ok)
        return defaultValue;
    return number != 0;
}

bool ClientSettingsIni::WriteBool(const QString& section, const QString& key, bool value)
{
    return Write(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool ClientSettingsIni::WriteString(const QString& section, const QString& key, const QString& value)
{
    return Write(section, key, value);
}
