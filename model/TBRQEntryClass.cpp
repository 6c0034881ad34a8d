#include "model/TBRQEntryClass.h"

#include "model/JsonRecordFields.h"

TBRQEntryClass::TBRQEntryClass()
{
    Clear();
}

void TBRQEntryClass::Clear()
{
    keynr = 0;
    text01.clear();
    userdatum = 0;
}

void TBRQEntryClass::ReadFromJSON(const JsonValue* value)
{
    keynr = RecordInt(value, QStringLiteral("keynr"), 0);
    text01 = RecordText(value, QStringLiteral("text01"));
}

void TBRQEntryClass::Assign(const TBRQEntryClass* source)
{
    if (source == nullptr || source == this)
        return;
    keynr = source->keynr;
    text01 = source->text01;
    userdatum = source->userdatum;
}
