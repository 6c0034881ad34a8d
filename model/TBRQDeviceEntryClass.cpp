/*
 * Holds one device record as scalar fields plus key/text entries, and resets, fills or copies them
 * together. ParseDeviceJson reads the scalars through the Record functions, which replace a
 * missing member with a default, and leaves the entries to TBRQEntryClass::ReadPresentEntries,
 * which skips missing ones. An object reused for another device therefore needs Clear first, or
 * entry values of the earlier record can remain.
 */
#include "model/TBRQDeviceEntryClass.h"

#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonValue.h"
#include "model/JsonRecordFields.h"

TBRQDeviceEntryClass::TBRQDeviceEntryClass()
{
    Clear();
}

void TBRQDeviceEntryClass::Clear()
{
    geraetnr = 0;
    seriennr.clear();
    sensorseriennr.clear();
    statususer.clear();
    statusdatum = 0;
    folie = false;
    sensor = false;
    DeviceNameEntry.Clear();
    DeviceArtEntry.Clear();
    DeviceTypEntry.Clear();
    DeviceManufacturerEntry.Clear();
    DeviceStatusEntry.Clear();
    // Inherited rather than declared in this class, so Clear, ParseDeviceJson and Assign each have
    // to handle it beside the own fields.
    userdatum = 0;
}

void TBRQDeviceEntryClass::ParseDeviceJson(const JsonValue* value)
{
    geraetnr = RecordInt(value, QStringLiteral("geraetnr"), 0);
    seriennr = RecordText(value, QStringLiteral("seriennr"));
    sensorseriennr = RecordText(value, QStringLiteral("sensorseriennr"));
    statususer = RecordText(value, QStringLiteral("statususer"));
    statusdatum = RecordDateTime(value, QStringLiteral("statusdatum"));
    userdatum = RecordDateTime(value, QStringLiteral("userdatum"));
    folie = RecordBool(value, QStringLiteral("folie"), false);
    sensor = RecordBool(value, QStringLiteral("sensor"), false);

    // The names are literals and the pointers lead to members of this object, so both outlive the
    // call.
    TBRQEntryClass::ReadPresentEntries(value, {
        {u"DeviceNameEntry", &DeviceNameEntry},
        {u"DeviceArtEntry", &DeviceArtEntry},
        {u"DeviceTypEntry", &DeviceTypEntry},
        {u"DeviceManufacturerEntry", &DeviceManufacturerEntry},
        {u"DeviceStatusEntry", &DeviceStatusEntry},
    });
}

void TBRQDeviceEntryClass::Assign(const TBRQDeviceEntryClass* source)
{
    // A null source keeps the current values; it does not clear them.
    if (source == nullptr || source == this)
        return;
    geraetnr = source->geraetnr;
    seriennr = source->seriennr;
    sensorseriennr = source->sensorseriennr;
    statususer = source->statususer;
    statusdatum = source->statusdatum;
    folie = source->folie;
    sensor = source->sensor;
    userdatum = source->userdatum;
    DeviceNameEntry.Assign(&source->DeviceNameEntry);
    DeviceArtEntry.Assign(&source->DeviceArtEntry);
    DeviceTypEntry.Assign(&source->DeviceTypEntry);
    DeviceManufacturerEntry.Assign(&source->DeviceManufacturerEntry);
    DeviceStatusEntry.Assign(&source->DeviceStatusEntry);
}
