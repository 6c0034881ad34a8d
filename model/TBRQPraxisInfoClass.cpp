/*
 * Fills, copies and resets the root record of the practice. ParsePraxisJson takes an already
 * parsed index, keeps its text in IndexJson, reads the scalars through ReadStamm and hands the
 * nested objects to the members that parse them. ParseStammJson starts from text instead and
 * touches only the scalars that ReadStamm sets. A new field has to be added to Clear, Assign and
 * the matching reader, since each lists the members by hand.
 */
#include "model/TBRQPraxisInfoClass.h"

#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonValue.h"
#include "foundation/core/JsonWriter.h"
#include "model/JsonRecordFields.h"

TBRQPraxisInfoClass::TBRQPraxisInfoClass()
{
    Clear();
}

TBRQPraxisInfoClass::~TBRQPraxisInfoClass() = default;

void TBRQPraxisInfoClass::Clear()
{
    IndexJson.clear();
    stammid.clear();
    stammnr = 0;
    name1.clear();
    name2.clear();
    name3.clear();
    name4.clear();
    strasse.clear();
    hausnr.clear();
    plz.clear();
    ort.clear();
    email.clear();
    userdatum = 0;
    CommunicationEMail.Clear();
    StammArtEntry.Clear();
    KammerEntry.Clear();
    ZyklusEntry.Clear();
    DjangoUserInfo.Clear();
}

void TBRQPraxisInfoClass::Assign(const TBRQPraxisInfoClass* source)
{
    // Without the self check a record would be copied onto itself, nested entries included.
    if (source == nullptr || source == this)
        return;
    stammid = source->stammid;
    stammnr = source->stammnr;
    name1 = source->name1;
    name2 = source->name2;
    name3 = source->name3;
    name4 = source->name4;
    strasse = source->strasse;
    hausnr = source->hausnr;
    plz = source->plz;
    ort = source->ort;
    email = source->email;
    userdatum = source->userdatum;
    CommunicationEMail = source->CommunicationEMail;
    IndexJson = source->IndexJson;
    StammArtEntry.Assign(&source->StammArtEntry);
    KammerEntry.Assign(&source->KammerEntry);
    ZyklusEntry.Assign(&source->ZyklusEntry);
    DjangoUserInfo.Assign(&source->DjangoUserInfo);
}

void TBRQPraxisInfoClass::ReadStamm(const JsonValue* value)
{
    stammid = RecordText(value, QStringLiteral("stammid"));
    stammnr = RecordInt(value, QStringLiteral("stammnr"), 0);
    name1 = RecordText(value, QStringLiteral("name1"));
    name2 = RecordText(value, QStringLiteral("name2"));
    name3 = RecordText(value, QStringLiteral("name3"));
    name4 = RecordText(value, QStringLiteral("name4"));
    strasse = RecordText(value, QStringLiteral("strasse"));
    hausnr = RecordText(value, QStringLiteral("hausnr"));
    plz = RecordText(value, QStringLiteral("plz"));
    ort = RecordText(value, QStringLiteral("ort"));
    email = RecordText(value, QStringLiteral("email"));
    userdatum = RecordDateTime(value, QStringLiteral("userdatum"));
}

void TBRQPraxisInfoClass::ParseStammJson(const QString& json)
{
    const std::optional<JsonValue> parsed = ParseJsonText(json);
    // Text that does not parse still reaches ReadStamm, as a null value, so the scalars are read
    // from nothing rather than skipped.
    ReadStamm(parsed ? &*parsed : nullptr);
}

void TBRQPraxisInfoClass::ParsePraxisJson(const JsonValue* index)
{
    if (index == nullptr)
        return;
    // The tree is written out again, so IndexJson holds the text WriteJson produces, not
    // necessarily the bytes received from the server.
    IndexJson = QString::fromUtf8(WriteJson(*index));
    // The tree is already parsed: read the scalars from it directly.
    ReadStamm(index);

    TBRQEntryClass::ReadPresentEntries(index, {{u"KammerEntry", &KammerEntry}, {u"StammArtEntry", &StammArtEntry}});
    // An index without this pair leaves the cycle as it was; call Clear first if old data must not
    // survive.
    if (const JsonValue* cycle = FindJsonPair(index, QStringLiteral("ZyklusEntry")))
        ZyklusEntry.ReadFromJSON(cycle);

    const JsonValue* mail = FindJsonPair(index, QStringLiteral("CommunicationEMail"));
    // A missing or null object keeps the earlier mail data, all three fields together.
    if (mail != nullptr && !mail->IsNull()) {
        CommunicationEMail.email = RecordText(mail, QStringLiteral("email"));
        CommunicationEMail.validateurl = RecordText(mail, QStringLiteral("validateurl"));
        CommunicationEMail.validated = RecordInt(mail, QStringLiteral("validated"), 0);
    }

    if (const JsonValue* user = FindJsonPair(index, QStringLiteral("DjangoUserInfo")))
        DjangoUserInfo.ParseUserJson(user);
}
