// Sign-in, the stored session ("token.xml") and the connection's transport rules,
// against the in-process test server.
#include "server/rest/TBRQRestConnectionClass.h"

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonWriter.h"
#include "foundation/core/TVexoLogFile.h"
#include "foundation/settings/TCowCodeClass.h"
#include "foundation/settings/TSimpleXMLInterface.h"
#include "foundation/settings/TmorlatCloudXMLClass.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "server/rest/RestAccountSettings.h"
#include "server/rest/RestHttpClient.h"
#include "server/rest/RestWorkerCall.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <future>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;
using tervan::testserver::TestServer;

namespace {

// A missing or unreadable file gives the same empty array as an empty one. Comparing the token
// file before and after a call therefore says something only when a sign-in has put content there
// first, as the tests below do.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the token file back through the settings document, so the checks see decoded fields and
// not raw bytes. A file that does not open is not reported: the caller gets the account as it was
// constructed.
_MORLAT_CLOUD_AI_SETTINGS_STRUCT ReadAccount(const QString& path)
{
    TmorlatCloudXMLClass document;
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
    if (document.OpenCloudSettings(path, false, false) == MorlatXMLDefine::XML_OK)
        document.ReadServiceAccountSettings(account);
    return account;
}

// Expected when a login or token check gets no reply, when the certificate is refused, and when a
// token check is answered with 500 or 503. It is spelled out here, so a changed wording in the
// connection class makes these tests fail.
const QString kUnreachable = QStringLiteral(
    "Der Server ist nicht zu erreichen.\nBitte überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.");

class RestSessionTest : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture anew for each test, so request counts and the token file
    // do not carry over. Connections local to a test body are destroyed before this member.
    RestTestEnvironment env;
};

} // namespace

// The steps depend on their order: a connection without a token file, the login that writes one,
// the stored fields, and last a token check that sends the token just received.
TEST_F(RestSessionTest, LoginPostsCredentialsAndStoresTheSessionPrivately)
{
    TBRQRestConnectionClass connection;
    ASSERT_EQ(connection.BaseURL(), env.BaseUrl()) << "cnfgsvr.xml beside the program names the server";
    EXPECT_FALSE(connection.IsTokenValid()); // no token file yet: no request
    EXPECT_EQ(env.Server().Requests().size(), 0u);
    EXPECT_TRUE(connection.LastErrorText().isEmpty());

    // The blanks around the user name are deliberate: the body compared below must hold
    // "praxis.test" without them.
    ASSERT_EQ(connection.LoginUser(QStringLiteral("  praxis.test "), RestTestEnvironment::kPassword), 1);

    const auto login = env.Server().LastRequest(Endpoint::Auth);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->method, "POST");
    EXPECT_EQ(login->target, "/api/auth");
    EXPECT_EQ(login->Header("Content-Type"), "application/json");
    EXPECT_FALSE(login->HasHeader("Authorization"));
    JsonValue expected = JsonValue::MakeObject();
    expected.Append(QStringLiteral("username"), JsonValue::MakeString(QStringLiteral("praxis.test")));
    expected.Append(QStringLiteral("password"), JsonValue::MakeString(RestTestEnvironment::kPassword));
    // This compares bytes, so the order of the members counts: username first, then password.
    EXPECT_EQ(QByteArray::fromStdString(login->body), WriteJson(expected));

    // The server issues the token, so the test takes it from the login reply. It has to be read
    // before the token check further down, which brings a reply of its own.
    const QString token = GetJsonString(connection.Response().JSONValue(), QStringLiteral("token"));
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(connection.UserID(), RestTestEnvironment::kUserId);
    EXPECT_EQ(connection.UserGUID(), RestTestEnvironment::kUserGuid);

    const QFileInfo file(env.TokenFile());
    ASSERT_TRUE(file.exists());
    // The mask keeps the read and write bits of group and others, and none of them may be set.
    // Mode 0600 passes, while 0640 fails because ReadGroup remains.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_FALSE(ReadAll(env.TokenFile()).contains(token.toUtf8())) << "the token file is scrambled";
    const auto account = ReadAccount(env.TokenFile());
    EXPECT_EQ(account.LastToken.Token, token);
    EXPECT_EQ(account.UserGUID, RestTestEnvironment::kUserGuid);
    // The file's user name field holds the numeric user id as text, not the name typed at login. A
    // later connection gets its UserID from it.
    EXPECT_EQ(account.UserName, QStringLiteral("42"));
    EXPECT_GT(account.LastToken.ExpiresAt, 0.0);

    ASSERT_TRUE(connection.IsTokenValid());
    const auto check = env.Server().LastRequest(Endpoint::AuthTest);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->method, "GET");
    EXPECT_EQ(check->target, "/api/auth/test");
    EXPECT_EQ(check->Header("Authorization"), "Bearer " + token.toStdString());
}

// The sign-in provides a token file whose bytes must be the same after each failed login. The
// connection is new in every round, so neither an error text nor a user id can come from the round
// before.
TEST_F(RestSessionTest, LoginFailuresGiveTheirTextsAndLeaveTheTokenFile)
{
    ASSERT_TRUE(env.SignIn());
    const QByteArray before = ReadAll(env.TokenFile());
    // For 400, 404 and 500 the text is fixed and the server's "error" is ignored: "bad" does not
    // appear. The other JSON replies show the server's own text, such as "Konto gesperrt", and a
    // 401 with an empty object falls back to the status number. The 502 carries HTML instead of
    // JSON and gets the general server error text.
    const struct {
        int status;
        std::string body;
        QString text;
    } cases[] = {
        {400, R"({"error":"bad"})",
         QStringLiteral("Fehlerhafte Zugangsdaten, bitte überprüfen Sie Ihren Benutzernamen, sowie Ihr Passwort.")},
        {404, R"({"error":"gone"})",
         QStringLiteral("Der Anmeldeserver ist momentan nicht zu erreichen.\nBitte versuchen Sie es später noch einmal.")},
        {500, R"({"error":"boom"})", QStringLiteral("Interner Serverfehler.\nBitte versuchen Sie es später noch einmal.")},
        {401, R"({"error":"Konto gesperrt"})", QStringLiteral("Konto gesperrt")},
        {401, R"({})", QStringLiteral("Fehler bei der Anmeldung. Code: 401")},
        {403, R"({"error":"Kein Zugriff"})", QStringLiteral("Kein Zugriff")},
        {429, R"({"error":"Zu viele Versuche"})", QStringLiteral("Zu viele Versuche")},
        {503, R"({"error":"Wartung"})", QStringLiteral("Wartung")},
        {502, "<html>Bad Gateway</html>", TBRQRestConnectionClass::InternalServerErrorText},
        // A reply that carries a token but no success must not sign anybody in.
        {401, R"({"token":"stolen","user_id":9,"brq_user_guid":"x","error":"nein"})", QStringLiteral("nein")},
    };
    for (const auto& c : cases) {
        env.Server().ScriptOnce(Endpoint::Auth, ScriptedReply::Json(c.status, c.body));
        TBRQRestConnectionClass connection;
        EXPECT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, QStringLiteral("falsch")), 0) << c.status;
        EXPECT_EQ(connection.LastErrorText(), c.text) << c.status;
        // The token file still names a user, but a failed login does not load it, so the id stays
        // at zero.
        EXPECT_EQ(connection.UserID(), 0) << c.status;
        EXPECT_EQ(ReadAll(env.TokenFile()), before) << c.status;
    }
}

// LoginUser returns 1 for each of these 200 replies although nothing is stored: its result follows
// the status, not the token. A caller that needs a working session has to ask IsTokenValid as
// well.
TEST_F(RestSessionTest, LoginRepliesWithoutUsableTokenKeepTheStoredSession)
{
    ASSERT_TRUE(env.SignIn());
    const QByteArray before = ReadAll(env.TokenFile());
    // The bodies cover a token that is absent, empty or null, a reply that is no object, one that
    // is no JSON, and an empty one. In the last, the JSON escapes decode to a real line break,
    // which would start a second header line if the token were put into the Authorization header.
    for (const std::string body : {R"({"user_id":42})", R"({"token":"","user_id":42})", R"({"token":null})",
                                   R"({})", R"([1,2])", "not json", "", R"({"token":"a\r\nX-Evil: 1"})"}) {
        env.Server().ScriptOnce(Endpoint::Auth, ScriptedReply::Json(200, body));
        TBRQRestConnectionClass connection;
        EXPECT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword), 1) << body;
        EXPECT_EQ(ReadAll(env.TokenFile()), before) << body;
    }
}

TEST_F(RestSessionTest, LoginStoresTheExpiryAsCompactTimeStamp)
{
    // Fourteen digits are read as date and time, eight as a date alone: "20261231" equals
    // EncodeDateTime(2026, 12, 31) with no time given. Text that is no date, such as "morgen", is
    // stored as 0 and does not make the login fail.
    const struct {
        const char* expiry;
        TDateTime stored;
    } cases[] = {
        {"20261231235959", EncodeDateTime(2026, 12, 31, 23, 59, 59)},
        {"20261231", EncodeDateTime(2026, 12, 31)},
        {"morgen", 0},
    };
    for (const auto& c : cases) {
        env.Server().ScriptOnce(Endpoint::Auth,
                                ScriptedReply::Json(200, std::string(R"({"token":"t1","expiry":")") + c.expiry
                                                             + R"(","user_id":42,"brq_user_guid":"g"})"));
        TBRQRestConnectionClass connection;
        ASSERT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword), 1);
        // The value is read back from the file, so it has also been through writing and parsing.
        // Time stamps are floating point, hence the comparison with a small tolerance.
        EXPECT_DOUBLE_EQ(ReadAccount(env.TokenFile()).LastToken.ExpiresAt, c.stored) << c.expiry;
    }
}

TEST_F(RestSessionTest, LoginWithoutReplyTellsTheServerIsUnreachable)
{
    ASSERT_TRUE(env.SignIn());
    const QByteArray before = ReadAll(env.TokenFile());
    // An earlier failed login leaves its text; the transport failure must replace it.
    env.Server().ScriptOnce(Endpoint::Auth, ScriptedReply::Json(401, R"({"error":"alt"})"));
    TBRQRestConnectionClass connection;
    EXPECT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, QStringLiteral("x")), 0);
    EXPECT_EQ(connection.LastErrorText(), QStringLiteral("alt"));
    env.Server().Stop();
    EXPECT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, QStringLiteral("x")), 0);
    EXPECT_EQ(connection.LastErrorText(), kUnreachable);
    // The 401 from the first login must be gone too. Otherwise a caller would take its status for
    // the result of the call that got no answer.
    EXPECT_FALSE(connection.Response().HasReply());
    EXPECT_EQ(ReadAll(env.TokenFile()), before);
}

// A 4xx means the server has judged the token, so the file goes. A 5xx says nothing about the
// token, so the file stays and the session can be used again later.
TEST_F(RestSessionTest, TokenCheckDeletesTheTokenFileOnlyOnAClientError)
{
    // The edge lies between 429, which deletes the file, and 500, which keeps it. The "x" in the
    // scripted body does not show up in any text: a 4xx gives the status number, a 5xx the text
    // for an unreachable server.
    const struct {
        int status;
        bool valid;
        bool fileKept;
        QString text;
    } cases[] = {
        {200, true, true, QString()},
        {400, false, false, QStringLiteral("Fehler bei der Anmeldung. Code: 400")},
        {401, false, false, QStringLiteral("Fehler bei der Anmeldung. Code: 401")},
        {403, false, false, QStringLiteral("Fehler bei der Anmeldung. Code: 403")},
        {404, false, false, QStringLiteral("Fehler bei der Anmeldung. Code: 404")},
        {429, false, false, QStringLiteral("Fehler bei der Anmeldung. Code: 429")},
        {500, false, true, kUnreachable},
        {503, false, true, kUnreachable},
    };
    for (const auto& c : cases) {
        // Needed in every round, because the 4xx cases delete the token file that the next round
        // starts from.
        ASSERT_TRUE(env.SignIn());
        env.Server().ScriptOnce(Endpoint::AuthTest, ScriptedReply::Json(c.status, R"({"error":"x"})"));
        TBRQRestConnectionClass connection;
        EXPECT_EQ(connection.IsTokenValid(), c.valid) << c.status;
        EXPECT_EQ(QFileInfo::exists(env.TokenFile()), c.fileKept) << c.status;
        EXPECT_EQ(connection.LastErrorText(), c.text) << c.status;
        // This connection has made no login, so GUID and id come from the token file. They stay
        // available even where the check has just deleted that file.
        EXPECT_EQ(connection.UserGUID(), RestTestEnvironment::kUserGuid);
        EXPECT_EQ(connection.UserID(), RestTestEnvironment::kUserId);
    }
    // An unknown token gets the server's own 401.
    ASSERT_TRUE(env.SignIn(QStringLiteral("tok-new")));
    // The token file still holds the token, but the server no longer knows it. Here the 401 comes
    // from the server's own token check and not from a scripted reply.
    env.Server().RevokeTokens();
    TBRQRestConnectionClass connection;
    EXPECT_FALSE(connection.IsTokenValid());
    EXPECT_FALSE(QFileInfo::exists(env.TokenFile()));
}

// No reply is treated like a 5xx: being offline must not cost the user the stored session.
TEST_F(RestSessionTest, TokenCheckWithoutReplyKeepsTheTokenFile)
{
    ASSERT_TRUE(env.SignIn());
    env.Server().Stop();
    TBRQRestConnectionClass connection;
    EXPECT_FALSE(connection.IsTokenValid());
    EXPECT_EQ(connection.LastErrorText(), kUnreachable);
    EXPECT_TRUE(QFileInfo::exists(env.TokenFile()));
}

// An empty token or one with a line break is not rejected locally. The check goes out without the
// Authorization header, the server answers 401, and the usual 4xx handling deletes the file.
TEST_F(RestSessionTest, TokenFileWithoutUsableTokenIsPutToTheServerWithoutTheHeader)
{
    for (const QString& stored : {QString(), QStringLiteral("a\r\nX-Evil: 1")}) {
        // The file is written directly, since a login does not store such tokens.
        ASSERT_TRUE(WriteRestSession(env.TokenFile(), nullptr, stored, std::nullopt, RestTestEnvironment::kUserGuid,
                                     QStringLiteral("42")));
        env.Server().ClearRequests();
        TBRQRestConnectionClass connection;
        EXPECT_FALSE(connection.IsTokenValid());
        const auto check = env.Server().LastRequest(Endpoint::AuthTest);
        ASSERT_TRUE(check);
        EXPECT_FALSE(check->HasHeader("Authorization"));
        EXPECT_EQ(connection.LastErrorText(), QStringLiteral("Fehler bei der Anmeldung. Code: 401"));
        EXPECT_FALSE(QFileInfo::exists(env.TokenFile()));
        // Every other call still needs a usable token.
        EXPECT_TRUE(connection.DownloadLastIndexFromServer().isEmpty());
        // The one request is the token check, so the index download above sent nothing. The count
        // holds in both rounds because the requests are cleared at the start of each.
        EXPECT_EQ(env.Server().Requests().size(), 1u);
    }
}

TEST_F(RestSessionTest, TokenFileWithoutUserNameGivesUserIdZero)
{
    // The last argument is the user name field from which the id is read. Empty text gives id 0,
    // and the token check succeeds all the same because it depends on the token alone.
    ASSERT_TRUE(WriteRestSession(env.TokenFile(), nullptr, RestTestEnvironment::kToken, std::nullopt,
                                 QStringLiteral("g"), QString()));
    // The file was written by hand, so the server has to be told about the token separately.
    env.Server().AddToken(RestTestEnvironment::kToken.toStdString(), RestTestEnvironment::kUserId);
    TBRQRestConnectionClass connection;
    EXPECT_TRUE(connection.IsTokenValid());
    EXPECT_EQ(connection.UserID(), 0);
}

TEST_F(RestSessionTest, ServerConfigNeedsHttpsExceptForThisComputer)
{
    const struct {
        QString configured;
        QString used;
    } cases[] = {
        {QString(), TBRQRestConnectionClass::DefaultBaseURL()},
        {QStringLiteral("http://example.org/api"), TBRQRestConnectionClass::DefaultBaseURL()},
        {QStringLiteral("ftp://example.org/api"), TBRQRestConnectionClass::DefaultBaseURL()},
        {QStringLiteral("https://user@example.org/api"), TBRQRestConnectionClass::DefaultBaseURL()},
        {QStringLiteral("https://review.example.org:8443/api/"), QStringLiteral("https://review.example.org:8443/api")},
        {QStringLiteral("http://127.0.0.1:9/api"), QStringLiteral("http://127.0.0.1:9/api")},
        {QStringLiteral("http://localhost:9/api"), QStringLiteral("http://localhost:9/api")},
    };
    for (const auto& c : cases) {
        // Has to come before the connection is constructed, which is when the file is read.
        ASSERT_TRUE(env.WriteServerConfig(c.configured));
        TBRQRestConnectionClass connection;
        EXPECT_EQ(connection.BaseURL(), c.used) << c.configured.toStdString();
    }
    QFile::remove(env.ProgramFolder() + QStringLiteral("/cnfgsvr.xml"));
    TBRQRestConnectionClass connection;
    EXPECT_EQ(connection.BaseURL(), TBRQRestConnectionClass::DefaultBaseURL());
    EXPECT_TRUE(connection.BaseURL().startsWith(QStringLiteral("https://")));
}

// With neither a login nor a token check there is no session, and each call gives up before it
// reaches the network. The failure value depends on the return type: an empty path, false or 0.
TEST_F(RestSessionTest, CallsWithoutSessionSendNothing)
{
    TBRQRestConnectionClass connection;
    BRQClient::_USER_EMAIL mail;
    int version = -1;
    EXPECT_TRUE(connection.DownloadLastIndexFromServer().isEmpty());
    EXPECT_FALSE(connection.GetUserCommunicationMail(mail));
    EXPECT_FALSE(connection.GetOnlineBRQClientVersion(version));
    EXPECT_EQ(connection.SetUserCommunicationMail(QStringLiteral("a@b.de")), 0);
    EXPECT_EQ(env.Server().Requests().size(), 0u);
}

TEST_F(RestSessionTest, AWorkersConnectionActsForTheSameSessionAndTheOwnerTakesOverWhatItLeft)
{
    ASSERT_TRUE(env.SignIn());
    TBRQRestConnectionClass owner;
    ASSERT_TRUE(owner.IsTokenValid());
    // Without cnfgsvr.xml a new connection names the default server: the base URL comes with the session.
    QFile::remove(QDir(env.ProgramFolder()).filePath(QStringLiteral("cnfgsvr.xml")));
    env.Server().ClearRequests();

    // The worker is built from a session value and not from the files on disk, so it can act
    // without a token check of its own.
    TBRQRestConnectionClass worker(owner.CurrentSession());
    EXPECT_EQ(worker.BaseURL(), env.BaseUrl());
    EXPECT_EQ(worker.UserID(), RestTestEnvironment::kUserId);
    EXPECT_EQ(worker.UserGUID(), RestTestEnvironment::kUserGuid);
    BRQClient::_USER_EMAIL mail;
    EXPECT_TRUE(worker.GetUserCommunicationMail(mail)) << "the session came along; no token check was needed";
    EXPECT_EQ(env.Server().RequestCount(Endpoint::AuthTest), 0u);
    const auto request = env.Server().LastRequest(Endpoint::UserComMail);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/api/usercommail/" + RestTestEnvironment::kUserGuid.toStdString());

    // A failed call: the owner takes over the reply and its text as if it had made the call.
    env.Server().ScriptOnce(Endpoint::UserComMail, ScriptedReply::Json(503, "{\"detail\":\"Wartung\"}"));
    EXPECT_FALSE(worker.GetUserCommunicationMail(mail));
    // Reply, status and error text move to the owner, while the owner's user stays the same.
    owner.TakeOver(worker);
    EXPECT_EQ(owner.LastErrorText(), QStringLiteral("Wartung"));
    EXPECT_EQ(owner.Response().StatusCode(), 503);
    EXPECT_EQ(owner.UserID(), RestTestEnvironment::kUserId);

    // A session never loaded stays one: the worker's calls send nothing.
    TBRQRestConnectionClass fresh;
    TBRQRestConnectionClass noSession(fresh.CurrentSession());
    // Requests were already made in this test, so the count is compared with this value and not
    // with zero.
    const auto before = env.Server().Requests().size();
    EXPECT_FALSE(noSession.GetUserCommunicationMail(mail));
    EXPECT_EQ(noSession.LastErrorText(), TBRQRestConnectionClass::NoSessionText);
    EXPECT_EQ(env.Server().Requests().size(), before);
}

// Two calls on workers were made for the old session; a new login happens
// while the server still holds their replies. When they end, their replies
// and error texts reach the owner, but the new session stays.
TEST_F(RestSessionTest, CallsEndingAfterANewLoginLeaveTheNewSessionInPlace)
{
    ASSERT_TRUE(env.SignIn());
    TBRQRestConnectionClass owner;
    ASSERT_TRUE(owner.IsTokenValid());
    const TBRQRestConnectionClass::Session old = owner.CurrentSession();
    ASSERT_EQ(old.token, RestTestEnvironment::kToken);

    // Holds the replies back long enough for the new login to take place while both calls are
    // still waiting.
    env.Server().SetReplyDelay(400);
    env.Server().ScriptOnce(Endpoint::UserDetail, ScriptedReply::Json(503, "{\"detail\":\"Wartung\"}"));
    // RunRestCall itself is evaluated on this thread, before the new one starts; what runs over
    // there is the callable it returns. The outcome carries the call's value together with the
    // worker's connection, which the owner takes over later.
    auto mail = std::async(std::launch::async, RunRestCall(owner, [](TBRQRestConnectionClass& connection) {
                               BRQClient::_USER_EMAIL polled;
                               return connection.GetUserCommunicationMail(polled);
                           }));
    auto version = std::async(std::launch::async, RunRestCall(owner, [](TBRQRestConnectionClass& connection) {
                                  return connection.CreateUserClassFromCurrentUserID() != nullptr;
                              }));
    // Both requests must have reached the server before the new login. Without these waits a slow
    // thread might send its request after it, and the test would no longer cover the overlap.
    ASSERT_TRUE(env.Server().WaitForRequests(Endpoint::UserComMail, 1, 5000));
    ASSERT_TRUE(env.Server().WaitForRequests(Endpoint::UserDetail, 1, 5000));

    // The new login while both replies are held.
    env.Server().SetReplyDelay(0);
    const QString newToken = QStringLiteral("tok-new-5c1d9e0a7b3f");
    ASSERT_TRUE(env.SignIn(newToken));
    // The owner still holds the old token at this point. The check reads the token file again and
    // so picks up the new session.
    ASSERT_TRUE(owner.IsTokenValid());
    ASSERT_EQ(owner.CurrentSession().token, newToken);

    // get() blocks until the call has ended and may be called once per future, so each outcome is
    // kept in a variable.
    RestWorkerOutcome<bool> mailOutcome = mail.get();
    RestWorkerOutcome<bool> versionOutcome = version.get();
    EXPECT_TRUE(mailOutcome.value);
    EXPECT_FALSE(versionOutcome.value);
    // The two are taken over one after the other, and the owner's reply is that of the latest:
    // first 200, then 503. The session has to survive both.
    owner.TakeOver(*mailOutcome.connection);
    EXPECT_EQ(owner.Response().StatusCode(), 200);
    owner.TakeOver(*versionOutcome.connection);
    EXPECT_EQ(owner.Response().StatusCode(), 503);
    EXPECT_EQ(owner.LastErrorText(), QStringLiteral("Wartung"));
    EXPECT_EQ(owner.CurrentSession().token, newToken) << "an older call's end brought the old session back";
    EXPECT_TRUE(owner.CurrentSession().loaded);

    // A call made for the new session still takes over what it changed.
    TBRQRestConnectionClass worker(owner.CurrentSession());
    ASSERT_EQ(worker.LoginUser(QStringLiteral("praxis.test"), RestTestEnvironment::kPassword), 1);
    owner.TakeOver(worker);
    EXPECT_EQ(owner.UserGUID(), RestTestEnvironment::kUserGuid);
    // The session has changed at least twice since the old one was copied: by the new sign-in and
    // by the worker's login. If the old generation was 1, it must now be 3 or more.
    EXPECT_GT(owner.CurrentSession().generation, old.generation + 1);
}

// The log is opened before the first call and then sees a good check, a good login, a refused
// login, a 200 without a token, and both calls without a server.
TEST_F(RestSessionTest, SecretsNeverReachTheLog)
{
    ASSERT_TRUE(env.SignIn());
    TBRQRestConnectionClass connection;
    const QString logPath = env.Root() + QStringLiteral("/connection.log");
    ASSERT_TRUE(connection.Log()->OpenLogFile(logPath));
    ASSERT_TRUE(connection.IsTokenValid());
    ASSERT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword), 1);
    // Must be read before the next login replaces the reply, or there would be nothing to search
    // the log for.
    const QString newToken = GetJsonString(connection.Response().JSONValue(), QStringLiteral("token"));
    env.Server().ScriptOnce(Endpoint::Auth, ScriptedReply::Json(401, R"({"error":"nein"})"));
    connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword);
    // The member is not called "token", so the value would reach the log only if the reply body
    // were written out as it came.
    env.Server().ScriptOnce(Endpoint::Auth, ScriptedReply::Json(200, R"({"tok":"secret-in-reply"})"));
    connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword);
    env.Server().Stop();
    connection.IsTokenValid();
    connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword);

    const QString log = QString::fromUtf8(ReadAll(logPath));
    // Shows that the log was really written and read. With an empty log the four checks below
    // would pass without proving anything.
    EXPECT_TRUE(log.contains(QStringLiteral("TBRQRestConnectionClass::LoginUser"))) << log.toStdString();
    EXPECT_FALSE(log.contains(RestTestEnvironment::kPassword));
    EXPECT_FALSE(log.contains(RestTestEnvironment::kToken));
    EXPECT_FALSE(log.contains(newToken));
    EXPECT_FALSE(log.contains(QStringLiteral("secret-in-reply")));
}

// Has no environment member, unlike the fixture above, because each test picks the server's
// certificate before the environment is built.
class RestTlsTest : public ::testing::Test {
protected:
    static TestServer::Options Https(bool wrongHost)
    {
        TestServer::Options options;
        options.https = true;
        options.wrongHostCertificate = wrongHost;
        return options;
    }
};

TEST_F(RestTlsTest, VerifiedCertificateSignsIn)
{
    RestTestEnvironment env(Https(false));
    // Makes sure the test really runs over TLS; a plain http address would let the login succeed
    // without any certificate.
    ASSERT_TRUE(env.BaseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
    TBRQRestConnectionClass connection;
    EXPECT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword), 1);
    EXPECT_TRUE(connection.IsTokenValid());
}

// The connection breaks off in the TLS handshake, before any HTTP reply. The token check therefore
// takes the path without a reply and keeps the token file written by the sign-in.
TEST_F(RestTlsTest, CertificateForAnotherHostFailsLikeAnUnreachableServer)
{
    RestTestEnvironment env(Https(true));
    ASSERT_TRUE(env.SignIn());
    TBRQRestConnectionClass connection;
    EXPECT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword), 0);
    EXPECT_EQ(connection.LastErrorText(), kUnreachable);
    EXPECT_FALSE(connection.IsTokenValid());
    EXPECT_EQ(connection.LastErrorText(), kUnreachable);
    EXPECT_TRUE(QFileInfo::exists(env.TokenFile()));
    EXPECT_EQ(env.Server().Requests().size(), 0u) << "nothing is sent over an unverified connection";
}

TEST_F(RestTlsTest, UnknownAuthorityFailsLikeAnUnreachableServer)
{
    RestTestEnvironment env(Https(false));
    // Has to follow the construction of the environment, under which the test certificate is
    // otherwise accepted. The host matches here, so the unknown issuer alone makes the connection
    // fail.
    RestHttpClient::SetTestCertificateAuthority({}); // back to the system's store
    TBRQRestConnectionClass connection;
    EXPECT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword), 0);
    EXPECT_EQ(connection.LastErrorText(), kUnreachable);
    EXPECT_EQ(env.Server().Requests().size(), 0u);
}

TEST_F(RestTlsTest, FileCallsVerifyTheCertificateToo)
{
    RestTestEnvironment env(Https(true));
    ASSERT_TRUE(env.SignIn());
    TBRQRestConnectionClass connection;
    // The check fails on the certificate, but it is also the step that reads the stored session.
    // Calls without a session send nothing anyway, and then the zero requests at the end would say
    // nothing about the certificate.
    EXPECT_FALSE(connection.IsTokenValid());
    const QString work = env.Root() + QStringLiteral("/work");
    QDir().mkpath(work);
    const QString archive = work + QStringLiteral("/a.vault");
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("7z archive");
    file.close();
    TBRQPraxisInfoClass praxis;
    TBRQZyklusDeviceEntryClass entry;
    // No HTTP status arrives, yet upload and mail report 500, while the download reports 0.
    // Callers cannot tell this 500 from one sent by the server.
    EXPECT_EQ(connection.UploadDeviceZIP(archive, &praxis, {}, 0, &entry), 500);
    // The file exists on the server, so the failed download cannot be put down to a missing file.
    env.Server().AddFile("x.vault", "data");
    const QString target = work + QStringLiteral("/x.vault");
    EXPECT_EQ(connection.DownloadFile(env.BaseUrl() + QStringLiteral("/files/x.vault"), target, {}), 0);
    // A failed download must not leave an empty or partial file under the target name.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(connection.SendMailViaServer(QStringLiteral("s"), {}, {}, {archive}, false, QStringLiteral("m"), {}), 500);
    EXPECT_EQ(env.Server().Requests().size(), 0u);
}

TEST_F(RestSessionTest, DeeplyNestedTokenFileMeansNoTokenAndTheNextLoginReplacesIt)
{
    ASSERT_TRUE(env.SignIn());
    // 5000 opening tags of 3 bytes and 5000 closing tags of 4 make 35000 bytes, nested 5000 levels
    // deep.
    const QByteArray depth = QByteArray("<a>").repeated(5000) + QByteArray("</a>").repeated(5000);
    QByteArray plain = "<?xml version=\"1.0\"?><MorLat_CloudService_Projectfile>" + depth + "</MorLat_CloudService_Projectfile>";
    // The buffer works directly on plain, so the encoding below changes the very bytes that are
    // written to the file. Without that step the file would not have the form of a stored session,
    // and the nesting would not be what is tested.
    QBuffer buffer(&plain);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    TCowCodeClass().EncodeStream(&buffer, TSimpleXMLInterface::DefaultKey());
    buffer.close();
    QFile file(env.TokenFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(plain);
    file.close();

    TBRQRestConnectionClass connection;
    EXPECT_FALSE(connection.IsTokenValid());
    // Unlike a readable file with an empty token, which is still put to the server, a file that
    // cannot be parsed counts as no token and causes no request.
    EXPECT_EQ(env.Server().RequestCount(Endpoint::AuthTest), 0u);
    ASSERT_EQ(connection.LoginUser(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword), 1);
    EXPECT_TRUE(connection.IsTokenValid());
    // The nested content alone was 35000 bytes, so a size below 4096 shows that the login replaced
    // the file instead of adding to it.
    EXPECT_LT(QFileInfo(env.TokenFile()).size(), 4096);
}
