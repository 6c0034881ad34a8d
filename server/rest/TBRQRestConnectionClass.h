#pragma once

#include "server/rest/TBRQRestResponse.h"

#include "model/_BRQ_MAENGEL_STRUCT.h"
#include "model/_DEVICE_UPLOAD_STATUS.h"
#include "model/_USER_EMAIL.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class JsonValue;
class RestHttpClient;
struct RestHttpRequest;
struct RestHttpResult;
class TBRQDeviceEntryClass;
class TBRQPraxisInfoClass;
class TBRQZyklusDeviceEntryClass;
class TDjangoUserClass;
class TVexoLogFile;
class TBRQRestConnectionClass;

// Progress of a file call, called on the calling thread between blocks of data.
// contentLength is the announced total (-1 when the reply announces none); setting
// abort ends the transfer, which then counts as failed.
using TReceiveDataEvent =
    std::function<void(TBRQRestConnectionClass* sender, qint64 contentLength, qint64 readCount, bool& abort)>;
using TSendDataEvent =
    std::function<void(TBRQRestConnectionClass* sender, qint64 contentLength, qint64 writeCount, bool& abort)>;

// Client of the review authority's REST API: base URL, the stored session (bearer
// token, user GUID, user id), the reply of the last JSON call and the last error text.
// One object belongs to one thread; every call is synchronous. A call made on a
// worker goes through a connection of its own built from Session(); the owner's
// connection then takes over what that call left (TakeOver).
class TBRQRestConnectionClass {
public:
    // The server and the stored session a connection acts for.
    struct Session {
        QString baseUrl;
        QString tokenFile;
        QString token;
        QString userGuid;
        int userId = 0;
        bool loaded = false;
        // Counts the sessions begun on the owner: a worker's result takes
        // over the session only while no newer one began.
        quint64 generation = 0;
    };

    TBRQRestConnectionClass();
    // A connection for another thread acting for the same server and session.
    explicit TBRQRestConnectionClass(const Session& session);
    virtual ~TBRQRestConnectionClass();
    TBRQRestConnectionClass(const TBRQRestConnectionClass&) = delete;
    TBRQRestConnectionClass& operator=(const TBRQRestConnectionClass&) = delete;

    // Session and token.
    QString GetTokenFileName();
    int LoginUser(const QString& userName, const QString& password);
    bool IsTokenValid();
    bool ReadTokenFile(const QString& tokenFile);
    bool IsLocalTokenValid(const QString& tokenFile);
    void LogResponseError(const QString& sender);

    // JSON calls.
    QString DownloadLastIndexFromServer();
    bool GetDeviceUploadStatus(const TBRQZyklusDeviceEntryClass* entry, BRQClient::_DEVICE_UPLOAD_STATUS& status);
    bool GetUserCommunicationMail(BRQClient::_USER_EMAIL& mail);
    int SetUserCommunicationMail(const QString& email);
    bool GetOnlineBRQClientVersion(int& version);
    std::unique_ptr<TDjangoUserClass> CreateUserClassFromCurrentUserID();
    int SaveImageInfoFromFile(const QString& path);
    int SaveImageInfo(const JsonValue& object);
    int UpdateMangelInfoStruct(const BRQClient::_BRQ_MAENGEL_STRUCT& mangel);

    // File calls.
    int DownloadFile(const QString& url, const QString& saveTo, const TReceiveDataEvent& onReceive);
    int GetOnlineBRQClientZIPBin(int version, const QString& saveTo, const TReceiveDataEvent& onReceive);
    int UploadDeviceZIP(const QString& zipFile, const TBRQPraxisInfoClass* praxis, const TSendDataEvent& onSend,
                        int mangelId, const TBRQZyklusDeviceEntryClass* entry);
    int DownloadDeviceZIP(const QString& praxisId, const TBRQZyklusDeviceEntryClass* entry,
                          const TReceiveDataEvent& onReceive, const QString& saveTo, int mangelId);
    int UploadPraxisSendeBerichtAndSendMail(const QString& reportFile, const TBRQPraxisInfoClass* praxis,
                                            const TSendDataEvent& onSend, const TBRQDeviceEntryClass* device);
    int SendMailViaServer(const QString& subject, const QStringList& receivers, const TSendDataEvent& onSend,
                          const QStringList& attachments, bool isHtml, const QString& message, const QStringList& cc);

    Session CurrentSession() const;
    // After a call made by `other` (on a worker that has ended): this connection
    // holds the session, reply and last error text as if it had made the call.
    void TakeOver(const TBRQRestConnectionClass& other);

    QString LastErrorText() const { return m_lastErrorText; }
    const TBRQRestResponse& Response() const { return m_response; }
    QString BaseURL() const { return m_baseUrl; }
    // Replaces the base URL when it is allowed (https://, or http:// to this computer).
    bool SetBaseURL(const QString& url);
    QString UserGUID() const { return m_userGuid; }
    int UserID() const { return m_userId; }
    QString TokenFileName() const { return m_tokenFile; }
    bool IsDownloadRunning() const { return m_downloadRunning; }
    // The connection's log; it has no file unless the owner opens one.
    TVexoLogFile* Log() const { return m_log.get(); }

    static QString DefaultBaseURL();
    // Default address of the server's password-reset page (opened in the browser).
    static QString DefaultPasswordResetURL();
    // Server values become one path segment or query value.
    static QString EncodeURLValue(const QString& value);
    static inline const QString ServerUnreachableText = QStringLiteral(
        "Der Server ist nicht zu erreichen.\nBitte überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.");
    static inline const QString ReplyTooLargeText = QStringLiteral(
        "Die Antwort des Servers ist zu groß und wurde abgebrochen.\nBitte versuchen Sie es später noch einmal.");
    static inline const QString NoSessionText =
        QStringLiteral("Sie sind nicht angemeldet.\nBitte melden Sie sich erneut an.");
    static inline const QString InternalServerErrorText =
        QStringLiteral("Interner Serverfehler.\nBitte versuchen Sie es später noch einmal.");
    // The text for a refused request: the reply's "error" or "detail" text, else one
    // naming the status.
    static QString StatusErrorText(int status, const JsonValue* reply);

private:
    struct JsonCall {
        bool restFailure = false; // no reply, or a reply with status 500 or above
        int status = 0;
        bool tooLarge = false;    // the reply passed the size limit and was cut off
    };

    void OnRequestToken();
    JsonCall ExecuteJson(const QByteArray& method, const QString& resource, const QByteArray* body,
                         const QString& sender, bool tokenCheck = false);
    int PostImageInfo(const QByteArray& body);
    QString ResourceURL(const QString& resource) const;
    bool HasSession(const QString& sender);
    int SendForm(const QString& path, RestHttpRequest& request, const TSendDataEvent& onSend, RestHttpResult* result);
    int UploadOutcome(const QString& sender, int status, const RestHttpResult& result);
    // Sets the last error text of a request that got no reply and logs why.
    void SetTransportError(const QString& sender, const RestHttpResult& result, int level);
    void Fail(const QString& sender, const QString& text, int level);
    void WriteLog(const QString& sender, const QString& message, int level) const;

    std::unique_ptr<TVexoLogFile> m_log;
    std::unique_ptr<RestHttpClient> m_http;
    TBRQRestResponse m_response;
    QString m_baseUrl;
    QString m_userGuid;
    int m_userId = 0;
    QString m_tokenFile;
    QString m_token;
    bool m_sessionLoaded = false;
    quint64 m_generation = 0;
    // The generation this connection was made for (a worker's).
    quint64 m_baseGeneration = 0;
    QString m_lastErrorText;
    bool m_downloadRunning = false;
};
