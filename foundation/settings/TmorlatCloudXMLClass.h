#pragma once

#include "foundation/settings/MorlatCloudDefine.h"
#include "foundation/settings/TSimpleXMLInterface.h"

// The maker's cloud settings files ("token.xml", "cnfgsvr.xml",
// "cloudsettings.xml"): scrambled XML with the root
// "MorLat_CloudService_Projectfile", one element per service. Known sections:
// "AzureSpeech" (read only) and "brq" (the server account, read and written).
class TmorlatCloudXMLClass : public TSimpleXMLInterface
{
public:
    static const QString ProjectTag;  // "MorLat_CloudService_Projectfile"

    TmorlatCloudXMLClass();
    ~TmorlatCloudXMLClass() override;

    // Opens the file scrambled, with the version attribute on a created root.
    int OpenCloudSettings(const QString& fileName, bool createIfMissing, bool addExtension = false);

    // "config/cloudsettings.xml" below the maker data folder (folder created,
    // private); empty when the maker data folder is unknown or cannot be made.
    static QString GetCloudSettingsFileName();

    int ReadSpeechServiceSettings(_MORLAT_CLOUD_SETTINGS_STRUCT& settings);
    int ReadSpeechSettingsNode(const QDomElement& section, _MORLAT_CLOUD_SETTINGS_STRUCT& settings);
    int ReadServiceAccountSettings(_MORLAT_CLOUD_AI_SETTINGS_STRUCT& settings);
    int ReadServiceAccountNode(const QDomElement& section, _MORLAT_CLOUD_AI_SETTINGS_STRUCT& settings);
    // Writes into the document only; the caller saves with SaveXMLFile.
    int WriteServiceAccountSettings(const _MORLAT_CLOUD_AI_SETTINGS_STRUCT& settings);
    int WriteServiceAccountNode(QDomElement section, const _MORLAT_CLOUD_AI_SETTINGS_STRUCT& settings);

    // "yyyymmddhhnnss" of a date-time (0 gives the stamp of 1899-12-30).
    static QString FormatCompactDateTime(TDateTime value);
};
