#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QString>

class JsonValue;

// The server's user account ("/userdetail/", or "DjangoUserInfo" of the
// practice index).
class TDjangoUserClass {
public:
    TDjangoUserClass();
    virtual ~TDjangoUserClass();

    int id = 0;
    QString username;
    QString email;
    QString first_name;
    QString last_name;
    int group_id = 0;     // "id" of the first group that has one
    QString group_name;   // "name" of the first group that has one
    bool is_staff = false;
    bool is_active = false;
    bool is_superuser = false;
    TDateTime date_joined = 0;
    TDateTime last_login = 0;

    void Clear();
    // Fills the record from the JSON text of one user. The text "null"
    // leaves it unchanged; a missing "groups" keeps the group fields.
    void ParseUserJson(const QString& json);
    // The same for an already parsed value (a JSON null leaves it unchanged).
    void ParseUserJson(const JsonValue* value);
    void Assign(const TDjangoUserClass* source);

private:
    void ReadUser(const JsonValue* value);
};
