#pragma once

#include "model/TBRQJSONClass.h"

#include <QString>

class JsonValue;

// A key/text pair of the server's lookup tables (device name, kind, type,
// manufacturer, status, chamber, practice kind ...).
class TBRQEntryClass : public TBRQJSONClass {
public:
    TBRQEntryClass();

    int keynr = 0;
    QString text01;

    void Clear();
    // Reads "keynr" and "text01"; both are always overwritten (a JSON null
    // gives 0 and empty text). userdatum is not read.
    void ReadFromJSON(const JsonValue* value);
    // Copies every field, userdatum included; nothing happens without a source.
    void Assign(const TBRQEntryClass* source);
};
