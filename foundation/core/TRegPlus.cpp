#include "foundation/core/TRegPlus.h"

namespace {

// A typed read that falls back to the default: a missing value leaves LastErrorText
// alone, a value that cannot be read leaves the reason there.
template <class T>
T ReadWithDefault(TRegPlus& registry, const QString& name, const T& defaultValue,
                  bool (TRegistry::*read)(const QString&, T&, QString*) const)
{
    if (!registry.ValueExists(name))
        return defaultValue;
    T value{};
    QString error;
    if (!(registry.*read)(name, value, &error)) {
        registry.SetLastErrorText(error);
        return defaultValue;
    }
    return value;
}

} // namespace

TRegPlus::TRegPlus(quint32 access) : TRegistry(HKEY_CURRENT_USER, access) {}

TRegPlus::TRegPlus(HKEY root, quint32 access) : TRegistry(root, access) {}

TRegPlus::~TRegPlus()
{
    CloseKey();
}

QString TRegPlus::ReadStringDef(const QString& name, const QString& defaultValue)
{
    return ReadWithDefault(*this, name, defaultValue, &TRegistry::ReadString);
}

qint32 TRegPlus::ReadIntegerDef(const QString& name, qint32 defaultValue)
{
    return ReadWithDefault(*this, name, defaultValue, &TRegistry::ReadInteger);
}

bool TRegPlus::ReadBoolDef(const QString& name, bool defaultValue)
{
    return ReadWithDefault(*this, name, defaultValue, &TRegistry::ReadBool);
}
