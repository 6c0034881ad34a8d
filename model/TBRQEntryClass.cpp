/*
 * Holds a key/text pair that can be reset, read or copied; ReadPresentEntries fills several pairs
 * from one record and lets the presence of a member decide whether its pair is overwritten.
 */
#include "model/TBRQEntryClass.h"

#include "foundation/core/JsonAccessors.h"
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

void TBRQEntryClass::ReadPresentEntries(const JsonValue* object, std::initializer_list<NamedEntry> entries)
{
    for (const NamedEntry& e : entries) {
        // Only an absent member skips the entry; a found one of the wrong type, such as a number,
        // resets it to 0 and empty text.
        if (const JsonValue* member = FindJsonPair(object, e.name.toString()))
            e.entry->ReadFromJSON(member);
    }
}
