#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QString>

#include <optional>

class TVexoLogFile;

// What the server connection keeps of the "brq" account section of a cloud
// settings file ("token.xml" in the data folder, "cnfgsvr.xml" beside the program).
struct RestAccountRecord {
    QString token;
    QString userGuid;
    QString userName; // the numeric user id as decimal text
    QString baseUrl;
};

// Reads the account section; false when the file is missing or unreadable or holds
// no section. The file is never created here.
bool ReadRestAccount(const QString& path, TVexoLogFile* log, RestAccountRecord* record);

// Stores a new session in the file (created when missing): token, user GUID, user
// name and, when given, the expiry; every other value of the file stays as it was.
bool WriteRestSession(const QString& path, TVexoLogFile* log, const QString& token,
                      std::optional<TDateTime> expiresAt, const QString& userGuid, const QString& userName);
