#include "foundation/core/TRegPlus.h"

TRegPlus::TRegPlus(quint32 access) : TRegistry(HKEY_CURRENT_USER, access) {}

TRegPlus::TRegPlus(HKEY root, quint32 access) : TRegistry(root, access) {}

TRegPlus::~TRegPlus()
{
    CloseKey();
}

QString TRegPlus::ReadStringDef(const QString& name, const QString& defaultValue)
{
    if (!ValueExists(name))
        return defaultValue;
    QString value;
    QString error;
    if (!ReadString(name, value, &error)) {
        SetLastErrorText(error);
        return defaultValue;
    }
    return value;
}

qint32 TRegPlus::ReadIntegerDef(const QString& name, qint32 defaultValue)
{
    if (!ValueExists(name))
        return defaultValue;
    qint32 value = 0;
    QString error;
    if (!ReadInteger(name, value, &error)) {
        SetLastErrorText(error);
        return defaultValue;
    }
    return value;
}

bool TRegPlus::ReadBoolDef(const QString& name, bool defaultValue)
{
    if (!ValueExists(name))
        return defaultValue;
    bool value = false;
    QString error;
    if (!ReadBool(name, value, &error)) {
        SetLastErrorText(error);
        return defaultValue;
    }
    return value;
}
