#pragma once

#include "model/TBRQEntryClass.h"
#include "model/TBRQJSONClass.h"
#include "model/TBRQZyklusClass.h"
#include "model/TDjangoUserClass.h"
#include "model/_USER_EMAIL.h"

#include <QString>

class JsonValue;

// The logged-in practice as the practice index describes it: the root of the
// model, holding exactly one review cycle.
class TBRQPraxisInfoClass : public TBRQJSONClass {
public:
    TBRQPraxisInfoClass();
    ~TBRQPraxisInfoClass() override;

    TBRQPraxisInfoClass(const TBRQPraxisInfoClass&) = delete;
    TBRQPraxisInfoClass& operator=(const TBRQPraxisInfoClass&) = delete;

    QString IndexJson; // JSON text of the object it was last filled from
    QString stammid;
    int stammnr = 0;
    QString name1;
    QString name2;
    QString name3;
    QString name4;
    QString strasse;
    QString hausnr;
    QString plz;
    QString ort;
    QString email;
    TBRQEntryClass StammArtEntry;
    TBRQEntryClass KammerEntry;
    TBRQZyklusClass ZyklusEntry;
    TDjangoUserClass DjangoUserInfo;
    BRQClient::_USER_EMAIL CommunicationEMail;

    void Clear();
    // Deep copy; nothing happens without a source.
    void Assign(const TBRQPraxisInfoClass* source);
    // Fills the record from the practice index object (without clearing first).
    void ParsePraxisJson(const JsonValue* index);
    // Reads the practice's own scalar members from a JSON text.
    void ParseStammJson(const QString& json);

private:
    void ReadStamm(const JsonValue* value);
};
