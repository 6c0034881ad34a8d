/*
 * Stores one documentation kind and fills it through the Record functions, so a null node or a
 * record without the members gives 0 and empty texts instead of keeping earlier values.
 */
#include "model/TBRQDokuArtClass.h"

#include "model/JsonRecordFields.h"

TBRQDokuArtClass::TBRQDokuArtClass()
{
    Clear();
}

void TBRQDokuArtClass::Clear()
{
    keynr = 0;
    text01.clear();
    analogtext.clear();
    digitaltext.clear();
    userdatum = 0;
}

void TBRQDokuArtClass::ReadFromJSON(const JsonValue* value)
{
    keynr = RecordInt(value, QStringLiteral("keynr"), 0);
    text01 = RecordText(value, QStringLiteral("text01"));
    analogtext = RecordText(value, QStringLiteral("analogtext"));
    digitaltext = RecordText(value, QStringLiteral("digitaltext"));
    userdatum = RecordDateTime(value, QStringLiteral("userdatum"));
}

void TBRQDokuArtClass::Assign(const TBRQDokuArtClass* source)
{
    // Without a source the fields stay as they are, unlike in ReadFromJSON, which resets them.
    if (source == nullptr || source == this)
        return;
    keynr = source->keynr;
    text01 = source->text01;
    analogtext = source->analogtext;
    digitaltext = source->digitaltext;
    userdatum = source->userdatum;
}
