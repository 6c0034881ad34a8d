#pragma once

#include "foundation/core/TRegPlus.h"

#include <QString>

// "SOFTWARE\morlat", the maker's main registry key.
QString GetMainRegistryKey();

// Registry reader that knows the maker's keys.
class TMorlatRegistryClass : public TRegPlus {
public:
    explicit TMorlatRegistryClass(quint32 access);
    TMorlatRegistryClass(HKEY root, quint32 access);
    ~TMorlatRegistryClass() override;

    bool OpenMainKeyReadOnly();
    bool OpenLightKeyReadOnly();

    // Value IsMorlatLightCloud of the companion key, default false. Leaves the companion
    // key open (the key open before is closed).
    bool IsLightCloud();

    QString MainKeyPath;
    QString LightKeyPath;
};
