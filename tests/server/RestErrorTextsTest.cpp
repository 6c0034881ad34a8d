// Every call of the connection leaves the text of its own failure, never one of an earlier call.
#include "server/rest/TBRQRestConnectionClass.h"

#include "foundation/core/JsonValue.h"
#include "model/TBRQDeviceEntryClass.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TDjangoUserClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include <functional>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

// Must differ from the texts the tests expect, or a leftover would pass for the right answer. The
// reply scripted in FailEarlier repeats it.
const QString kEarlier = QStringLiteral("Benutzer nicht gefunden.");

// The three ways a call can fail here: a 503 reply, a 409 reply with a text of its own, and a port
// where nobody listens.
enum class Failure { ServerError, Refused, NoReply };

// One row per call under test. The endpoint is the one that gets the scripted reply; for calls
// with several requests it is the first step, so the failure happens there.
struct Call {
    const char* name;
    Endpoint endpoint;
    bool refusalIsSuccess; // a reply below 500 counts as an answer
    // Runs the call; true when it reported a failure.
    std::function<bool(TBRQRestConnectionClass&)> fails;
    // The text expected for a failure; empty: the common rule.
    std::function<QString(Failure)> text = {};
};

class RestErrorTextsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Signing in comes before the connection is made, which then finds a valid token.
        ASSERT_TRUE(env.SignIn());
        connection = std::make_unique<TBRQRestConnectionClass>();
        // More than a check: the last test creates its connection in the same environment but
        // skips this call, and has no session.
        ASSERT_TRUE(connection->IsTokenValid());
        // Kept because the tests point the connection at deadBase and have to find the way back.
        liveBase = connection->BaseURL();
        archive = env.Root() + QStringLiteral("/device.zip");
        report = env.Root() + QStringLiteral("/report.pdf");
        // The uploads need files that exist; otherwise they would fail on the missing file before
        // reaching the server.
        for (const QString& path : {archive, report}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("data");
        }
        entry.zyklusgeraetid = QStringLiteral("zg1");
        entry.geraetid = QStringLiteral("g1");
        mangel.id = 5;
        env.Server().AddFile("f.bin", "bytes");
        // Listening once yields a port number that was free. The probe closes at the end of SetUp,
        // so a later connection to that port is refused and stands for an unreachable server.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        deadBase = QStringLiteral("http://127.0.0.1:%1/api").arg(probe.serverPort());
    }

    // Leaves an earlier failure's text on the connection.
    void FailEarlier()
    {
        // The previous round may have ended on the dead address, where the scripted reply would
        // never be fetched.
        ASSERT_TRUE(connection->SetBaseURL(liveBase));
        env.Server().ScriptOnce(Endpoint::UserComMail, ScriptedReply::Json(404, R"({"error":"Benutzer nicht gefunden."})"));
        BRQClient::_USER_EMAIL mail;
        ASSERT_FALSE(connection->GetUserCommunicationMail(mail));
        // Makes sure the old text is really there; without it the later comparison would prove
        // nothing about replacing it.
        ASSERT_EQ(connection->LastErrorText(), kEarlier);
    }

    std::vector<Call> Calls()
    {
        // Empty callbacks, copied into the lambdas. Many lambdas also hold this, so the list must
        // not outlive the fixture.
        const auto noSend = TSendDataEvent();
        const auto noReceive = TReceiveDataEvent();
        return {
            {"DownloadLastIndexFromServer", Endpoint::PraxisInfo, false,
             [](TBRQRestConnectionClass& c) { return c.DownloadLastIndexFromServer().isEmpty(); }},
            {"GetDeviceUploadStatus", Endpoint::UploadStatus, true,
             [this](TBRQRestConnectionClass& c) {
                 BRQClient::_DEVICE_UPLOAD_STATUS status;
                 return !c.GetDeviceUploadStatus(&entry, status);
             }},
            {"GetUserCommunicationMail", Endpoint::UserComMail, false,
             [](TBRQRestConnectionClass& c) {
                 BRQClient::_USER_EMAIL mail;
                 return !c.GetUserCommunicationMail(mail);
             }},
            {"SetUserCommunicationMail", Endpoint::SetUserComMail, false,
             [](TBRQRestConnectionClass& c) { return c.SetUserCommunicationMail(QStringLiteral("a@b.de")) == 0; }},
            {"GetOnlineBRQClientVersion", Endpoint::ClientUpdateVersion, true,
             [](TBRQRestConnectionClass& c) {
                 int version = 0;
                 return !c.GetOnlineBRQClientVersion(version);
             }},
            {"CreateUserClassFromCurrentUserID", Endpoint::UserDetail, false,
             [](TBRQRestConnectionClass& c) { return c.CreateUserClassFromCurrentUserID() == nullptr; }},
            {"SaveImageInfo", Endpoint::SaveImageInfo, false,
             [](TBRQRestConnectionClass& c) {
                 // The content of the record doesn't matter, as the reply is scripted.
                 JsonValue record = JsonValue::MakeObject();
                 record.Append(QStringLiteral("a"), JsonValue::MakeString(QStringLiteral("b")));
                 return c.SaveImageInfo(record) == 0;
             }},
            {"UpdateMangelInfoStruct", Endpoint::SaveMangelInfo, false,
             [this](TBRQRestConnectionClass& c) { return c.UpdateMangelInfoStruct(mangel) != 200; }},
            {"GetOnlineBRQClientZIPBin", Endpoint::GenerateLink, false,
             [this, noReceive](TBRQRestConnectionClass& c) {
                 // Fails while asking for the link, so the target file plays no part.
                 return c.GetOnlineBRQClientZIPBin(3, env.Root() + QStringLiteral("/update.zip"), noReceive) == 0;
             }},
            {"DownloadDeviceZIP", Endpoint::GenerateDeviceLink, false,
             [this, noReceive](TBRQRestConnectionClass& c) {
                 return c.DownloadDeviceZIP(QStringLiteral("p1"), &entry, noReceive,
                                            env.Root() + QStringLiteral("/in.zip"), 0)
                     == 0;
             }},
            {"DownloadFile", Endpoint::Download, false,
             [this, noReceive](TBRQRestConnectionClass& c) {
                 // The address is built from the current base when the call runs, so switching to
                 // deadBase reaches this call too, although it takes a full URL.
                 return c.DownloadFile(c.BaseURL() + QStringLiteral("/files/f.bin"),
                                       env.Root() + QStringLiteral("/f.bin"), noReceive)
                     == 0;
             },
             [](Failure f) {
                 // The text names the status of the scripted reply, 503 or 409. The empty string
                 // for NoReply hands over to the common text. These numbers must match the replies
                 // in the test's failure table.
                 return f == Failure::NoReply ? QString()
                                              : QStringLiteral("Download failed. Server responded with status: %1")
                                                    .arg(f == Failure::ServerError ? 503 : 409);
             }},
            {"UploadDeviceZIP", Endpoint::UploadVault, false,
             [this, noSend](TBRQRestConnectionClass& c) {
                 // The uploads report the HTTP status, and just 201 is success. Other calls here
                 // return 0 on failure.
                 return c.UploadDeviceZIP(archive, &praxis, noSend, 0, &entry) != 201;
             }},
            {"UploadPraxisSendeBerichtAndSendMail", Endpoint::UploadBericht, false,
             [this, noSend](TBRQRestConnectionClass& c) {
                 return c.UploadPraxisSendeBerichtAndSendMail(report, &praxis, noSend, &entry.DeviceEntry) != 201;
             }},
            {"SendMailViaServer", Endpoint::SendMail, false,
             [noSend](TBRQRestConnectionClass& c) {
                 return c.SendMailViaServer(QStringLiteral("s"), {QStringLiteral("a@b.de")}, noSend, {}, false,
                                            QStringLiteral("m"), {})
                     != 200;
             },
             [](Failure f) {
                 // Without a reply this call still reports a text with "500: " in front, so the
                 // common rule doesn't fit.
                 if (f == Failure::NoReply)
                     return QStringLiteral("500: ") + TBRQRestConnectionClass::ServerUnreachableText;
                 return QStringLiteral("Mail send failed. Server responded with status: %1")
                     .arg(f == Failure::ServerError ? 503 : 409);
             }},
        };
    }

    // Declared first and so destroyed last: the server outlives the connection that talks to it.
    RestTestEnvironment env;
    std::unique_ptr<TBRQRestConnectionClass> connection;
    QString liveBase;
    QString deadBase;
    QString archive;
    QString report;
    TBRQPraxisInfoClass praxis;
    TBRQZyklusDeviceEntryClass entry;
    BRQClient::_BRQ_MAENGEL_STRUCT mangel;
};

} // namespace

TEST_F(RestErrorTextsTest, EveryFailedCallReplacesTheTextOfAnEarlierFailure)
{
    // The common rule: a 5xx reply gives the fixed server text, a refusal gives its own "detail",
    // and no reply gives the unreachable text. The reply in the NoReply row is never used.
    const struct {
        Failure failure;
        ScriptedReply reply;
        QString text;
    } failures[] = {
        {Failure::ServerError, ScriptedReply::Json(503, "{}"), TBRQRestConnectionClass::InternalServerErrorText},
        {Failure::Refused, ScriptedReply::Json(409, R"({"detail":"Abgelehnt."})"), QStringLiteral("Abgelehnt.")},
        {Failure::NoReply, {}, TBRQRestConnectionClass::ServerUnreachableText},
    };
    // Crosses 14 calls with 3 failures. Two calls take a refusal as an answer and skip that case,
    // which leaves 40 rounds.
    for (const Call& call : Calls()) {
        for (const auto& f : failures) {
            if (f.failure == Failure::Refused && call.refusalIsSuccess)
                continue;
            // Repeated in each round, because the round before has replaced the text.
            FailEarlier();
            if (f.failure == Failure::NoReply)
                ASSERT_TRUE(connection->SetBaseURL(deadBase));
            else
                env.Server().ScriptOnce(call.endpoint, f.reply);
            // The call has to run before the text is read; the failure number in the output is the
            // position in the enum.
            EXPECT_TRUE(call.fails(*connection)) << call.name << " " << int(f.failure);
            // A call's own rule goes first, and an empty result falls back to the table.
            // DownloadFile with 503 expects its own sentence, with NoReply the common one.
            QString expected = call.text ? call.text(f.failure) : QString();
            if (expected.isEmpty())
                expected = f.text;
            EXPECT_EQ(connection->LastErrorText(), expected) << call.name << " " << int(f.failure);
            // Drops a reply that wasn't fetched, so it can't answer a call of the next round.
            env.Server().ClearScripts();
        }
    }
}

TEST_F(RestErrorTextsTest, RefusalWithoutTextNamesTheStatus)
{
    // Covers replies without a usable text: 404 and 401 have different sentences around the code,
    // a null "error" is passed over in favour of "detail", and a 500 gives the fixed text even if
    // the body isn't JSON.
    const struct {
        int status;
        const char* body;
        QString text;
    } cases[] = {
        {404, "{}", QStringLiteral("Fehler bei der Anfrage an den Server. Code: 404")},
        {401, "", QStringLiteral("Fehler bei der Anmeldung. Code: 401")},
        {400, R"({"error":null,"detail":"Feld fehlt"})", QStringLiteral("Feld fehlt")},
        {500, "<html>", TBRQRestConnectionClass::InternalServerErrorText},
    };
    for (const auto& c : cases) {
        // Leaves a text behind first, so an empty body such as the one for 401 can't pass with the
        // old message.
        FailEarlier();
        env.Server().ScriptOnce(Endpoint::SetUserComMail, ScriptedReply::Json(c.status, c.body));
        EXPECT_EQ(connection->SetUserCommunicationMail(QStringLiteral("a@b.de")), 0);
        EXPECT_EQ(connection->LastErrorText(), c.text) << c.status;
    }
}

TEST_F(RestErrorTextsTest, CallWithoutSessionSaysSo)
{
    TBRQRestConnectionClass fresh; // no token file read
    EXPECT_EQ(fresh.SetUserCommunicationMail(QStringLiteral("a@b.de")), 0);
    EXPECT_EQ(fresh.LastErrorText(), TBRQRestConnectionClass::NoSessionText);
    // The call must stop before anything is sent; the text alone could also come from a refused
    // request.
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), 0u);
}
