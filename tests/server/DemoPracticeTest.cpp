// The demo practice of the stand-alone test server, driven by the real client:
// sign in with the demo login, read the index into the model, send and restore a device.
#include "server/rest/TBRQRestConnectionClass.h"

#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using tervan::testserver::Endpoint;

namespace {

// Gives an empty array if the file can't be opened, which the test uses to notice a missing demo
// file.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The steps build on each other: the login gives the token for the later calls, the index fills
// the model, and the model's devices are the arguments for sending and restoring.
TEST(DemoPracticeTest, DemoLoginSeesThreeDevicesAndSendsOneBack)
{
    RestTestEnvironment env;
    const QByteArray demo = ReadAll(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    ASSERT_FALSE(demo.isEmpty());
    env.Server().LoadDemoPractice(demo.toStdString());

    TBRQRestConnectionClass connection;
    EXPECT_FALSE(connection.IsTokenValid());
    ASSERT_EQ(connection.LoginUser(QStringLiteral("demo"), QStringLiteral("demo")), 1);
    ASSERT_TRUE(connection.IsTokenValid());

    BRQClient::_USER_EMAIL mail;
    ASSERT_TRUE(connection.GetUserCommunicationMail(mail));
    EXPECT_EQ(mail.validated, 1);
    ASSERT_FALSE(connection.DownloadLastIndexFromServer().isEmpty());

    TBRQPraxisInfoClass praxis;
    // Reads the reply of the download just made, so no other call on this connection may be put
    // between the two.
    praxis.ParsePraxisJson(connection.Response().JSONValue());
    EXPECT_FALSE(praxis.stammid.isEmpty());
    const auto& devices = praxis.ZyklusEntry.ZyklusgeraetEntry;
    // Has to stop the test on failure, because the third device is accessed by index further down.
    ASSERT_EQ(devices.size(), 3u);
    std::vector<int> types;
    int openDefects = 0;
    for (const auto& device : devices) {
        types.push_back(device->DeviceEntry.DeviceTypEntry.keynr);
        openDefects += device->HasOpenDefect() ? 1 : 0;
        BRQClient::_DEVICE_UPLOAD_STATUS status;
        ASSERT_TRUE(connection.GetDeviceUploadStatus(device.get(), status));
        // Nothing has been sent yet, so the status is 0 here; after the upload it must be 1.
        EXPECT_EQ(status.status, 0);
    }
    // The order counts too: 40 is last, which makes index 2 the DVT device.
    EXPECT_EQ(types, (std::vector<int>{20, 10, 40}));
    EXPECT_EQ(openDefects, 1);

    // Send the DVT device and fetch it back.
    const TBRQZyklusDeviceEntryClass& dvt = *devices[2];
    EXPECT_TRUE(dvt.IsDVT());
    const QString work = env.Root() + QStringLiteral("/work");
    QDir().mkpath(work);
    const QString archive = work + QLatin1Char('/') + dvt.geraetid + QStringLiteral(".vault");
    {
        // The inner block closes the file, so its content is on disk before the upload reads it.
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The blank after \x1C ends the escape; a following "d" would be read as another hex
        // digit.
        file.write("7z\xBC\xAF\x27\x1C demo archive");
    }
    // Success is the HTTP status 201 here, but 1 for the download below.
    EXPECT_EQ(connection.UploadDeviceZIP(archive, &praxis, {}, 0, &dvt), 201);
    BRQClient::_DEVICE_UPLOAD_STATUS status;
    ASSERT_TRUE(connection.GetDeviceUploadStatus(&dvt, status));
    EXPECT_EQ(status.status, 1);
    EXPECT_GT(status.registerdate, 0.0);

    const QString restored = work + QStringLiteral("/restored.vault");
    EXPECT_EQ(connection.DownloadDeviceZIP(praxis.stammid, &dvt, {}, restored, 0), 1);
    // Comparing the bytes shows that the archive came back unchanged, which the return value alone
    // wouldn't.
    EXPECT_EQ(ReadAll(restored), ReadAll(archive));
}
