/*
 * Carries out the client's calls to the practice server: login, token storage, JSON requests and
 * file transfers. Most JSON calls go through ExecuteJson, which checks the session, adds the
 * bearer token and leaves the reply in m_response; uploads go through SendForm, downloads through
 * DownloadFile. Failure texts for the user end up in m_lastErrorText. A login only writes the
 * token to the token file; ReadTokenFile has to load it before calls that need a session can use
 * it. A generation number lets TakeOver recognise results that belong to an older session.
 */
#include "server/rest/TBRQRestConnectionClass.h"

#include "server/rest/RestAccountSettings.h"
#include "server/rest/RestHttpClient.h"

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonWriter.h"
#include "foundation/core/TNewTools.h"
#include "foundation/core/TVexoLogFile.h"
#include "foundation/core/Windows1252.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/ProgramLocation.h"
#include "model/TBRQDeviceEntryClass.h"
#include "model/TBRQMangelInfoClass.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TDjangoUserClass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QUrl>

namespace {

const QString kClass = QStringLiteral("TBRQRestConnectionClass::");

QString Sender(const char* method)
{
    return kClass + QLatin1String(method);
}

// Both values serve as connect time-out and as the longest standstill of a transfer, not as its
// total duration. A large upload may take an hour as long as bytes keep moving.
constexpr long kJsonTimeoutSeconds = 30;
constexpr long kFileTimeoutSeconds = 60;

// A bearer token goes into a header line: it must not be able to end that line.
bool IsUsableToken(const QString& token)
{
    if (token.isEmpty())
        return false;
    // Accepts printable ASCII without the blank, 0x21 to 0x7E. This also means that toLatin1()
    // loses nothing when the token is put into the header.
    for (const QChar c : token)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    return true;
}

QByteArray FileNameBytes(const QString& path)
{
    return QFileInfo(path).fileName().toUtf8();
}

// A member of the last reply, read from its tree (parsed once per reply): a reply that
// is an array is searched element by element, as the server may send a list.
QString ReplyValue(const TBRQRestResponse& response, const QString& name)
{
    return GetJsonPathValue(response.JSONValue(), name);
}

// 0 is passed as the fallback, so callers cannot tell a member the server sent as 0 from one that
// could not be read as a number.
int ReplyInt(const TBRQRestResponse& response, const QString& name)
{
    return JsonTextToInt(ReplyValue(response, name), 0);
}

} // namespace

// The production server is named by "cnfgsvr.xml" beside the program; the built-in
// default is a reserved name that never resolves, so credentials can never reach a
// server nobody configured.
QString TBRQRestConnectionClass::DefaultBaseURL()
{
    return QStringLiteral("https://brq.tervan.example:443/api");
}

QString TBRQRestConnectionClass::DefaultPasswordResetURL()
{
    return QStringLiteral("https://brq.tervan.example/password_reset");
}

// Makes a value fit for exactly one path segment or one query value: "a/b c" becomes "a%2Fb%20c",
// so its slash cannot start a new segment.
QString TBRQRestConnectionClass::EncodeURLValue(const QString& value)
{
    // "." and ".." would be dot segments that the URL parser resolves away.
    if (value == QLatin1String(".") || value == QLatin1String(".."))
        return QStringLiteral("%2E").repeated(value.size());
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Starts without a session. Only the base URL is taken from the configuration file, and each early
// return leaves the default in place; token and user come later through ReadTokenFile.
TBRQRestConnectionClass::TBRQRestConnectionClass()
    : m_log(std::make_unique<TVexoLogFile>()), m_http(std::make_unique<RestHttpClient>()), m_baseUrl(DefaultBaseURL())
{
    // "cnfgsvr.xml" beside the program may name another server.
    const QString executable = CurrentExecutablePath();
    if (executable.isEmpty())
        return;
    const QString config = QFileInfo(executable).absolutePath() + QStringLiteral("/cnfgsvr.xml");
    if (!QFileInfo::exists(config))
        return;
    RestAccountRecord record;
    if (ReadRestAccount(config, m_log.get(), &record) && !record.baseUrl.isEmpty()) {
        if (!SetBaseURL(record.baseUrl))
            WriteLog(Sender("TBRQRestConnectionClass"),
                     QStringLiteral("cnfgsvr.xml: base URL refused (https:// required); the default stays."), 3);
    }
}

// Builds a connection that acts for an existing session, without looking at "cnfgsvr.xml". Both
// generation numbers start at the value handed in: m_baseGeneration stays there, while
// m_generation moves on when this object logs in or reads a token file. The difference tells
// TakeOver whether the session was changed here.
TBRQRestConnectionClass::TBRQRestConnectionClass(const Session& session)
    : m_log(std::make_unique<TVexoLogFile>()), m_http(std::make_unique<RestHttpClient>()), m_baseUrl(DefaultBaseURL())
{
    if (!session.baseUrl.isEmpty())
        SetBaseURL(session.baseUrl);
    m_tokenFile = session.tokenFile;
    m_token = session.token;
    m_userGuid = session.userGuid;
    m_userId = session.userId;
    m_sessionLoaded = session.loaded;
    m_generation = session.generation;
    m_baseGeneration = session.generation;
}

TBRQRestConnectionClass::~TBRQRestConnectionClass() = default;

TBRQRestConnectionClass::Session TBRQRestConnectionClass::CurrentSession() const
{
    // Filled by position, so the order must match the members of Session.
    return Session{m_baseUrl, m_tokenFile, m_token, m_userGuid, m_userId, m_sessionLoaded, m_generation};
}

// Brings the result of a call made on another connection into this one. The base URL is not taken
// over, so a change made to it on the other object has no effect here.
void TBRQRestConnectionClass::TakeOver(const TBRQRestConnectionClass& other)
{
    if (&other == this)
        return;
    m_response = other.m_response;
    m_lastErrorText = other.m_lastErrorText;
    // A call that ends after a newer session began (a login, a new token
    // read) hands over its reply only: its session is an old one.
    if (other.m_baseGeneration != m_generation)
        return;
    // Example: the owner is at 5 and starts two workers, both with base 5. The first logs in and
    // goes to 6, so the owner takes its session and moves to 6 as well. The second then finds 5
    // against 6 and delivers only its reply and error text.
    if (other.m_generation != other.m_baseGeneration)
        ++m_generation;
    m_userGuid = other.m_userGuid;
    m_userId = other.m_userId;
    m_tokenFile = other.m_tokenFile;
    m_token = other.m_token;
    m_sessionLoaded = other.m_sessionLoaded;
}

bool TBRQRestConnectionClass::SetBaseURL(const QString& url)
{
    QString trimmed = url.trimmed();
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (!RestHttpClient::IsAllowedUrl(trimmed))
        return false;
    m_baseUrl = trimmed;
    return true;
}

void TBRQRestConnectionClass::WriteLog(const QString& sender, const QString& message, int level) const
{
    m_log->WriteLogEntry(sender, message, level);
}

// Accepts resources with or without a leading slash, so "/auth" and "save-image-info/" both end up
// with exactly one slash after the base URL. A slash at the end is kept as given.
QString TBRQRestConnectionClass::ResourceURL(const QString& resource) const
{
    QString path = resource;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return m_baseUrl + QLatin1Char('/') + path;
}

// An empty result means that there is no data folder; callers check for it before they use the
// path.
QString TBRQRestConnectionClass::GetTokenFileName()
{
    const QString folder = TNewTools().GetClientDataDir(true);
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(QStringLiteral("token.xml"));
}

// A local check only: a token file was read and its token fits into a header. An expired token
// passes too, as only the server can tell. The failure is logged but m_lastErrorText is left
// alone, so the callers set that text themselves.
bool TBRQRestConnectionClass::HasSession(const QString& sender)
{
    if (m_sessionLoaded && IsUsableToken(m_token))
        return true;
    WriteLog(sender, QStringLiteral("No session: the token file was not read or holds no usable token."), 4);
    return false;
}

// ---------------------------------------------------------------------------
// Session and token

int TBRQRestConnectionClass::LoginUser(const QString& userName, const QString& password)
{
    const QString sender = Sender("LoginUser");
    JsonValue body = JsonValue::MakeObject();
    body.Append(QStringLiteral("username"), JsonValue::MakeString(userName.trimmed()));
    body.Append(QStringLiteral("password"), JsonValue::MakeString(password));

    RestHttpRequest request;
    request.method = "POST";
    request.url = ResourceURL(QStringLiteral("/auth"));
    request.headers = {"Content-Type: application/json", "Accept: application/json"};
    request.hasBody = true;
    request.body = WriteJson(body);
    request.connectTimeoutSeconds = kJsonTimeoutSeconds;
    request.lowSpeedSeconds = kJsonTimeoutSeconds;

    m_lastErrorText.clear();
    m_response.Clear();
    const RestHttpResult result = m_http->Execute(request);
    request.body.fill('\0'); // the password does not linger in memory longer than needed
    if (!result.replied) {
        SetTransportError(sender, result, 3);
        return 0;
    }
    // The reply has to be in m_response before OnRequestToken runs, since that method reads status
    // and members from there. It may be called for every status, because it ignores all but 200.
    m_response.Set(result.status, result.body);
    OnRequestToken();
    if (result.status == 200)
        return 1;

    // Writes the server's own words to the log first. The switch then replaces only the text shown
    // to the user, so the log keeps the more precise reason.
    LogResponseError(sender);
    switch (result.status) {
    case 400:
        m_lastErrorText = QStringLiteral(
            "Fehlerhafte Zugangsdaten, bitte überprüfen Sie Ihren Benutzernamen, sowie Ihr Passwort.");
        break;
    case 404:
        m_lastErrorText = QStringLiteral(
            "Der Anmeldeserver ist momentan nicht zu erreichen.\nBitte versuchen Sie es später noch einmal.");
        break;
    case 500:
        m_lastErrorText = QStringLiteral("Interner Serverfehler.\nBitte versuchen Sie es später noch einmal.");
        break;
    default:
        break; // the reply's "error" text stays
    }
    return 0;
}

void TBRQRestConnectionClass::OnRequestToken()
{
    const QString sender = Sender("OnRequestToken");
    WriteLog(sender, QStringLiteral("Request"), 0);
    // Only an accepted login may replace the stored session.
    if (m_response.StatusCode() != 200)
        return;
    const JsonValue* reply = m_response.JSONValue();
    if (!reply || !reply->IsObject()) {
        WriteLog(sender, QStringLiteral("Object is empty"), 3);
        return;
    }
    if (reply->Members().empty()) {
        WriteLog(sender, QStringLiteral("No object found"), 3);
        return;
    }
    // Only a JSON string counts as a token; a number or null is handled like a missing member.
    const JsonValue* tokenValue = FindJsonPair(reply, QStringLiteral("token"));
    const QString token = tokenValue && tokenValue->IsString() ? tokenValue->StringValue() : QString();
    const QString expiry = GetJsonString(reply, QStringLiteral("expiry"));
    m_userId = GetJsonInt(reply, QStringLiteral("user_id"), 0);
    const QString userGuid = GetJsonString(reply, QStringLiteral("brq_user_guid"));
    if (token.isEmpty()) {
        // The reply's members are named, never their values.
        QStringList names;
        for (const auto& member : reply->Members())
            names << member.first;
        WriteLog(sender, QStringLiteral("Token is empty. Members: ") + names.join(QStringLiteral(", ")), 3);
        return;
    }
    if (!IsUsableToken(token)) {
        WriteLog(sender, QStringLiteral("Token refused: it holds characters a header cannot carry."), 3);
        return;
    }
    m_userGuid = userGuid;
    // Marks the start of a new session. Workers that were started before this line carry the old
    // number, and TakeOver will no longer accept their session data.
    ++m_generation;
    // The file last given to ReadTokenFile has priority, so a connection working with its own
    // token file does not write its login into the default one.
    const QString path = m_tokenFile.isEmpty() ? GetTokenFileName() : m_tokenFile;
    if (path.isEmpty()) {
        WriteLog(sender, QStringLiteral("No data folder for the token file."), 3);
        return;
    }
    // Stays unset when the server names no expiry; the date already in the file is then left as it
    // is.
    std::optional<TDateTime> expiresAt;
    if (!expiry.isEmpty())
        expiresAt = CompactToDateTimePadded(expiry);
    // The numeric user id is stored as text in the user name field, from where ReadTokenFile turns
    // it back into a number. m_token is not changed here.
    WriteRestSession(path, m_log.get(), token, expiresAt, m_userGuid, QString::number(m_userId));
}

// Reads the token file afresh on each call and then asks the server, so this blocks for a network
// round trip and replaces the session held in memory.
bool TBRQRestConnectionClass::IsTokenValid()
{
    const QString path = GetTokenFileName();
    if (path.isEmpty())
        return false;
    return ReadTokenFile(path);
}

// Replaces the session by what the file holds and has the server judge it. The token is taken over
// even if it is unusable, because the server's answer decides whether the file is kept. When the
// file cannot be read, token and user stay as they were and no request is sent.
bool TBRQRestConnectionClass::ReadTokenFile(const QString& tokenFile)
{
    m_tokenFile = tokenFile;
    RestAccountRecord record;
    if (!ReadRestAccount(tokenFile, m_log.get(), &record))
        return false;
    ++m_generation;
    m_token = record.token;
    // Must be set before the call of IsLocalTokenValid below. That method reads the file again
    // while no session is loaded, and the two would call each other without end.
    m_sessionLoaded = true;
    m_userGuid = record.userGuid;
    bool ok = false;
    // The field normally holds the id as decimal text: " 42 " gives 42, while a name such as
    // "anna" gives 0.
    const int id = record.userName.trimmed().toInt(&ok, 10);
    m_userId = ok ? id : 0;
    return IsLocalTokenValid(tokenFile);
}

// Puts the loaded token to the server's test. Without a loaded session it hands over to
// ReadTokenFile, which comes back here once the file has been read.
bool TBRQRestConnectionClass::IsLocalTokenValid(const QString& tokenFile)
{
    if (!m_sessionLoaded)
        return ReadTokenFile(tokenFile);
    const QString sender = Sender("IsLocalTokenValid");
    m_lastErrorText.clear();
    const JsonCall call = ExecuteJson("GET", QStringLiteral("/auth/test"), nullptr, sender, true);
    // No answer, or a server error of 500 and above, says nothing about the token. The file is
    // therefore kept, and the same token can be tried again later.
    if (call.restFailure) {
        m_lastErrorText = call.tooLarge ? ReplyTooLargeText : ServerUnreachableText;
        return false;
    }
    if (call.status == 200)
        return true;
    m_lastErrorText = QStringLiteral("Fehler bei der Anmeldung. Code: ") + QString::number(call.status);
    // Reached for every answer below 500 other than 200, for example 401. The file is removed so
    // that a token the server turned down is not loaded again.
    if (QFileInfo::exists(tokenFile))
        QFile::remove(tokenFile);
    return false;
}

void TBRQRestConnectionClass::LogResponseError(const QString& sender)
{
    m_lastErrorText = StatusErrorText(m_response.StatusCode(), m_response.JSONValue());
    WriteLog(sender, m_lastErrorText, 3);
}

QString TBRQRestConnectionClass::StatusErrorText(int status, const JsonValue* reply)
{
    // The server's own message comes first, "error" before "detail". A 403 with a "detail" of
    // "Gesperrt" yields "Gesperrt"; without such a text it yields the login message with code 403,
    // and a 502 yields the general server error.
    for (const QString& name : {QStringLiteral("error"), QStringLiteral("detail")}) {
        const QString text = GetJsonPathValue(reply, name).trimmed();
        if (!text.isEmpty() && text != QLatin1String("null"))
            return text;
    }
    if (status >= 500)
        return InternalServerErrorText;
    if (status == 401 || status == 403)
        return QStringLiteral("Fehler bei der Anmeldung. Code: ") + QString::number(status);
    return QStringLiteral("Fehler bei der Anfrage an den Server. Code: ") + QString::number(status);
}

// For requests that brought no complete reply. The technical reason goes to the log only; the user
// gets one of three plain sentences. An oversized reply is named first because the server was
// reached in that case, and calling it unreachable would mislead.
void TBRQRestConnectionClass::SetTransportError(const QString& sender, const RestHttpResult& result, int level)
{
    WriteLog(sender, result.errorText, level);
    if (result.tooLarge)
        m_lastErrorText = ReplyTooLargeText;
    else if (result.aborted)
        m_lastErrorText = QStringLiteral("Die Übertragung wurde abgebrochen.");
    else
        m_lastErrorText = ServerUnreachableText;
}

// Reports a failure found on this side with the same text for user and log; no reply is involved,
// so m_response stays as it is.
void TBRQRestConnectionClass::Fail(const QString& sender, const QString& text, int level)
{
    m_lastErrorText = text;
    WriteLog(sender, text, level);
}

// The common path of the JSON calls. restFailure covers a missing session, no reply and every
// status from 500 up; m_lastErrorText is then already set and the caller just returns. Statuses
// below 500, such as 401 or 404, come back as ordinary answers, so a caller that needs success has
// to test call.status. The body pointer is used only during the call; null sends no body.
TBRQRestConnectionClass::JsonCall TBRQRestConnectionClass::ExecuteJson(const QByteArray& method,
                                                                       const QString& resource,
                                                                       const QByteArray* body, const QString& sender,
                                                                       bool tokenCheck)
{
    JsonCall call;
    m_response.Clear();
    // Every call says why it failed; a text of an earlier call never stays.
    m_lastErrorText.clear();
    // A loaded token file without a usable token is still put to the server's test, without
    // the header it could not carry: the server's answer (not a guess) decides about the file.
    const bool tokenCheckWithoutToken = tokenCheck && m_sessionLoaded && !IsUsableToken(m_token);
    if (!tokenCheckWithoutToken && !HasSession(sender)) {
        call.restFailure = true;
        m_lastErrorText = NoSessionText;
        return call;
    }
    RestHttpRequest request;
    request.method = method;
    request.url = ResourceURL(resource);
    request.headers = {"Accept: application/json"};
    if (!tokenCheckWithoutToken)
        request.headers << "Authorization: Bearer " + m_token.toLatin1();
    if (body) {
        request.headers << "Content-Type: application/json";
        request.hasBody = true;
        request.body = *body;
    }
    request.connectTimeoutSeconds = kJsonTimeoutSeconds;
    request.lowSpeedSeconds = kJsonTimeoutSeconds;
    const RestHttpResult result = m_http->Execute(request);
    if (!result.replied) {
        call.restFailure = true;
        call.tooLarge = result.tooLarge;
        SetTransportError(sender, result, 4);
        return call;
    }
    // Stored for error statuses as well, because LogResponseError and StatusErrorText look for the
    // server's message in this reply.
    m_response.Set(result.status, result.body);
    call.status = result.status;
    if (result.status >= 500) {
        call.restFailure = true;
        m_lastErrorText = StatusErrorText(result.status, m_response.JSONValue());
        WriteLog(sender, QStringLiteral("Server error: HTTP ") + QString::number(result.status), 4);
    }
    return call;
}

// ---------------------------------------------------------------------------
// JSON calls

QString TBRQRestConnectionClass::DownloadLastIndexFromServer()
{
    const QString sender = Sender("DownloadLastIndexFromServer");
    const JsonCall call =
        ExecuteJson("GET", QStringLiteral("/praxisinfo/") + EncodeURLValue(m_userGuid), nullptr, sender);
    if (call.restFailure)
        return {};
    if (call.status != 200) {
        LogResponseError(sender);
        return {};
    }
    // A 200 alone is not enough: an error page of a proxy, for instance, would fail here and never
    // reach the disk.
    const JsonValue* index = m_response.JSONValue();
    if (!index || !index->IsObject()) {
        // Keep the last good copy rather than replace it by something unreadable.
        WriteLog(sender, QStringLiteral("The practice index is not a JSON object."), 3);
        m_lastErrorText = QStringLiteral("Die Praxisdaten konnten nicht vom Server geladen werden.");
        return {};
    }
    const QString folder = TNewTools().GetClientDataDir(true);
    if (folder.isEmpty()) {
        m_lastErrorText = QStringLiteral("The data folder is not available.");
        WriteLog(sender, m_lastErrorText, 4);
        return {};
    }
    const QString path = QDir(folder).filePath(QStringLiteral("index.json"));
    QString error;
    // Writes the parsed tree instead of the received bytes, so the file holds well-formed JSON.
    // The old index.json is replaced only as a whole, and its path is returned only after that has
    // worked.
    if (!WriteFileAtomically(path, WriteJson(*index) + "\r\n", &error, true)) {
        m_lastErrorText = QStringLiteral("index.json could not be written: ") + error;
        WriteLog(sender, m_lastErrorText, 4);
        return {};
    }
    return path;
}

bool TBRQRestConnectionClass::GetDeviceUploadStatus(const TBRQZyklusDeviceEntryClass* entry,
                                                    BRQClient::_DEVICE_UPLOAD_STATUS& status)
{
    // Tested before the entry is used to build the resource. On each false return the caller's
    // status structure is left untouched.
    if (!entry) {
        Fail(Sender("GetDeviceUploadStatus"), QStringLiteral("No device entry given."), 4);
        return false;
    }
    const QString sender = Sender("GetDeviceUploadStatus");
    const JsonCall call = ExecuteJson(
        "GET", QStringLiteral("/praxisinfo/getuploadstatus/") + EncodeURLValue(entry->zyklusgeraetid), nullptr, sender);
    if (call.restFailure)
        return false;
    status.status = ReplyInt(m_response, QStringLiteral("status"));
    status.registerdate = CompactToDateTimePadded(ReplyValue(m_response, QStringLiteral("registerdate")));
    return true;
}

// Asks with the GUID of the loaded session. The caller's structure is filled only after a 200, so
// on false it still holds its former values and can be kept.
bool TBRQRestConnectionClass::GetUserCommunicationMail(BRQClient::_USER_EMAIL& mail)
{
    const QString sender = Sender("GetUserCommunicationMail");
    const JsonCall call =
        ExecuteJson("GET", QStringLiteral("/usercommail/") + EncodeURLValue(m_userGuid), nullptr, sender);
    if (call.restFailure)
        return false;
    if (call.status != 200) {
        LogResponseError(sender);
        return false;
    }
    mail.validated = ReplyInt(m_response, QStringLiteral("validated"));
    mail.email = ReplyValue(m_response, QStringLiteral("email"));
    mail.validateurl = ReplyValue(m_response, QStringLiteral("validateurl"));
    return true;
}

int TBRQRestConnectionClass::SetUserCommunicationMail(const QString& email)
{
    const QString sender = Sender("SetUserCommunicationMail");
    JsonValue body = JsonValue::MakeObject();
    body.Append(QStringLiteral("user_id"), JsonValue::MakeNumber(static_cast<qint64>(m_userId)));
    body.Append(QStringLiteral("email"), JsonValue::MakeString(email));
    body.Append(QStringLiteral("brq_user_guid"), JsonValue::MakeString(m_userGuid));
    // Needs a name of its own because ExecuteJson takes the body by pointer and the bytes must
    // live until it returns.
    const QByteArray bytes = WriteJson(body);
    const JsonCall call = ExecuteJson("POST", QStringLiteral("/setusercommail/"), &bytes, sender);
    if (call.restFailure)
        return 0;
    // 200 and 201 both count as stored, so it makes no difference whether the server reports a
    // changed or a newly created record.
    if (call.status == 200 || call.status == 201)
        return 1;
    LogResponseError(sender);
    return 0;
}

// Runs through ExecuteJson like the others and therefore needs a loaded session. On false,
// `version` keeps its value and must not be read as an answer.
bool TBRQRestConnectionClass::GetOnlineBRQClientVersion(int& version)
{
    const JsonCall call =
        ExecuteJson("GET", QStringLiteral("/getclientupdateversion/"), nullptr, Sender("GetOnlineBRQClientVersion"));
    if (call.restFailure)
        return false;
    version = ReplyInt(m_response, QStringLiteral("version"));
    return true;
}

// Asks with the id from the token file, which is 0 when that file held no number. The caller owns
// the returned object; null means failure, with the reason in m_lastErrorText.
std::unique_ptr<TDjangoUserClass> TBRQRestConnectionClass::CreateUserClassFromCurrentUserID()
{
    const QString sender = Sender("CreateUserClassFromCurrentUserID");
    const JsonCall call =
        ExecuteJson("GET", QStringLiteral("/userdetail/") + QString::number(m_userId), nullptr, sender);
    if (call.restFailure)
        return nullptr;
    if (call.status != 200) {
        LogResponseError(sender);
        return nullptr;
    }
    auto user = std::make_unique<TDjangoUserClass>();
    user->ParseUserJson(m_response.JSONText().trimmed());
    return user;
}

// Checks the file step by step and sends nothing unless it was read completely and holds a JSON
// object. Returns the id the server assigned, or 0 on failure.
int TBRQRestConnectionClass::SaveImageInfoFromFile(const QString& path)
{
    m_lastErrorText.clear();
    QFile file(path);
    if (!file.exists()) {
        m_lastErrorText = path + QStringLiteral(" not found.");
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastErrorText = file.errorString();
        return 0;
    }
    const QByteArray bytes = file.readAll();
    // readAll() hands back what it got even when reading broke off, so only the error state shows
    // that the record is incomplete.
    if (file.error() != QFileDevice::NoError) {
        m_lastErrorText = file.errorString();
        return 0;
    }
    // The side file goes out as stored (member order and repeated "upload_date" members
    // included), in UTF-8; a file in the 8-bit code page is re-encoded, nothing else changes.
    QString text = DecodeUtf8OrWindows1252(bytes);
    // A byte order mark arrives as U+FEFF and is not part of the JSON. It is removed here, before
    // both the check and the sending use the text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Parsing serves only as a check. The text itself is sent below, since writing out the tree
    // could change the record's form.
    const std::optional<JsonValue> value = ParseJsonText(text);
    if (!value || !value->IsObject()) {
        Fail(Sender("SaveImageInfoFromFile"), path + QStringLiteral(" holds no JSON object."), 3);
        return 0;
    }
    return PostImageInfo(text.trimmed().toUtf8());
}

// For records built in memory. Here the tree is serialised, unlike in SaveImageInfoFromFile, which
// passes the file's text on.
int TBRQRestConnectionClass::SaveImageInfo(const JsonValue& object)
{
    if (!object.IsObject()) {
        Fail(Sender("SaveImageInfo"), QStringLiteral("The image record is no JSON object."), 3);
        return 0;
    }
    return PostImageInfo(WriteJson(object));
}

// The shared end of both ways to save an image record, which is why both are logged under the same
// name. Only 201 counts as saved; a 200 is treated as an error. As 0 means failure, callers can
// use the result as an id only when it is not 0.
int TBRQRestConnectionClass::PostImageInfo(const QByteArray& body)
{
    const QString sender = Sender("SaveImageInfo");
    const JsonCall call = ExecuteJson("POST", QStringLiteral("save-image-info/"), &body, sender);
    if (call.restFailure)
        return 0;
    if (call.status == 201)
        return ReplyInt(m_response, QStringLiteral("image_info_id"));
    LogResponseError(sender);
    return 0;
}

// The result is read like an HTTP status: 200 for success, the server's own code for a refusal
// such as 404, and 0 when there was no session, no reply or a server error. A record without a
// positive id gives 400 without any request being sent.
int TBRQRestConnectionClass::UpdateMangelInfoStruct(const BRQClient::_BRQ_MAENGEL_STRUCT& mangel)
{
    const QString sender = Sender("UpdateMangelInfoStruct");
    if (mangel.id <= 0) {
        Fail(sender, QStringLiteral("The defect has no id."), 3);
        return 400;
    }
    QByteArray body;
    {
        TBRQMangelInfoClass info;
        info.Mangel = mangel;
        body = WriteJson(info.MangelToJson());
    }
    const JsonCall call = ExecuteJson("PATCH", QStringLiteral("save-mangel-info/"), &body, sender);
    if (call.restFailure)
        return 0;
    if (call.status == 200)
        return 200;
    LogResponseError(sender);
    return call.status;
}

// ---------------------------------------------------------------------------
// File calls

int TBRQRestConnectionClass::DownloadFile(const QString& url, const QString& saveTo,
                                          const TReceiveDataEvent& onReceive)
{
    const QString sender = Sender("DownloadFile");
    m_lastErrorText.clear();
    if (saveTo.isEmpty()) {
        Fail(sender, QStringLiteral("Saveto is empty"), 3);
        return 0;
    }
    QString reason;
    // Execute would refuse such an address too, but only after the existing file had been deleted
    // below. Checking here keeps that file when the address is not allowed.
    if (!RestHttpClient::IsAllowedUrl(url, &reason)) {
        Fail(sender, reason, 4);
        return 0;
    }
    // From here on a failure leaves nothing at saveTo, not even the previous file. QSaveFile alone
    // would have kept that one until the commit.
    if (QFileInfo::exists(saveTo) && !QFile::remove(saveTo)) {
        Fail(sender, QStringLiteral("The old file could not be deleted: ") + saveTo, 4);
        return 0;
    }
    // Written under a temporary name and renamed only when the whole file arrived with
    // a success status: a failed or aborted download leaves nothing behind.
    QSaveFile file(saveTo);
    if (!file.open(QIODevice::WriteOnly)) {
        Fail(sender, file.errorString(), 4);
        return 0;
    }
    // No Authorization header is added, so the session token does not travel to an address that a
    // caller passes in.
    RestHttpRequest request;
    request.url = url;
    request.connectTimeoutSeconds = kFileTimeoutSeconds;
    request.lowSpeedSeconds = kFileTimeoutSeconds;
    request.sink = &file;
    // Holds references to the callback and to this object, which is valid because Execute returns
    // only after the transfer has ended. When the callback sets abort, the returned false makes
    // libcurl stop and the result counts as aborted.
    request.onDownload = [this, &onReceive](qint64 total, qint64 done) {
        bool abort = false;
        if (onReceive)
            onReceive(this, total, done, abort);
        return !abort;
    };
    // True exactly while Execute is running, and thus also whenever the receive callback is
    // called.
    m_downloadRunning = true;
    const RestHttpResult result = m_http->Execute(request);
    m_downloadRunning = false;
    // Not the server's fault when the file could not be written here. Qt does
    // not keep why a write failed: a write that failed with (almost) no room
    // left, the partial file still there, met a full disk.
    const auto saveFailure = [&saveTo]() {
        const QStorageInfo storage(QFileInfo(saveTo).absolutePath());
        // Less than 1 MiB (1048576 bytes) free counts as a full disk; with more room left the
        // general text is used.
        const bool full = storage.isValid() && storage.bytesAvailable() < 1024 * 1024;
        return full ? QStringLiteral("Auf dem Datenträger ist nicht genug Platz frei.")
                    : QStringLiteral("Die empfangenen Daten konnten nicht gespeichert werden.");
    };
    if (!result.replied) {
        SetTransportError(sender, result, 4);
        // Replaces the network text set one line earlier when the cause was the local file. It has
        // to be asked before cancelWriting, which removes the partial file and would free the very
        // space that was missing.
        if (file.error() != QFileDevice::NoError)
            m_lastErrorText = saveFailure();
        file.cancelWriting();
        return 0;
    }
    // Redirects are not followed, so a 302 ends here too. The body of such a reply was already
    // written to the temporary file and is thrown away with it.
    if (result.status < 200 || result.status > 299) {
        Fail(sender, QStringLiteral("Download failed. Server responded with status: ") + QString::number(result.status),
             3);
        file.cancelWriting();
        return 0;
    }
    // Puts the finished file in its place under the final name. This can still fail after a
    // complete transfer, so success is reported only afterwards.
    if (!file.commit()) {
        WriteLog(sender, file.errorString(), 4);
        m_lastErrorText = saveFailure();
        return 0;
    }
    return 1;
}

// Works in two steps: a JSON call with the session token fetches a link, then DownloadFile loads
// that link. Returns 1 when the file is in place and 0 otherwise.
int TBRQRestConnectionClass::GetOnlineBRQClientZIPBin(int version, const QString& saveTo,
                                                      const TReceiveDataEvent& onReceive)
{
    const QString sender = Sender("GetOnlineBRQClientZIPBin");
    const JsonCall call =
        ExecuteJson("GET", QStringLiteral("/generate-link/") + QString::number(version), nullptr, sender);
    if (call.restFailure)
        return 0;
    if (call.status != 200) {
        LogResponseError(sender);
        return 0;
    }
    const QString link = ReplyValue(m_response, QStringLiteral("download_url"));
    // The link is appended to the base URL: only a path keeps it on this server.
    if (!link.startsWith(QLatin1Char('/'))) {
        Fail(sender, QStringLiteral("The download link is no path below the server."), 3);
        return 0;
    }
    return DownloadFile(m_baseUrl + link, saveTo, onReceive);
}

// Follows the same two steps as GetOnlineBRQClientZIPBin, with the device entry describing which
// archive the link is for.
int TBRQRestConnectionClass::DownloadDeviceZIP(const QString& praxisId, const TBRQZyklusDeviceEntryClass* entry,
                                               const TReceiveDataEvent& onReceive, const QString& saveTo, int mangelId)
{
    if (!entry) {
        Fail(Sender("DownloadDeviceZIP"), QStringLiteral("No device entry given."), 4);
        return 0;
    }
    const QString sender = Sender("DownloadDeviceZIP");
    // Each text value is encoded by itself, so an "&" inside one cannot start another parameter:
    // "A&B" is sent as "A%26B". The two numbers need no encoding.
    const QString resource = QStringLiteral("/generate-device-link/?praxis_guid=") + EncodeURLValue(praxisId)
        + QStringLiteral("&zyklus_guid=") + EncodeURLValue(entry->zyklusid)
        + QStringLiteral("&zyklus_device_guid=") + EncodeURLValue(entry->zyklusgeraetid)
        + QStringLiteral("&zyklus_kennung=") + EncodeURLValue(entry->zyklus) + QStringLiteral("&folge=")
        + QString::number(entry->folge) + QStringLiteral("&device_guid=") + EncodeURLValue(entry->geraetid)
        + QStringLiteral("&mangel_id=") + QString::number(mangelId);
    const JsonCall call = ExecuteJson("GET", resource, nullptr, sender);
    if (call.restFailure)
        return 0;
    if (call.status != 200) {
        LogResponseError(sender);
        return 0;
    }
    const QString link = ReplyValue(m_response, QStringLiteral("download_url"));
    // The leading slash ends the host name. With a base URL that has no path, a link like
    // ".other.example/x" would otherwise lengthen the host and lead to another server.
    if (!link.startsWith(QLatin1Char('/'))) {
        Fail(sender, QStringLiteral("The download link is no path below the server."), 3);
        return 0;
    }
    return DownloadFile(m_baseUrl + link, saveTo, onReceive);
}

// Completes a request whose form parts are already filled in and sends it. The token goes into the
// header unchecked, so callers must have passed HasSession first. The path must begin with a
// slash, as it is appended to the base URL directly. Without a reply the returned status is 500,
// and *result tells whether that number came from the server.
int TBRQRestConnectionClass::SendForm(const QString& path, RestHttpRequest& request, const TSendDataEvent& onSend,
                                      RestHttpResult* result)
{
    request.method = "POST";
    request.url = m_baseUrl + path;
    request.headers = {"Accept: application/json", "Authorization: Bearer " + m_token.toLatin1()};
    request.isForm = true;
    request.connectTimeoutSeconds = kFileTimeoutSeconds;
    request.lowSpeedSeconds = kFileTimeoutSeconds;
    request.onUpload = [this, &onSend](qint64 total, qint64 done) {
        bool abort = false;
        if (onSend)
            onSend(this, total, done, abort);
        return !abort;
    };
    *result = m_http->Execute(request);
    return result->replied ? result->status : 500;
}

// 201 is the only acceptance of a file upload; no reply at all counts as 500.
int TBRQRestConnectionClass::UploadOutcome(const QString& sender, int status, const RestHttpResult& result)
{
    if (!result.replied) {
        SetTransportError(sender, result, 4);
        return 500;
    }
    // Other codes are returned as they came, even a 200, which still sets an error text. Callers
    // have to compare with 201 and not with a range.
    if (status == 201)
        return 201;
    WriteLog(sender, QStringLiteral("Upload failed. Server responded with status: ") + QString::number(status), 3);
    // The body is parsed here because uploads do not fill m_response. If it is no JSON, null is
    // passed on and the text follows from the status alone.
    const std::optional<JsonValue> reply = ParseJson(result.body);
    m_lastErrorText = StatusErrorText(status, reply ? &*reply : nullptr);
    return status;
}

// Failures found on this side use the same scale as the server's answers: 404 for a missing
// archive and 500 for missing arguments, no session or no reply. A caller therefore judges one
// number, and m_lastErrorText tells the cases apart.
int TBRQRestConnectionClass::UploadDeviceZIP(const QString& zipFile, const TBRQPraxisInfoClass* praxis,
                                             const TSendDataEvent& onSend, int mangelId,
                                             const TBRQZyklusDeviceEntryClass* entry)
{
    const QString sender = Sender("UploadDeviceZIP");
    m_lastErrorText.clear();
    if (!QFileInfo(zipFile).isFile()) {
        Fail(sender, zipFile + QStringLiteral(" not found."), 3);
        return 404;
    }
    if (!praxis || !entry) {
        Fail(sender, QStringLiteral("No practice or device entry given."), 4);
        return 500;
    }
    // SendForm does not test the session, so this has to happen before it builds the header.
    if (!HasSession(sender)) {
        m_lastErrorText = NoSessionText;
        return 500;
    }
    RestHttpRequest request;
    // The archive is named by its path and read while sending, so it is not loaded into memory as
    // a whole. It must not be moved or deleted before the call returns.
    request.form = {
        RestFormPart::File("file", zipFile, FileNameBytes(zipFile), "application/zip"),
        RestFormPart::Text("praxis_guid", praxis->stammid.toUtf8()),
        RestFormPart::Text("zyklus_guid", entry->zyklusid.toUtf8()),
        RestFormPart::Text("zyklus_device_guid", entry->zyklusgeraetid.toUtf8()),
        RestFormPart::Text("zyklus_kennung", entry->zyklus.toUtf8()),
        RestFormPart::Text("folge", QByteArray::number(entry->folge)),
        RestFormPart::Text("device_guid", entry->geraetid.toUtf8()),
        RestFormPart::Text("mangel_id", QByteArray::number(mangelId)),
    };
    RestHttpResult result;
    const int status = SendForm(QStringLiteral("/upload-vault/"), request, onSend, &result);
    return UploadOutcome(sender, status, result);
}

// Uses the same checks and return codes as UploadDeviceZIP, but for a PDF report. The receiver's
// address is taken from the practice object and not fetched from the server, so it must be filled
// before the call.
int TBRQRestConnectionClass::UploadPraxisSendeBerichtAndSendMail(const QString& reportFile,
                                                                 const TBRQPraxisInfoClass* praxis,
                                                                 const TSendDataEvent& onSend,
                                                                 const TBRQDeviceEntryClass* device)
{
    const QString sender = Sender("UploadPraxisSendeBerichtAndSendMail");
    m_lastErrorText.clear();
    if (!QFileInfo(reportFile).isFile()) {
        Fail(sender, reportFile + QStringLiteral(" not found."), 3);
        return 404;
    }
    if (!praxis || !device) {
        Fail(sender, QStringLiteral("No practice or device given."), 4);
        return 500;
    }
    if (!HasSession(sender)) {
        m_lastErrorText = NoSessionText;
        return 500;
    }
    RestHttpRequest request;
    request.form = {
        RestFormPart::File("file", reportFile, FileNameBytes(reportFile), "application/pdf"),
        RestFormPart::Text("sendtomail", praxis->CommunicationEMail.email.toUtf8()),
        RestFormPart::Text("device_name", device->DeviceNameEntry.text01.toUtf8()),
        RestFormPart::Text("serial_nr", device->seriennr.toUtf8()),
    };
    RestHttpResult result;
    const int status = SendForm(QStringLiteral("/upload-bericht/"), request, onSend, &result);
    return UploadOutcome(sender, status, result);
}

// Sends subject, text and receivers as one JSON part and each attachment as a file part of the
// same form. Both 200 and 201 are returned as 200, so callers have a single success value, unlike
// the uploads with their 201.
int TBRQRestConnectionClass::SendMailViaServer(const QString& subject, const QStringList& receivers,
                                               const TSendDataEvent& onSend, const QStringList& attachments,
                                               bool isHtml, const QString& message, const QStringList& cc)
{
    const QString sender = Sender("SendMailViaServer");
    if (!HasSession(sender)) {
        m_lastErrorText = QStringLiteral("500: No session.");
        return 500;
    }
    JsonValue data = JsonValue::MakeObject();
    data.Append(QStringLiteral("subject"), JsonValue::MakeString(subject));
    data.Append(QStringLiteral("message"), JsonValue::MakeString(message));
    data.Append(QStringLiteral("receiver"), StringsToJsonArray(receivers));
    data.Append(QStringLiteral("cc"), StringsToJsonArray(cc));
    data.Append(QStringLiteral("is_html"), JsonValue::MakeBool(isHtml));

    RestHttpRequest request;
    request.form.push_back(RestFormPart::Text("email_data", WriteJson(data), "application/json"));
    // A missing attachment is logged and skipped, and the mail still goes out. The number comes
    // from the list position, so if the second of three files is missing, the parts are called
    // attachment_0 and attachment_2.
    for (int i = 0; i < attachments.size(); ++i) {
        const QString& path = attachments.at(i);
        if (QFileInfo(path).isFile()) {
            request.form.push_back(RestFormPart::File("attachment_" + QByteArray::number(i), path,
                                                      FileNameBytes(path), "application/octet-stream"));
        } else {
            WriteLog(sender, QStringLiteral("Attachment file not found: ") + path, 3);
        }
    }
    RestHttpResult result;
    const int status = SendForm(QStringLiteral("/send-mail-with-attachments/"), request, onSend, &result);
    // Tested before the status, because SendForm also returns 500 when no reply came. The prefix
    // gives the text the same code as the return value.
    if (!result.replied) {
        SetTransportError(sender, result, 4);
        m_lastErrorText.prepend(QStringLiteral("500: "));
        return 500;
    }
    if (status == 200 || status == 201)
        return 200;
    m_lastErrorText = QStringLiteral("Mail send failed. Server responded with status: ") + QString::number(status);
    WriteLog(sender, m_lastErrorText, 3);
    return status;
}
