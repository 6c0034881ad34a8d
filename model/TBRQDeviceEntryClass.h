#pragma once

#include "model/TBRQEntryClass.h"
#include "model/TBRQJSONClass.h"

#include <QString>

class JsonValue;

// The authority's master record of one X-ray device. The type key
// (DeviceTypEntry.keynr) decides the test model: 10 intraoral, 40 and 50
// volume devices (DVT), anything else a 2D device.
class TBRQDeviceEntryClass : public TBRQJSONClass {
public:
    TBRQDeviceEntryClass();

    int geraetnr = 0;
    QString seriennr;
    QString sensorseriennr;
    QString statususer;
    TDateTime statusdatum = 0;
    bool folie = false;
    bool sensor = false;
    TBRQEntryClass DeviceNameEntry;
    TBRQEntryClass DeviceArtEntry;
    TBRQEntryClass DeviceTypEntry;
    TBRQEntryClass DeviceManufacturerEntry;
    TBRQEntryClass DeviceStatusEntry;

    void Clear();
    // Reads one element of a "DeviceEntry" array. The scalar fields are always
    // overwritten; a key/text entry is read only when its member is present
    // (null included), otherwise it keeps its values.
    void ParseDeviceJson(const JsonValue* value);
    void Assign(const TBRQDeviceEntryClass* source);
};
