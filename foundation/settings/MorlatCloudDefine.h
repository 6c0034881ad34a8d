#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QList>
#include <QString>

#include <array>

// Records of the cloud settings files (TmorlatCloudXMLClass).

// Session token of the server account and its expiry.
struct _MORLAT_QUILLO_TOKEN_STRUCT
{
    QString Token;            // stored Base64-encoded; a secret, never logged
    TDateTime ExpiresAt = 0;
};

// Settings of the cloud speech service ("AzureSpeech").
struct _MORLAT_CLOUD_SETTINGS_STRUCT
{
    static constexpr int ModalityCount = 12;

    bool IsCloudServiceActive = false;
    QString AccessKey;        // credential of the speech service; never logged
    std::array<quint8, ModalityCount> Modalities{};
};

// The server account ("brq").
struct _MORLAT_CLOUD_AI_SETTINGS_STRUCT
{
    QString UserName;         // holds the numeric user id in decimal
    QString Password;         // kept as read and written back; never logged
    TDateTime LastCredentialRotation = 0;
    _MORLAT_QUILLO_TOKEN_STRUCT LastToken;
    QString BaseURL;
    QString UserGUID;
    QList<qint32> AutoSend;   // non-negative entries only
};
