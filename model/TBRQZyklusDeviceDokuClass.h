#pragma once

#include "model/TBRQDokuArtClass.h"
#include "model/TBRQJSONClass.h"

#include <QString>

class JsonValue;

// One document the server has on record for a device within the cycle.
class TBRQZyklusDeviceDokuClass : public TBRQJSONClass {
public:
    TBRQZyklusDeviceDokuClass();

    TBRQDokuArtClass DokuartEntries;
    QString zyklusgeraetdokuid;
    QString zyklusgeraetid;
    int dokuindex = 0;
    int keynr = 0;
    TDateTime datum = 0;
    TDateTime eingang = 0;
    TDateTime mahnung1 = 0;
    TDateTime mahnung2 = 0;
    QString info;

    void Clear();
    void Assign(const TBRQZyklusDeviceDokuClass* source);
    // Reads one "DokuEntries" element without clearing first: the scalar
    // fields are always overwritten; every element of "DokuartEntries" is read
    // in turn into the one kind, so the last one stands.
    void ReadFromJSON(const JsonValue* value);
};
