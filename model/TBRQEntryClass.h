#pragma once

#include "model/TBRQJSONClass.h"

#include <QString>
#include <QStringView>

#include <initializer_list>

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

    // The key/text members of a record, read in the order given: an entry
    // reads the member of its name when the object holds one (a null
    // included); an entry whose member is missing keeps its values.
    struct NamedEntry {
        QStringView name;
        TBRQEntryClass* entry;
    };
    static void ReadPresentEntries(const JsonValue* object, std::initializer_list<NamedEntry> entries);
};
