/*
 * Checks the local test server at two levels. ClassifyPath and ParseMultipart are called directly
 * with fixed input, without a running server. TestServer itself is started on the loopback address
 * to check its address, its limited lifetime and its HTTPS certificate.
 */
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tervan::testserver;

TEST(TestServerTest, ClassifiesEveryEndpointAndRejectsNearMisses)
{
    // Ids may hold escaped characters: the "%2F" in "x%2Fy" must not count as a slash, or the path
    // would gain a segment. The trailing slash is part of some endpoints, so
    // "/api/save-image-info/" matches and the same path without it does not.
    const struct {
        const char* path;
        Endpoint endpoint;
    } cases[] = {
        {"/api/auth", Endpoint::Auth},
        {"/api/auth/test", Endpoint::AuthTest},
        {"/api/praxisinfo/abc", Endpoint::PraxisInfo},
        {"/api/praxisinfo/getuploadstatus/x%2Fy", Endpoint::UploadStatus},
        {"/api/usercommail/g", Endpoint::UserComMail},
        {"/api/setusercommail/", Endpoint::SetUserComMail},
        {"/api/getclientupdateversion/", Endpoint::ClientUpdateVersion},
        {"/api/generate-link/19", Endpoint::GenerateLink},
        {"/api/userdetail/42", Endpoint::UserDetail},
        {"/api/save-image-info/", Endpoint::SaveImageInfo},
        {"/api/save-mangel-info/", Endpoint::SaveMangelInfo},
        {"/api/generate-device-link/", Endpoint::GenerateDeviceLink},
        {"/api/files/a.vault", Endpoint::Download},
        {"/api/upload-vault/", Endpoint::UploadVault},
        {"/api/upload-bericht/", Endpoint::UploadBericht},
        {"/api/send-mail-with-attachments/", Endpoint::SendMail},
        {"/password_reset", Endpoint::PasswordReset},
        // A doubled slash, a missing id, a trailing slash after an id or a missing
        // "/api" must not reach an endpoint.
        {"/api//auth", Endpoint::Unknown},
        {"/api/praxisinfo/", Endpoint::Unknown},
        {"/api/userdetail/42/", Endpoint::Unknown},
        {"/api/save-image-info", Endpoint::Unknown},
        {"/auth", Endpoint::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyPath("GET", c.path), c.endpoint) << c.path;
}

TEST(TestServerTest, SplitsMultipartBodiesIntoParts)
{
    // "--Xy" in the content is only the beginning of the delimiter "--XyZ" and must not end the
    // part. The line break right before a delimiter belongs to the delimiter, so the first part
    // keeps its own final break and loses just the one after it.
    const std::string body = "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"file\"; filename=\"\xC3\x9C a\\\"b.pdf\"\r\n"
                             "Content-Type: application/pdf\r\n\r\n"
                             "%PDF\r\n--Xy\r\n"
                             "\r\n--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"serial_nr\"\r\n\r\n"
                             "SN 1\r\n"
                             "--XyZ--\r\n";
    std::vector<RecordedPart> parts;
    ASSERT_TRUE(ParseMultipart("multipart/form-data; boundary=XyZ", body, &parts));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_TRUE(parts[0].hasFileName);
    // The escaped quote is resolved, while the UTF-8 bytes of the umlaut pass through unchanged.
    EXPECT_EQ(parts[0].fileName, "\xC3\x9C a\"b.pdf");
    EXPECT_EQ(parts[0].contentType, "application/pdf");
    EXPECT_EQ(parts[0].bytes, "%PDF\r\n--Xy\r\n");
    EXPECT_EQ(parts[1].name, "serial_nr");
    EXPECT_FALSE(parts[1].hasFileName);
    EXPECT_TRUE(parts[1].contentType.empty());
    EXPECT_EQ(parts[1].bytes, "SN 1");

    // Without a boundary there is nothing to split on, and a body that breaks off before its
    // closing delimiter fails instead of giving a partial result.
    EXPECT_FALSE(ParseMultipart("multipart/form-data", body, &parts));
    EXPECT_FALSE(ParseMultipart("multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken", &parts));
}

TEST(TestServerTest, ListensOnLoopbackOnlyAndStopsByItself)
{
    TestServer::Options options;
    options.lifetimeSeconds = 1;
    TestServer server(options);
    ASSERT_TRUE(server.Start());
    EXPECT_GT(server.Port(), 0);
    // rfind with position 0 can match only at the start, so it serves as a prefix test.
    EXPECT_EQ(server.BaseUrl().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_TRUE(server.IsRunning());
    // The lifetime is one second; the wait of up to ten leaves room for a slow machine and still
    // ends if the server never stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.IsRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(server.IsRunning());
}

TEST(TestServerTest, MakesHttpsCertificatesAtRunTime)
{
    TestServer::Options options;
    options.https = true;
    TestServer server(options);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
    // Clients of the HTTPS server need this certificate to verify it, so it has to be available as
    // PEM text once Start has succeeded.
    EXPECT_NE(server.CaCertificatePem().find("BEGIN CERTIFICATE"), std::string::npos);
}
