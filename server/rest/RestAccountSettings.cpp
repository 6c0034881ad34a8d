/*
 * Copies the account values the server connection needs out of a cloud settings XML file, and puts
 * a new session back into one. Both functions work on a document object of their own, so nothing
 * is kept between calls; writing loads the section, changes it in memory and saves the whole
 * document last.
 */
#include "server/rest/RestAccountSettings.h"

#include "foundation/settings/MorlatXMLDefine.h"
#include "foundation/settings/TmorlatCloudXMLClass.h"

bool ReadRestAccount(const QString& path, TVexoLogFile* log, RestAccountRecord* record)
{
    TmorlatCloudXMLClass document;
    document.SetLogFile(log);
    if (document.OpenCloudSettings(path, false, false) != MorlatXMLDefine::XML_OK)
        return false;
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
    if (document.ReadServiceAccountSettings(account) != 1)
        return false;
    record->token = account.LastToken.Token;
    record->userGuid = account.UserGUID;
    record->userName = account.UserName;
    record->baseUrl = account.BaseURL;
    return true;
}

bool WriteRestSession(const QString& path, TVexoLogFile* log, const QString& token,
                      std::optional<TDateTime> expiresAt, const QString& userGuid, const QString& userName)
{
    TmorlatCloudXMLClass document;
    document.SetLogFile(log);
    if (document.OpenCloudSettings(path, true, false) != MorlatXMLDefine::XML_OK)
        return false;
    // Values the file held (password, base URL, auto-send list, ...) stay.
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
    // The result is deliberately not a condition: when no section can be read, the session is
    // still written, on top of the struct's initial values.
    document.ReadServiceAccountSettings(account);
    account.LastToken.Token = token;
    if (expiresAt)
        account.LastToken.ExpiresAt = *expiresAt;
    account.UserGUID = userGuid;
    account.UserName = userName;
    if (document.WriteServiceAccountSettings(account) != 1)
        return false;
    return document.SaveXMLFile() == MorlatXMLDefine::XML_OK;
}
