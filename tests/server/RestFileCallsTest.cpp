// Downloads, uploads and mail of the connection, against the in-process test server.
#include "server/rest/TBRQRestConnectionClass.h"

#include "foundation/core/JsonWriter.h"
#include "model/TBRQDeviceEntryClass.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

using tervan::testserver::Endpoint;
using tervan::testserver::RecordedRequest;
using tervan::testserver::ScriptedReply;

namespace {

// A missing or unreadable file gives the same empty array as an empty one, so the tests that need
// a file to be absent ask QFileInfo::exists instead.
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

// Makes bytes that can be computed again, so a lost, repeated or moved block shows up in a
// comparison. The i / 7 term breaks the 256-byte period that i * 31 alone would have: byte 0 is 0,
// while byte 256 is (7936 + 36) & 0xFF = 36.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
    return bytes;
}

// Records what a transfer reports and can stop it. The callbacks hold a pointer to this object, so
// it has to stay in place and outlive the transfer it is passed to.
struct Progress {
    // Pairs of total and moved bytes in the order of the calls; a total of -1 stands for a length
    // that was not announced.
    std::vector<std::pair<qint64, qint64>> calls;
    qint64 abortAfter = -1; // abort once this many bytes moved

    TReceiveDataEvent Receiver()
    {
        return [this](TBRQRestConnectionClass*, qint64 total, qint64 done, bool& abort) {
            calls.emplace_back(total, done);
            // The comparison is strict: with abortAfter at 50000, a report of exactly 50000 lets
            // the transfer go on and the next larger one stops it. The default of -1 switches the
            // limit off.
            if (abortAfter >= 0 && done > abortAfter)
                abort = true;
        };
    }
    TSendDataEvent Sender() { return Receiver(); }
};

class RestFileCallsTest : public ::testing::Test {
protected:
    // Signing in comes before the connection is built, because the new object must hold a valid
    // token straight away. A failed ASSERT here keeps GoogleTest from running the test body, so
    // the tests can use connection without a null check.
    void SetUp() override
    {
        ASSERT_TRUE(env.SignIn());
        connection = std::make_unique<TBRQRestConnectionClass>();
        ASSERT_TRUE(connection->IsTokenValid());
        // Drops what was recorded during setup, so that LastRequest and the counts in the tests
        // refer to the test's own calls.
        env.Server().ClearRequests();
        work = env.Root() + QStringLiteral("/work");
        QDir().mkpath(work);

        praxis.stammid = QStringLiteral("3f2b8c1e-5d47");
        praxis.CommunicationEMail.email = QStringLiteral("praxis@example.org");
        // The space, ampersand and slash in these ids have a meaning in URLs. A query has to carry
        // them percent-encoded, as zy%20klus%261 and zg%2F7, while a multipart form carries them
        // unchanged.
        entry.zyklusid = QStringLiteral("zy klus&1");
        entry.zyklusgeraetid = QStringLiteral("zg/7");
        entry.zyklus = QStringLiteral("2026");
        entry.folge = 3;
        entry.geraetid = QStringLiteral("5c8e2f10-9a7b");
        entry.DeviceEntry.seriennr = QStringLiteral("PX300-41877");
        entry.DeviceEntry.DeviceNameEntry.text01 = QStringLiteral("Panorama PX 300");
    }

    std::string Bearer() const { return "Bearer " + RestTestEnvironment::kToken.toStdString(); }

    // Declared before connection and so destroyed after it: the connection goes away while its
    // environment still exists.
    RestTestEnvironment env;
    std::unique_ptr<TBRQRestConnectionClass> connection;
    QString work;
    TBRQPraxisInfoClass praxis;
    TBRQZyklusDeviceEntryClass entry;
};

} // namespace

TEST_F(RestFileCallsTest, DownloadWritesTheBodyWithProgressAndNoAuthorization)
{
    const QByteArray data = Pattern(300000);
    const std::string link = env.Server().AddFile("abc.vault", data.toStdString());
    const QString target = work + QStringLiteral("/abc.vault");
    ASSERT_TRUE(WriteAll(target, "old"));
    Progress progress;
    EXPECT_EQ(connection->DownloadFile(env.BaseUrl() + QString::fromStdString(link), target, progress.Receiver()), 1);
    EXPECT_EQ(ReadAll(target), data);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back(), std::make_pair(qint64(data.size()), qint64(data.size())));
    const auto request = env.Server().LastRequest(Endpoint::Download);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->target, "/api/files/abc.vault");
    EXPECT_FALSE(request->HasHeader("Authorization")) << "generated links are fetched without the token";
    EXPECT_FALSE(connection->IsDownloadRunning());
}

TEST_F(RestFileCallsTest, DownloadWithoutAnnouncedLengthReportsMinusOne)
{
    const QByteArray data = Pattern(70000);
    env.Server().AddFile("u.zip", data.toStdString());
    ScriptedReply reply;
    reply.body = data.toStdString();
    reply.contentType = "application/octet-stream";
    // With no length to compare against, the reported total stays -1 and the moved bytes alone
    // count up to 70000. The body is scripted in blocks of 8192, eight full ones and a last one of
    // 4464 bytes.
    reply.withoutContentLength = true;
    reply.chunkBytes = 8192;
    env.Server().ScriptOnce(Endpoint::Download, reply);
    const QString target = work + QStringLiteral("/u.zip");
    Progress progress;
    EXPECT_EQ(connection->DownloadFile(env.BaseUrl() + QStringLiteral("/files/u.zip"), target, progress.Receiver()), 1);
    EXPECT_EQ(ReadAll(target), data);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back().first, -1);
    EXPECT_EQ(progress.calls.back().second, data.size());
}

TEST_F(RestFileCallsTest, FailedOrAbortedDownloadLeavesNoFile)
{
    const QString target = work + QStringLiteral("/d.vault");
    const QString url = env.BaseUrl() + QStringLiteral("/files/d.vault");
    env.Server().AddFile("d.vault", Pattern(400000).toStdString());

    // Blocks of 16384 with 20 ms between them stretch the 400000 bytes over 25 blocks, about half
    // a second, which leaves the callback time to stop the transfer. Counted in whole blocks,
    // three are 49152 bytes, still below the limit of 50000, and the fourth passes it with 65536.
    ScriptedReply slow;
    slow.body = Pattern(400000).toStdString();
    slow.contentType = "application/octet-stream";
    slow.chunkBytes = 16384;
    slow.chunkDelayMs = 20;
    ScriptedReply cut = slow;
    cut.chunkDelayMs = 0;
    cut.cutAfterBytes = 100000;
    const struct {
        const char* what;
        ScriptedReply reply;
        qint64 abortAfter;
    } cases[] = {
        {"404 with a body", ScriptedReply::Json(404, R"({"error":"weg"})"), -1},
        {"500", ScriptedReply::Json(500, R"({"error":"x"})"), -1},
        {"302", ScriptedReply::Json(302, ""), -1},
        {"connection cut mid-body", cut, -1},
        {"aborted from the callback", slow, 50000},
    };
    for (const auto& c : cases) {
        // An older file at the target makes the check stricter: a failed download has to remove it
        // too, so that old content cannot be taken for the new download.
        ASSERT_TRUE(WriteAll(target, "previous download"));
        env.Server().ScriptOnce(Endpoint::Download, c.reply);
        Progress progress;
        progress.abortAfter = c.abortAfter;
        EXPECT_EQ(connection->DownloadFile(url, target, progress.Receiver()), 0) << c.what;
        EXPECT_FALSE(QFileInfo::exists(target)) << c.what;
        // The target was the sole file put into the work folder, so an entry found now would be a
        // leftover. QDir::Hidden includes names with a leading dot, which the listing would
        // otherwise skip.
        EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Hidden).size(), 0) << c.what << ": no temporary file left";
    }

    // An empty target creates nothing; an address that is neither https nor this computer is refused.
    const auto before = env.Server().Requests().size();
    // The file does exist on the server, so the 0 comes from the empty target, and the unchanged
    // count shows that it is decided before a request goes out.
    EXPECT_EQ(connection->DownloadFile(url, QString(), {}), 0);
    EXPECT_EQ(connection->DownloadFile(QStringLiteral("http://example.org/x.vault"), target, {}), 0);
    EXPECT_EQ(env.Server().Requests().size(), before);
    EXPECT_FALSE(QFileInfo::exists(target));

    // Comes last because nothing in this test starts the server again. A failed connection has to
    // end like an error status, with 0 and no file.
    env.Server().Stop();
    EXPECT_EQ(connection->DownloadFile(url, target, {}), 0);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(RestFileCallsTest, DeviceArchiveDownloadAsksForALinkWithEncodedValues)
{
    const QByteArray archive = Pattern(5000);
    env.Server().SetDeviceArchive(entry.geraetid.toStdString(), 0, archive.toStdString());
    const QString target = work + QStringLiteral("/dl.vault");
    // One call makes two requests: the first asks for a link and carries the token, the second
    // fetches the file behind it. The first argument becomes praxis_guid, the last one mangel_id,
    // and the entry supplies the rest of the query.
    EXPECT_EQ(connection->DownloadDeviceZIP(QStringLiteral("P X"), &entry, {}, target, 0), 1);
    EXPECT_EQ(ReadAll(target), archive);

    const auto link = env.Server().LastRequest(Endpoint::GenerateDeviceLink);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->method, "GET");
    EXPECT_EQ(link->target, "/api/generate-device-link/?praxis_guid=P%20X&zyklus_guid=zy%20klus%261"
                            "&zyklus_device_guid=zg%2F7&zyklus_kennung=2026&folge=3"
                            "&device_guid=5c8e2f10-9a7b&mangel_id=0");
    EXPECT_EQ(link->Header("Authorization"), Bearer());

    // No link: nothing downloaded, the reply's error is the last error.
    EXPECT_EQ(connection->DownloadDeviceZIP(QStringLiteral("P"), &entry, {}, target, 17), 0);
    EXPECT_EQ(connection->LastErrorText(), QStringLiteral("Kein Archiv für dieses Gerät vorhanden."));
    // A link that is not a path below the server is not followed.
    env.Server().ScriptOnce(Endpoint::GenerateDeviceLink,
                            ScriptedReply::Json(200, R"({"download_url":"@evil.example/x.vault"})"));
    // The value begins with @ instead of a slash. Joined directly to a host, it would turn the
    // text before it into user information and evil.example into the host, so the call gives 0.
    EXPECT_EQ(connection->DownloadDeviceZIP(QStringLiteral("P"), &entry, {}, target, 0), 0);
    env.Server().ScriptOnce(Endpoint::GenerateDeviceLink, ScriptedReply::Json(503, "{}"));
    EXPECT_EQ(connection->DownloadDeviceZIP(QStringLiteral("P"), &entry, {}, target, 0), 0);
}

TEST_F(RestFileCallsTest, UpdateArchiveComesFromTheGeneratedLink)
{
    const QByteArray zip = Pattern(12345);
    env.Server().AddFile("clientupdate-19.zip", zip.toStdString());
    const QString target = work + QStringLiteral("/clientupdate.zip");
    // The number becomes the last path segment of the link request. For 20, which has no file on
    // the server, the call gives 0 and keeps the text of the reply as the last error.
    EXPECT_EQ(connection->GetOnlineBRQClientZIPBin(19, target, {}), 1);
    EXPECT_EQ(ReadAll(target), zip);
    EXPECT_EQ(env.Server().LastRequest(Endpoint::GenerateLink)->target, "/api/generate-link/19");

    EXPECT_EQ(connection->GetOnlineBRQClientZIPBin(20, target, {}), 0);
    EXPECT_EQ(connection->LastErrorText(), QStringLiteral("Keine Aktualisierung vorhanden."));
}

TEST_F(RestFileCallsTest, DeviceArchiveUploadSendsTheFormInOrder)
{
    const QString zip = work + QStringLiteral("/5c8e2f10-9a7b.vault");
    const QByteArray bytes = Pattern(200000);
    ASSERT_TRUE(WriteAll(zip, bytes));
    Progress progress;
    EXPECT_EQ(connection->UploadDeviceZIP(zip, &praxis, progress.Sender(), 0, &entry), 201);

    const auto request = env.Server().LastRequest(Endpoint::UploadVault);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/api/upload-vault/");
    EXPECT_EQ(request->Header("Authorization"), Bearer());
    EXPECT_EQ(request->Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"praxis_guid", "3f2b8c1e-5d47"}, {"zyklus_guid", "zy klus&1"}, {"zyklus_device_guid", "zg/7"},
        {"zyklus_kennung", "2026"},       {"folge", "3"},               {"device_guid", "5c8e2f10-9a7b"},
        {"mangel_id", "0"}};
    // The file is part 0 and the seven fields follow as parts 1 to 7, so fields[i] is compared
    // with parts[i + 1]. A field added, dropped or moved in the form breaks this check.
    ASSERT_EQ(request->parts.size(), 1 + fields.size());
    EXPECT_EQ(request->parts[0].name, "file");
    EXPECT_EQ(request->parts[0].fileName, "5c8e2f10-9a7b.vault");
    EXPECT_EQ(request->parts[0].contentType, "application/zip");
    EXPECT_EQ(QByteArray::fromStdString(request->parts[0].bytes), bytes);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(request->parts[i + 1].name, fields[i].first);
        EXPECT_EQ(request->parts[i + 1].bytes, fields[i].second);
        EXPECT_FALSE(request->parts[i + 1].hasFileName);
        EXPECT_TRUE(request->parts[i + 1].contentType.empty()) << fields[i].first;
    }
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back().first, progress.calls.back().second);
    // The total counts the whole multipart body with its boundaries, part headers and fields, and
    // is thus larger than the 200000 bytes of the archive.
    EXPECT_GT(progress.calls.back().first, bytes.size());

    // A correction names its defect.
    EXPECT_EQ(connection->UploadDeviceZIP(zip, &praxis, {}, 3107, &entry), 201);
    EXPECT_EQ(env.Server().LastRequest(Endpoint::UploadVault)->Part("mangel_id")->bytes, "3107");
}

TEST_F(RestFileCallsTest, DeviceArchiveUploadStatuses)
{
    const QString zip = work + QStringLiteral("/a.vault");
    ASSERT_TRUE(WriteAll(zip, Pattern(1000)));
    for (const int status : {200, 400, 401, 404, 413, 429, 500, 503}) {
        env.Server().ScriptOnce(Endpoint::UploadVault, ScriptedReply::Json(status, R"({"error":"x"})"));
        EXPECT_EQ(connection->UploadDeviceZIP(zip, &praxis, {}, 0, &entry), status);
    }
    const auto sent = env.Server().RequestCount(Endpoint::UploadVault);
    // This 404 looks the same as one from the server; the unchanged request count below shows that
    // it was decided locally.
    EXPECT_EQ(connection->UploadDeviceZIP(work + QStringLiteral("/missing.vault"), &praxis, {}, 0, &entry), 404);
    EXPECT_EQ(env.Server().RequestCount(Endpoint::UploadVault), sent) << "a missing archive sends nothing";
    env.Server().Stop();
    // Without a reply there is no status to pass on and 500 takes its place, so the result alone
    // does not tell a stopped server from a 500 reply.
    EXPECT_EQ(connection->UploadDeviceZIP(zip, &praxis, {}, 0, &entry), 500);
}

TEST_F(RestFileCallsTest, UploadAbortedFromTheCallbackGives500)
{
    const QString zip = work + QStringLiteral("/big.vault");
    ASSERT_TRUE(WriteAll(zip, Pattern(8 * 1024 * 1024)));
    ScriptedReply slowReader = ScriptedReply::Json(201, "{}");
    // The pauses of the reader keep the sender from handing over all 8388608 bytes before the
    // limit of 524288 is passed. The scripted 201 must not come out as the result, since the
    // upload was stopped.
    slowReader.readDelayMsPerBlock = 2;
    env.Server().ScriptOnce(Endpoint::UploadVault, slowReader);
    Progress progress;
    progress.abortAfter = 512 * 1024;
    EXPECT_EQ(connection->UploadDeviceZIP(zip, &praxis, progress.Sender(), 0, &entry), 500);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_LT(progress.calls.back().second, progress.calls.back().first);
    // Whether the server records the broken request depends on how far it got before the
    // connection went, so the check is conditional. If there is a record, its body must be
    // incomplete.
    if (env.Server().WaitForRequests(Endpoint::UploadVault, 1, 5000)) {
        const auto request = env.Server().LastRequest(Endpoint::UploadVault);
        EXPECT_FALSE(request->bodyComplete);
    }
}

TEST_F(RestFileCallsTest, TransferReportUploadNamesTheDevice)
{
    const QString report = work + QStringLiteral("/Übertragungsprotokoll_Panorama PX 300 PX300-41877.pdf");
    ASSERT_TRUE(WriteAll(report, "%PDF-1.4 report"));
    EXPECT_EQ(connection->UploadPraxisSendeBerichtAndSendMail(report, &praxis, {}, &entry.DeviceEntry), 201);
    const auto request = env.Server().LastRequest(Endpoint::UploadBericht);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, "/api/upload-bericht/");
    EXPECT_EQ(request->Header("Authorization"), Bearer());
    ASSERT_EQ(request->parts.size(), 4u);
    EXPECT_EQ(request->parts[0].name, "file");
    // The literal is split after \x9C because a hex escape takes in as many hex digits as follow,
    // and the b of the next word is one. C3 9C is Ü in UTF-8, which goes into the form without
    // percent-encoding.
    EXPECT_EQ(request->parts[0].fileName, "\xC3\x9C" "bertragungsprotokoll_Panorama PX 300 PX300-41877.pdf");
    EXPECT_EQ(request->parts[0].contentType, "application/pdf");
    EXPECT_EQ(request->parts[0].bytes, "%PDF-1.4 report");
    EXPECT_EQ(request->parts[1].name, "sendtomail");
    EXPECT_EQ(request->parts[1].bytes, "praxis@example.org");
    EXPECT_EQ(request->parts[2].name, "device_name");
    EXPECT_EQ(request->parts[2].bytes, "Panorama PX 300");
    EXPECT_EQ(request->parts[3].name, "serial_nr");
    EXPECT_EQ(request->parts[3].bytes, "PX300-41877");

    env.Server().ScriptOnce(Endpoint::UploadBericht, ScriptedReply::Json(200, "{}"));
    EXPECT_EQ(connection->UploadPraxisSendeBerichtAndSendMail(report, &praxis, {}, &entry.DeviceEntry), 200);
    EXPECT_EQ(connection->UploadPraxisSendeBerichtAndSendMail(work + QStringLiteral("/none.pdf"), &praxis, {},
                                                              &entry.DeviceEntry),
              404);
}

TEST_F(RestFileCallsTest, MailWithAttachmentsKeepsTheIndexOfEachPath)
{
    const QString first = work + QStringLiteral("/screen.png");
    const QString third = work + QStringLiteral("/Befund ä.pdf");
    ASSERT_TRUE(WriteAll(first, "PNG"));
    ASSERT_TRUE(WriteAll(third, "PDF"));
    // The middle path does not exist and is left out, but the numbering follows the positions in
    // the list. Three paths therefore give attachment_0 and attachment_2, which makes three parts
    // together with email_data.
    const QStringList attachments = {first, work + QStringLiteral("/gone.txt"), third};
    EXPECT_EQ(connection->SendMailViaServer(QStringLiteral("Hilfe"), {QStringLiteral("support@example.org")}, {},
                                            attachments, false, QStringLiteral("Zeile 1\nZeile \"2\""), {}),
              200);
    const auto request = env.Server().LastRequest(Endpoint::SendMail);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, "/api/send-mail-with-attachments/");
    EXPECT_EQ(request->Header("Authorization"), Bearer());
    ASSERT_EQ(request->parts.size(), 3u);
    EXPECT_EQ(request->parts[0].name, "email_data");
    EXPECT_FALSE(request->parts[0].hasFileName);
    EXPECT_EQ(request->parts[0].contentType, "application/json");
    EXPECT_EQ(request->parts[0].bytes, R"({"subject":"Hilfe","message":"Zeile 1\nZeile \"2\"",)"
                                       R"("receiver":["support@example.org"],"cc":[],"is_html":false})");
    EXPECT_EQ(request->parts[1].name, "attachment_0");
    EXPECT_EQ(request->parts[1].fileName, "screen.png");
    EXPECT_EQ(request->parts[1].contentType, "application/octet-stream");
    EXPECT_EQ(request->parts[1].bytes, "PNG");
    EXPECT_EQ(request->parts[2].name, "attachment_2");
    EXPECT_EQ(request->parts[2].fileName, "Befund \xC3\xA4.pdf");

    // A 201 from the server is reported as 200, so a caller has one value to compare with.
    // Failures keep their status, and as the {} reply holds no text, the error is built from that
    // status.
    const struct {
        int status;
        int result;
        QString text;
    } cases[] = {{201, 200, {}},
                 {400, 400, QStringLiteral("Mail send failed. Server responded with status: 400")},
                 {502, 502, QStringLiteral("Mail send failed. Server responded with status: 502")}};
    for (const auto& c : cases) {
        env.Server().ScriptOnce(Endpoint::SendMail, ScriptedReply::Json(c.status, "{}"));
        EXPECT_EQ(connection->SendMailViaServer(QStringLiteral("s"), {}, {}, {}, true, QStringLiteral("m"),
                                                {QStringLiteral("cc@example.org")}),
                  c.result);
        if (c.result != 200)
            EXPECT_EQ(connection->LastErrorText(), c.text);
    }
    env.Server().Stop();
    // With no reply the result is 500 and the text starts with the same number. The rest is not
    // pinned down, as it can vary with the network error.
    EXPECT_EQ(connection->SendMailViaServer(QStringLiteral("s"), {}, {}, {}, false, QStringLiteral("m"), {}), 500);
    EXPECT_TRUE(connection->LastErrorText().startsWith(QStringLiteral("500: ")));
}
