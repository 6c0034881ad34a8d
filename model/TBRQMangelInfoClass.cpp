/*
 * Turns a defect record into the nested JSON body of a defect update. The two inner objects are
 * filled first and then moved into the outer one, so they must be complete before that step and
 * are not used after it. Building the body changes nothing in the record.
 */
#include "model/TBRQMangelInfoClass.h"

#include "foundation/core/JsonValue.h"

TBRQMangelInfoClass::TBRQMangelInfoClass()
{
    Clear();
}

TBRQMangelInfoClass::~TBRQMangelInfoClass() = default;

void TBRQMangelInfoClass::Clear()
{
    testtyp = 0;
    Mangel.Clear();
}

JsonValue TBRQMangelInfoClass::MangelToJson() const
{
    // Wraps an integer as a JSON number, not a string: a folge of 2 is written as 2, not as "2".
    const auto number = [](int value) { return JsonValue::MakeNumberText(QString::number(value)); };

    JsonValue mangel = JsonValue::MakeObject();
    mangel.Append(QStringLiteral("status"), number(Mangel.status));
    mangel.Append(QStringLiteral("corrected_by_praxis"), number(Mangel.corrected_by_praxis));
    mangel.Append(QStringLiteral("text"), JsonValue::MakeString(Mangel.mangel_text));

    JsonValue device = JsonValue::MakeObject();
    device.Append(QStringLiteral("zyklusdeviceguid"), JsonValue::MakeString(zyklusgeraetid));
    device.Append(QStringLiteral("zyklusguid"), JsonValue::MakeString(zyklusid));
    device.Append(QStringLiteral("deviceguid"), JsonValue::MakeString(geraetid));
    device.Append(QStringLiteral("folge"), number(folge));

    JsonValue body = JsonValue::MakeObject();
    body.Append(QStringLiteral("id"), number(Mangel.id));
    body.Append(QStringLiteral("testtyp"), number(testtyp));
    body.Append(QStringLiteral("mangel"), std::move(mangel));
    body.Append(QStringLiteral("device"), std::move(device));
    return body;
}
