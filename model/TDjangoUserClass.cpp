/*
 * Fills a user record from JSON, given either as text or as a parsed value. Both entry points
 * return early on a JSON null and otherwise pass to ReadUser, which overwrites the account fields
 * with what it finds or with a default. The two group fields are written just when a groups member
 * is found, so a record reused for another user keeps the earlier group unless Clear runs first.
 */
#include "model/TDjangoUserClass.h"

#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonValue.h"
#include "model/JsonRecordFields.h"

TDjangoUserClass::TDjangoUserClass()
{
    // Clear sets the same values as the initialisers in the class; a new field needs both.
    Clear();
}

TDjangoUserClass::~TDjangoUserClass() = default;

void TDjangoUserClass::Clear()
{
    id = 0;
    username.clear();
    email.clear();
    first_name.clear();
    last_name.clear();
    group_id = 0;
    group_name.clear();
    is_staff = false;
    is_active = false;
    is_superuser = false;
    date_joined = 0;
    last_login = 0;
}

void TDjangoUserClass::ParseUserJson(const QString& json)
{
    if (json == u"null")
        return;
    // The parsed value lives in this local optional, so the pointer handed on is valid only during
    // the call.
    const std::optional<JsonValue> parsed = ParseJsonText(json);
    ReadUser(parsed ? &*parsed : nullptr);
}

void TDjangoUserClass::ParseUserJson(const JsonValue* value)
{
    // A null pointer is not a JSON null: it goes on to ReadUser.
    if (value != nullptr && value->IsNull())
        return;
    ReadUser(value);
}

void TDjangoUserClass::ReadUser(const JsonValue* value)
{
    id = RecordInt(value, QStringLiteral("id"), 0);
    username = RecordText(value, QStringLiteral("username"));
    email = RecordText(value, QStringLiteral("email"));
    first_name = RecordText(value, QStringLiteral("first_name"));
    last_name = RecordText(value, QStringLiteral("last_name"));
    is_staff = RecordBool(value, QStringLiteral("is_staff"), false);
    is_active = RecordBool(value, QStringLiteral("is_active"), false);
    is_superuser = RecordBool(value, QStringLiteral("is_superuser"), false);
    date_joined = RecordDateTime(value, QStringLiteral("date_joined"));
    last_login = RecordDateTime(value, QStringLiteral("last_login"));

    // Only a top-level "groups" of an object counts; an array walk takes the
    // first group with a non-empty "id" and the first with a non-empty "name".
    const JsonValue* groups =
        (value != nullptr && value->IsObject()) ? FindJsonPair(value, QStringLiteral("groups")) : nullptr;
    if (groups != nullptr) {
        group_id = RecordInt(groups, QStringLiteral("id"), 0);
        group_name = RecordText(groups, QStringLiteral("name"));
    }
}

void TDjangoUserClass::Assign(const TDjangoUserClass* source)
{
    // A null source leaves the record as it is instead of clearing it.
    if (source == nullptr || source == this)
        return;
    id = source->id;
    username = source->username;
    email = source->email;
    first_name = source->first_name;
    last_name = source->last_name;
    group_id = source->group_id;
    group_name = source->group_name;
    is_staff = source->is_staff;
    is_active = source->is_active;
    is_superuser = source->is_superuser;
    date_joined = source->date_joined;
    last_login = source->last_login;
}
