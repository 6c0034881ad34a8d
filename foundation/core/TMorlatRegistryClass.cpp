#include "foundation/core/TMorlatRegistryClass.h"

QString GetMainRegistryKey()
{
    return QStringLiteral("SOFTWARE\\morlat");
}

TMorlatRegistryClass::TMorlatRegistryClass(quint32 access)
    : TRegPlus(access), MainKeyPath(GetMainRegistryKey()), LightKeyPath(QStringLiteral("SOFTWARE\\morlatLight"))
{
}

TMorlatRegistryClass::TMorlatRegistryClass(HKEY root, quint32 access)
    : TRegPlus(root, access), MainKeyPath(GetMainRegistryKey()), LightKeyPath(QStringLiteral("SOFTWARE\\morlatLight"))
{
}

TMorlatRegistryClass::~TMorlatRegistryClass() = default;

bool TMorlatRegistryClass::OpenMainKeyReadOnly()
{
    return OpenKeyReadOnly(QLatin1Char('\\') + MainKeyPath);
}

bool TMorlatRegistryClass::OpenLightKeyReadOnly()
{
    return OpenKeyReadOnly(QLatin1Char('\\') + LightKeyPath);
}

bool TMorlatRegistryClass::IsLightCloud()
{
    CloseKey();
    if (!OpenLightKeyReadOnly())
        return false;
    return ReadBoolDef(QStringLiteral("IsMorlatLightCloud"), false);
}
