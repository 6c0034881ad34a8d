#pragma once

#include "foundation/core/JsonValue.h"
#include "model/TBRQJSONClass.h"
#include "model/TestEnums.h"

#include <QString>

struct SidecarIndication;

// One justifying indication of a patient image: its kind, whether it is
// chosen, and its texts. Stored in the "imageinfo" object of the side file
// under the kind's key.
class TBRQIndikationClass : public TBRQJSONClass {
public:
    explicit TBRQIndikationClass(int kind);
    ~TBRQIndikationClass() override;

    void Reset();
    QString GetJsonKey() const { return JsonKeyOfKind(typ); }
    QString GetExampleImageFile() const;
    QString GetDisplayText(const QString& separator) const;
    // Fills from the entry under the kind's key; nothing when there is none.
    void ReadFromJSON(const JsonValue* object);
    // Adds the entry under the kind's key; nothing for a kind without key.
    void WriteToJSON(JsonValue* object) const;
    void SetRegio(const QString& text);
    bool IsGiven() const;

    SidecarIndication ToSidecar() const;

    static QString JsonKeyOfKind(int kind);
    static QString DefaultTextOfKind(int kind);

    bool isset = false;
    int typ = 0;
    QString inditext;
    QString regio;
    QString art;
};
