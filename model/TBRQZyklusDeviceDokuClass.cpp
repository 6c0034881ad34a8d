/*
 * Keeps one document record of a device: it is read from the server's JSON, copied field by field
 * between objects and reset to empty. The document kind is a nested object with its own read, copy
 * and clear, and each operation here passes on to it. Clear belongs before reading into a used
 * object if nothing old may remain.
 */
#include "model/TBRQZyklusDeviceDokuClass.h"

#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonValue.h"
#include "model/JsonRecordFields.h"

TBRQZyklusDeviceDokuClass::TBRQZyklusDeviceDokuClass()
{
    Clear();
}

void TBRQZyklusDeviceDokuClass::Clear()
{
    zyklusgeraetdokuid.clear();
    zyklusgeraetid.clear();
    info.clear();
    dokuindex = 0;
    keynr = 0;
    datum = 0;
    eingang = 0;
    mahnung1 = 0;
    mahnung2 = 0;
    userdatum = 0;
    DokuartEntries.Clear();
}

void TBRQZyklusDeviceDokuClass::Assign(const TBRQZyklusDeviceDokuClass* source)
{
    if (source == nullptr || source == this)
        return;
    // A field added to the class needs a line here as well as in Clear, or copies silently lose
    // it.
    zyklusgeraetdokuid = source->zyklusgeraetdokuid;
    zyklusgeraetid = source->zyklusgeraetid;
    dokuindex = source->dokuindex;
    keynr = source->keynr;
    datum = source->datum;
    eingang = source->eingang;
    mahnung1 = source->mahnung1;
    mahnung2 = source->mahnung2;
    info = source->info;
    userdatum = source->userdatum;
    DokuartEntries.Assign(&source->DokuartEntries);
}

void TBRQZyklusDeviceDokuClass::ReadFromJSON(const JsonValue* value)
{
    zyklusgeraetdokuid = RecordText(value, QStringLiteral("zyklusgeraetdokuid"));
    zyklusgeraetid = RecordText(value, QStringLiteral("zyklusgeraetid"));
    dokuindex = RecordInt(value, QStringLiteral("dokuindex"), 0);
    info = RecordText(value, QStringLiteral("info"));
    keynr = RecordInt(value, QStringLiteral("keynr"), 0);
    datum = RecordDateTime(value, QStringLiteral("datum"));
    eingang = RecordDateTime(value, QStringLiteral("eingang"));
    mahnung1 = RecordDateTime(value, QStringLiteral("mahnung1"));
    mahnung2 = RecordDateTime(value, QStringLiteral("mahnung2"));
    userdatum = RecordDateTime(value, QStringLiteral("userdatum"));

    // Without this array the kind from an earlier read stays, although the scalar fields above
    // have already been replaced.
    if (const JsonValue* kinds = GetJsonArray(value, QStringLiteral("DokuartEntries"))) {
        for (const JsonValue& kind : kinds->Items())
            DokuartEntries.ReadFromJSON(&kind);
    }
}
