#pragma once

#include "foundation/platform/TRegistry.h"

#include <QString>

// Registry reader whose reads fall back to a default instead of failing.
class TRegPlus : public TRegistry {
public:
    // Root HKEY_CURRENT_USER.
    explicit TRegPlus(quint32 access);
    TRegPlus(HKEY root, quint32 access);
    ~TRegPlus() override;

    // A missing value gives the default and leaves LastErrorText alone; a value of another
    // type gives the default and leaves the reason in LastErrorText.
    QString ReadStringDef(const QString& name, const QString& defaultValue);
    qint32 ReadIntegerDef(const QString& name, qint32 defaultValue);
    bool ReadBoolDef(const QString& name, bool defaultValue);

    void SetLastErrorText(const QString& text) { LastErrorText = text; }

    QString LastErrorText;
};
