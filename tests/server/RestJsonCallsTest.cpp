// The JSON calls over the connection's reusable request, against the in-process test server.
#include "server/rest/TBRQRestConnectionClass.h"

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonWriter.h"
#include "foundation/core/Windows1252.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TDjangoUserClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

// Gives the bytes as stored, line ending included, and an empty array when the file cannot be
// opened.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The calls of a test share one connection, so the response and the last error of one call are
// still there when the next begins. Several tests rely on this to tell a new text from an old one.
class RestJsonCallsTest : public ::testing::Test {
protected:
    // The connection is built after the sign-in because it must have a valid token at once.
    // Clearing the requests comes last, so that a test which expects a count of 0 starts from
    // nothing.
    void SetUp() override
    {
        ASSERT_TRUE(env.SignIn());
        connection = std::make_unique<TBRQRestConnectionClass>();
        ASSERT_TRUE(connection->IsTokenValid());
        env.Server().ClearRequests();
    }

    std::string Bearer() const { return "Bearer " + RestTestEnvironment::kToken.toStdString(); }

    RestTestEnvironment env;
    std::unique_ptr<TBRQRestConnectionClass> connection;
};

} // namespace

TEST_F(RestJsonCallsTest, PracticeIndexIsSavedAsIndexJsonAndKeptInTheResponse)
{
    // The index holds the member name1 twice, an escaped ü and the number 1.50. A reader that maps
    // names to values or turns numbers into doubles would lose such details.
    const std::string index =
        R"({"stammid":"S1","name1":"Praxis M\u00fcller","name1":"dup","ZyklusEntry":{"folge":1.50}})";
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), index);

    // The result is the path of the saved file, or an empty string when no usable index arrived.
    const QString path = connection->DownloadLastIndexFromServer();
    ASSERT_EQ(path, env.IndexFile());
    const auto request = env.Server().LastRequest(Endpoint::PraxisInfo);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->target, "/api/praxisinfo/" + RestTestEnvironment::kUserGuid.toStdString());
    EXPECT_EQ(request->Header("Authorization"), Bearer());

    // One line, members and numbers as sent, duplicates kept, then CR LF; private to the user.
    EXPECT_EQ(ReadAll(path), WriteJson(*ParseJson(QByteArray::fromStdString(index))) + "\r\n");
    EXPECT_TRUE(ReadAll(path).startsWith(R"({"stammid":"S1","name1":"Praxis M\u00fcller","name1":"dup")"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The parsed reply stays in the connection after the call, so a caller can use it without
    // reading the file again.
    ASSERT_TRUE(connection->Response().JSONValue());
    EXPECT_EQ(connection->Response().JSONValue()->Find(QStringLiteral("stammid"))->StringValue(), QStringLiteral("S1"));

    // A second fetch replaces the file; failures leave the last good copy alone.
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), R"({"stammid":"S2"})");
    ASSERT_EQ(connection->DownloadLastIndexFromServer(), path);
    const QByteArray second = ReadAll(path);
    EXPECT_EQ(second, QByteArray(R"({"stammid":"S2"})") + "\r\n");
    // Two of these replies carry status 200, one with an array and one with text that is not JSON.
    // The index has to be an object, so both count as failures and must not overwrite the file,
    // just like the error statuses.
    for (const auto& reply : {ScriptedReply::Json(404, R"({"error":"x"})"), ScriptedReply::Json(401, "{}"),
                              ScriptedReply::Json(500, "{}"), ScriptedReply::Json(200, "[1]"),
                              ScriptedReply::Json(200, "<html>")}) {
        env.Server().ScriptOnce(Endpoint::PraxisInfo, reply);
        EXPECT_TRUE(connection->DownloadLastIndexFromServer().isEmpty()) << reply.status << reply.body;
        EXPECT_EQ(ReadAll(path), second);
    }
    env.Server().Stop();
    EXPECT_TRUE(connection->DownloadLastIndexFromServer().isEmpty());
    EXPECT_EQ(ReadAll(path), second);
}

TEST_F(RestJsonCallsTest, ServerValuesArePercentEncodedAsOnePathSegment)
{
    // Sent as they are, these characters would change the address: the slash starts a new segment,
    // ? begins the query and # a fragment, which is not sent at all. The ä becomes its two UTF-8
    // bytes, %C3%A4.
    const QString guid = QStringLiteral("a b/ä?x=1#2");
    ASSERT_TRUE(env.SignIn(RestTestEnvironment::kToken, guid));
    // Built after the second sign-in so that it works with the new guid; the fixture's connection
    // was made under the first one.
    TBRQRestConnectionClass other;
    ASSERT_TRUE(other.IsTokenValid());
    other.DownloadLastIndexFromServer();
    EXPECT_EQ(env.Server().LastRequest(Endpoint::PraxisInfo)->target, "/api/praxisinfo/a%20b%2F%C3%A4%3Fx%3D1%232");

    BRQClient::_USER_EMAIL mail;
    other.GetUserCommunicationMail(mail);
    EXPECT_EQ(env.Server().LastRequest(Endpoint::UserComMail)->target, "/api/usercommail/a%20b%2F%C3%A4%3Fx%3D1%232");

    TBRQZyklusDeviceEntryClass entry;
    // The dots may stay here: with the slash encoded, the segment reads ..%2Fx%20y and is no
    // longer a dot segment that could be resolved.
    entry.zyklusgeraetid = QStringLiteral("../x y");
    BRQClient::_DEVICE_UPLOAD_STATUS status;
    EXPECT_TRUE(other.GetDeviceUploadStatus(&entry, status));
    EXPECT_EQ(env.Server().LastRequest(Endpoint::UploadStatus)->target, "/api/praxisinfo/getuploadstatus/..%2Fx%20y");

    // A value that would be a dot segment stays a segment of its own.
    for (const auto& [value, target] : {std::pair{"..", "/api/praxisinfo/getuploadstatus/%2E%2E"},
                                        std::pair{".", "/api/praxisinfo/getuploadstatus/%2E"}}) {
        // Left plain, .. would be resolved when the address is normalised, and
        // /api/praxisinfo/getuploadstatus/.. would shrink to /api/praxisinfo/, another address.
        entry.zyklusgeraetid = QString::fromLatin1(value);
        EXPECT_TRUE(other.GetDeviceUploadStatus(&entry, status));
        EXPECT_EQ(env.Server().LastRequest(Endpoint::UploadStatus)->target, target);
    }
}

TEST_F(RestJsonCallsTest, UploadStatusReadsWhateverReplyBelow500)
{
    TBRQZyklusDeviceEntryClass entry;
    entry.zyklusgeraetid = QStringLiteral("ZG-1");
    // The status is taken from the number 1 or the string "1", while 1.0 and true give 0. A date
    // is read in the compact form with 8 or 14 digits; the form with dashes gives 0. Below 500 the
    // body counts whatever the HTTP status is: the 401 reply still delivers its status of 1, and a
    // body that is not JSON succeeds with zeros.
    const struct {
        int status;
        std::string body;
        bool result;
        int uploadStatus;
        TDateTime registerdate;
    } cases[] = {
        {200, R"({"status":1,"registerdate":"20261201123000"})", true, 1, EncodeDateTime(2026, 12, 1, 12, 30, 0)},
        {200, R"({"status":"1","registerdate":"20261201"})", true, 1, EncodeDateTime(2026, 12, 1)},
        {200, R"({"status":1.0,"registerdate":"2026-12-01T12:30:00"})", true, 0, 0},
        {200, R"({"status":true,"registerdate":null})", true, 0, 0},
        {200, "not json", true, 0, 0},
        {404, R"({"error":"Kein Upload"})", true, 0, 0},
        {401, R"({"status":1})", true, 1, 0},
        {500, R"({"status":1})", false, 7, 7},
        {503, "", false, 7, 7},
    };
    for (const auto& c : cases) {
        env.Server().ScriptOnce(Endpoint::UploadStatus, ScriptedReply::Json(c.status, c.body));
        BRQClient::_DEVICE_UPLOAD_STATUS status;
        // No reply contains a 7, so it shows which calls wrote to the struct. Replies below 500
        // overwrite both members, with 0 for a missing or unreadable value, while 500 and 503
        // leave the 7 in place.
        status.status = 7;
        status.registerdate = 7;
        EXPECT_EQ(connection->GetDeviceUploadStatus(&entry, status), c.result) << c.status << c.body;
        EXPECT_EQ(status.status, c.uploadStatus) << c.body;
        EXPECT_DOUBLE_EQ(status.registerdate, c.registerdate) << c.body;
    }
    const auto request = env.Server().LastRequest(Endpoint::UploadStatus);
    EXPECT_EQ(request->target, "/api/praxisinfo/getuploadstatus/ZG-1");
    EXPECT_EQ(request->Header("Authorization"), Bearer());
    env.Server().Stop();
    BRQClient::_DEVICE_UPLOAD_STATUS status;
    EXPECT_FALSE(connection->GetDeviceUploadStatus(&entry, status));
}

TEST_F(RestJsonCallsTest, CommunicationMailIsReadOnlyFromASuccess)
{
    // Unlike the upload status, a 403 or 404 is not read here: the struct keeps "alt" and 9 even
    // if the refusal carries an address. A success replaces the old values, so a reply without
    // email empties that member instead of keeping "alt". As above, 1 and "1" count as validated,
    // true and 1.0 do not.
    const struct {
        int status;
        std::string body;
        bool result;
        int validated;
        QString email;
        QString error;
    } cases[] = {
        {200, R"({"email":"a@b.de","validated":1,"validateurl":"https://v"})", true, 1, QStringLiteral("a@b.de"), {}},
        {200, R"({"email":"a@b.de","validated":"1"})", true, 1, QStringLiteral("a@b.de"), {}},
        {200, R"({"email":"a@b.de","validated":true})", true, 0, QStringLiteral("a@b.de"), {}},
        {200, R"({"validated":1.0})", true, 0, QString(), {}},
        // A refusal without a text of its own names its status.
        {403, R"({"email":"x@y.de","validated":1})", false, 9, QStringLiteral("alt"),
         QStringLiteral("Fehler bei der Anmeldung. Code: 403")},
        {404, R"({"error":"Keine Adresse"})", false, 9, QStringLiteral("alt"), QStringLiteral("Keine Adresse")},
        // A server error says its own text, not the one of the call before.
        {500, R"({"error":"intern"})", false, 9, QStringLiteral("alt"), QStringLiteral("intern")},
    };
    for (const auto& c : cases) {
        env.Server().ScriptOnce(Endpoint::UserComMail, ScriptedReply::Json(c.status, c.body));
        BRQClient::_USER_EMAIL mail;
        mail.email = QStringLiteral("alt");
        mail.validated = 9;
        // A success does not touch the last error. The text of the call before is saved here, so
        // that the rows with status 200 can require it to be still the same.
        const QString before = connection->LastErrorText();
        EXPECT_EQ(connection->GetUserCommunicationMail(mail), c.result) << c.body;
        EXPECT_EQ(mail.validated, c.validated) << c.body;
        EXPECT_EQ(mail.email, c.email) << c.body;
        EXPECT_EQ(connection->LastErrorText(), c.status == 200 ? before : c.error) << c.body;
    }
    EXPECT_EQ(env.Server().LastRequest(Endpoint::UserComMail)->target,
              "/api/usercommail/" + RestTestEnvironment::kUserGuid.toStdString());
}

TEST_F(RestJsonCallsTest, ReplyThatIsAListIsSearchedElementByElement)
{
    TBRQZyklusDeviceEntryClass entry;
    entry.zyklusgeraetid = QStringLiteral("ZG-1");
    // The first element has neither member, so the search has to go on to the second one to find
    // status and date. The calls below use lists with one element and show that an error text, a
    // version and an image id are found in the same way.
    env.Server().ScriptOnce(Endpoint::UploadStatus,
                            ScriptedReply::Json(200, R"([{"other":0},{"status":1,"registerdate":"20261201"}])"));
    BRQClient::_DEVICE_UPLOAD_STATUS status;
    EXPECT_TRUE(connection->GetDeviceUploadStatus(&entry, status));
    EXPECT_EQ(status.status, 1);
    EXPECT_DOUBLE_EQ(status.registerdate, EncodeDateTime(2026, 12, 1));

    env.Server().ScriptOnce(Endpoint::UserComMail,
                            ScriptedReply::Json(200, R"([{"email":"a@b.de","validated":1,"validateurl":"https://v"}])"));
    BRQClient::_USER_EMAIL mail;
    EXPECT_TRUE(connection->GetUserCommunicationMail(mail));
    EXPECT_EQ(mail.email, QStringLiteral("a@b.de"));
    EXPECT_EQ(mail.validated, 1);
    EXPECT_EQ(mail.validateurl, QStringLiteral("https://v"));

    env.Server().ScriptOnce(Endpoint::UserComMail, ScriptedReply::Json(404, R"([{"error":"Keine Adresse"}])"));
    EXPECT_FALSE(connection->GetUserCommunicationMail(mail));
    EXPECT_EQ(connection->LastErrorText(), QStringLiteral("Keine Adresse"));

    int version = 0;
    env.Server().ScriptOnce(Endpoint::ClientUpdateVersion, ScriptedReply::Json(200, R"([{"version":19}])"));
    EXPECT_TRUE(connection->GetOnlineBRQClientVersion(version));
    EXPECT_EQ(version, 19);

    JsonValue object = JsonValue::MakeObject();
    object.Append(QStringLiteral("typ"), JsonValue::MakeNumber(qint64(8)));
    env.Server().ScriptOnce(Endpoint::SaveImageInfo, ScriptedReply::Json(201, R"([{"image_info_id":55}])"));
    EXPECT_EQ(connection->SaveImageInfo(object), 55);
}

TEST_F(RestJsonCallsTest, SettingTheMailSendsTheUserIdAsNumber)
{
    EXPECT_EQ(connection->SetUserCommunicationMail(QStringLiteral("neu@praxis.de")), 1);
    const auto request = env.Server().LastRequest(Endpoint::SetUserComMail);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/api/setusercommail/");
    EXPECT_EQ(request->Header("Content-Type"), "application/json");
    EXPECT_EQ(request->Header("Authorization"), Bearer());
    // The comparison covers the whole body, so it fixes the order of the three members as well as
    // the 42 without quotes.
    EXPECT_EQ(request->body, R"({"user_id":42,"email":"neu@praxis.de","brq_user_guid":")"
                                 + RestTestEnvironment::kUserGuid.toStdString() + R"("})");

    const struct {
        int status;
        int result;
        QString error;
    } cases[] = {{200, 1, {}},
                 {201, 1, {}},
                 {400, 0, QStringLiteral("Adresse ungültig")},
                 {409, 0, QStringLiteral("Adresse ungültig")},
                 {500, 0, QStringLiteral("Adresse ungültig")}};
    for (const auto& c : cases) {
        // The same error text goes out with each status, so the rows with 200 and 201 show that
        // the status decides and not the presence of an error member. The other endpoint is
        // scripted too, to plant a different text that the failed call has to replace.
        env.Server().ScriptOnce(Endpoint::SetUserComMail,
                                ScriptedReply::Json(c.status, R"({"error":"Adresse ungültig"})"));
        env.Server().ScriptOnce(Endpoint::UserComMail, ScriptedReply::Json(404, R"({"error":"vorher"})"));
        BRQClient::_USER_EMAIL mail;
        connection->GetUserCommunicationMail(mail); // leaves "vorher" as the last error
        EXPECT_EQ(connection->SetUserCommunicationMail(QStringLiteral("x@y.de")), c.result) << c.status;
        if (c.result == 0)
            EXPECT_EQ(connection->LastErrorText(), c.error) << c.status;
    }
}

TEST_F(RestJsonCallsTest, ClientVersionReadsAnyReplyBelow500)
{
    int version = -1;
    env.Server().SetClientVersion(19);
    EXPECT_TRUE(connection->GetOnlineBRQClientVersion(version));
    EXPECT_EQ(version, 19);
    EXPECT_EQ(env.Server().LastRequest(Endpoint::ClientUpdateVersion)->target, "/api/getclientupdateversion/");
    // A 404 counts as an answer. The call succeeds and sets the version to 0 because the body has
    // none, so a caller has to read 0 as no version known.
    env.Server().ScriptOnce(Endpoint::ClientUpdateVersion, ScriptedReply::Json(404, R"({"error":"x"})"));
    EXPECT_TRUE(connection->GetOnlineBRQClientVersion(version));
    EXPECT_EQ(version, 0);
    version = 5;
    // The body offers version 30, but from 500 on it is not read: the call fails and the caller's
    // 5 survives.
    env.Server().ScriptOnce(Endpoint::ClientUpdateVersion, ScriptedReply::Json(502, R"({"version":30})"));
    EXPECT_FALSE(connection->GetOnlineBRQClientVersion(version));
    EXPECT_EQ(version, 5);
}

TEST_F(RestJsonCallsTest, UserDetailsBecomeAUserRecord)
{
    auto user = connection->CreateUserClassFromCurrentUserID();
    ASSERT_TRUE(user);
    EXPECT_EQ(env.Server().LastRequest(Endpoint::UserDetail)->target, "/api/userdetail/42");
    EXPECT_EQ(user->id, 42);
    EXPECT_EQ(user->username, RestTestEnvironment::kUserName);
    EXPECT_EQ(user->group_name, QStringLiteral("Praxis"));
    EXPECT_TRUE(user->is_active);

    // A 200 with null still gives a record, with id 0 and no name, whereas an error status gives
    // none. A caller that needs a real user has to look at the id as well as the pointer.
    env.Server().ScriptOnce(Endpoint::UserDetail, ScriptedReply::Json(200, "null"));
    user = connection->CreateUserClassFromCurrentUserID();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, 0);
    EXPECT_TRUE(user->username.isEmpty());

    env.Server().ScriptOnce(Endpoint::UserDetail, ScriptedReply::Json(404, R"({"error":"Unbekannt"})"));
    EXPECT_FALSE(connection->CreateUserClassFromCurrentUserID());
    EXPECT_EQ(connection->LastErrorText(), QStringLiteral("Unbekannt"));
    env.Server().ScriptOnce(Endpoint::UserDetail, ScriptedReply::Json(500, "{}"));
    EXPECT_FALSE(connection->CreateUserClassFromCurrentUserID());
}

TEST_F(RestJsonCallsTest, SideFileIsPostedAsStored)
{
    const QByteArray side = R"({"typ":19,"praxisguid":"P","geraetezyklusguid":"Z","imagedate":"2026-11-02",)"
                            R"("patient":{"gebdate":"1970-01-01","vorname":"J\u00fcrgen","nachname":"M","patientid":"7"},)"
                            R"("upload_date":"2026-12-01T10:00:00.000","upload_date":"2026-12-02T11:00:00.000"})";
    const QString path = env.Root() + QStringLiteral("/Patient1.json");
    // The CR LF belongs to the file and not to the JSON text. The body compared below ends at the
    // closing brace.
    ASSERT_TRUE(WriteAll(path, side + "\r\n"));

    EXPECT_EQ(connection->SaveImageInfoFromFile(path), 1000);
    const auto request = env.Server().LastRequest(Endpoint::SaveImageInfo);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/api/save-image-info/");
    EXPECT_EQ(request->Header("Content-Type"), "application/json");
    EXPECT_EQ(request->Header("Authorization"), Bearer());
    // The body is compared byte by byte with the stored text: upload_date appears twice with
    // different values, and the ü stays in its escaped form. Members that are merged, sorted or
    // decoded on the way would fail here.
    EXPECT_EQ(QByteArray::fromStdString(request->body), side);

    // A file in the 8-bit code page goes out as UTF-8, otherwise unchanged.
    const QString latin = env.Root() + QStringLiteral("/latin.json");
    // In this code page ü is the single byte FC, which is not valid UTF-8. The body has to carry
    // C3 BC instead, while spacing and member order stay as they are in the file.
    ASSERT_TRUE(WriteAll(latin, EncodeWindows1252(QStringLiteral(R"({"note":"Zahn 11 überkront","a":1})"))));
    EXPECT_EQ(connection->SaveImageInfoFromFile(latin), 1001);
    EXPECT_EQ(env.Server().LastRequest(Endpoint::SaveImageInfo)->body,
              QStringLiteral(R"({"note":"Zahn 11 überkront","a":1})").toUtf8().toStdString());

    // Only 201 counts.
    env.Server().ScriptOnce(Endpoint::SaveImageInfo, ScriptedReply::Json(200, R"({"image_info_id":5})"));
    EXPECT_EQ(connection->SaveImageInfoFromFile(path), 0);
    env.Server().ScriptOnce(Endpoint::SaveImageInfo, ScriptedReply::Json(400, R"({"error":"Feld fehlt"})"));
    EXPECT_EQ(connection->SaveImageInfoFromFile(path), 0);
    EXPECT_EQ(connection->LastErrorText(), QStringLiteral("Feld fehlt"));
    env.Server().ScriptOnce(Endpoint::SaveImageInfo, ScriptedReply::Json(500, R"({"error":"DB weg"})"));
    EXPECT_EQ(connection->SaveImageInfoFromFile(path), 0);
    EXPECT_EQ(connection->LastErrorText(), QStringLiteral("DB weg"));
    // The id may come as a string of digits; "77" is returned as the number 77.
    env.Server().ScriptOnce(Endpoint::SaveImageInfo, ScriptedReply::Json(201, R"({"image_info_id":"77"})"));
    EXPECT_EQ(connection->SaveImageInfoFromFile(path), 77);

    // Nothing is sent for a missing file or one that holds no JSON object.
    const std::size_t sent = env.Server().RequestCount(Endpoint::SaveImageInfo);
    const QString array = env.Root() + QStringLiteral("/array.json");
    ASSERT_TRUE(WriteAll(array, "[1,2]"));
    EXPECT_EQ(connection->SaveImageInfoFromFile(array), 0);
    // An object that breaks off after its first name is refused like the array before it, so
    // half-written files do not reach the server.
    ASSERT_TRUE(WriteAll(array, "{\"a\":"));
    EXPECT_EQ(connection->SaveImageInfoFromFile(array), 0);
    const QString missing = env.Root() + QStringLiteral("/missing.json");
    EXPECT_EQ(connection->SaveImageInfoFromFile(missing), 0);
    EXPECT_EQ(connection->LastErrorText(), missing + QStringLiteral(" not found."));
    // Covers the three refused files together: the count is the one taken before the first of
    // them.
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SaveImageInfo), sent);

    // An object from the caller goes out in its own member order.
    JsonValue object = JsonValue::MakeObject();
    object.Append(QStringLiteral("typ"), JsonValue::MakeNumber(qint64(8)));
    // Append adds a member even if the name is already there, so both upload_date values reach the
    // body in the order they were added.
    object.Append(QStringLiteral("upload_date"), JsonValue::MakeString(QStringLiteral("a")));
    object.Append(QStringLiteral("upload_date"), JsonValue::MakeString(QStringLiteral("b")));
    EXPECT_GT(connection->SaveImageInfo(object), 0);
    EXPECT_EQ(env.Server().LastRequest(Endpoint::SaveImageInfo)->body,
              R"({"typ":8,"upload_date":"a","upload_date":"b"})");
}

TEST_F(RestJsonCallsTest, DefectUpdateSendsTheReportObject)
{
    BRQClient::_BRQ_MAENGEL_STRUCT mangel;
    // Ids of 0 and below are turned down with 400 before a request is made, which the count of 0
    // confirms. The number is the same as for a 400 from the server.
    mangel.id = 0;
    mangel.status = 3;
    EXPECT_EQ(connection->UpdateMangelInfoStruct(mangel), 400);
    mangel.id = -4;
    EXPECT_EQ(connection->UpdateMangelInfoStruct(mangel), 400);
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SaveMangelInfo), 0u);

    mangel.id = 5;
    mangel.corrected_by_praxis = 4;
    mangel.mangel_text = QStringLiteral("Blende fehlt");
    // The date is set to show that it stays out of the request: the body expected below has no
    // member for it. Fields left at their defaults are sent all the same, as empty strings or 0.
    mangel.registerdate = EncodeDateTime(2026, 11, 20);
    EXPECT_EQ(connection->UpdateMangelInfoStruct(mangel), 200);
    const auto request = env.Server().LastRequest(Endpoint::SaveMangelInfo);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "PATCH");
    EXPECT_EQ(request->target, "/api/save-mangel-info/");
    EXPECT_EQ(request->Header("Content-Type"), "application/json");
    EXPECT_EQ(request->Header("Authorization"), Bearer());
    EXPECT_EQ(request->body,
              R"({"id":5,"testtyp":0,"mangel":{"status":3,"corrected_by_praxis":4,"text":"Blende fehlt"},)"
              R"("device":{"zyklusdeviceguid":"","zyklusguid":"","deviceguid":"","folge":0}})");

    // Statuses below 500 are passed on, while 500 and 503 both become 0. The text of the reply is
    // kept as the last error in each row, even for 201, so a caller has to judge by the result and
    // not by whether there is a text.
    const struct {
        int status;
        int result;
    } cases[] = {{201, 201}, {400, 400}, {401, 401}, {404, 404}, {429, 429}, {500, 0}, {503, 0}};
    for (const auto& c : cases) {
        env.Server().ScriptOnce(Endpoint::SaveMangelInfo, ScriptedReply::Json(c.status, R"({"error":"Mangel?"})"));
        EXPECT_EQ(connection->UpdateMangelInfoStruct(mangel), c.result) << c.status;
        EXPECT_EQ(connection->LastErrorText(), QStringLiteral("Mangel?")) << c.status;
    }
    env.Server().Stop();
    // A server that cannot be reached gives 0, as a 5xx reply does. The two differ in the last
    // error, which is a fixed text here, and in HasReply, which is false because the response of
    // the earlier calls no longer counts.
    EXPECT_EQ(connection->UpdateMangelInfoStruct(mangel), 0);
    EXPECT_EQ(connection->LastErrorText(), TBRQRestConnectionClass::ServerUnreachableText);
    EXPECT_FALSE(connection->Response().HasReply());
}
