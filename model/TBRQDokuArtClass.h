#pragma once

#include "model/TBRQJSONClass.h"

#include <QString>

class JsonValue;

// The documentation kind of a device document.
class TBRQDokuArtClass : public TBRQJSONClass {
public:
    TBRQDokuArtClass();

    int keynr = 0;
    QString text01;
    QString analogtext;
    QString digitaltext;

    void Clear();
    // Reads "keynr", "text01", "analogtext", "digitaltext" and "userdatum";
    // every field is overwritten, a missing member gives its default.
    void ReadFromJSON(const JsonValue* value);
    void Assign(const TBRQDokuArtClass* source);
};
