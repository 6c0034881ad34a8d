/*
 * Checks which addresses the HTTP client accepts and what it returns when no reply arrives. An
 * address is judged by IsAllowedUrl before use, and Execute reports a refused address in the same
 * form as a failed connection: no reply, and a text that says why.
 */
#include "server/rest/RestHttpClient.h"

#include <gtest/gtest.h>

TEST(RestHttpClientTest, OnlyHttpsOrHttpToThisComputer)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://review.example.org/api", true},
        {"https://review.example.org:8443/api/x?a=b", true},
        {"HTTPS://review.example.org/api", true},
        {"http://127.0.0.1:8080/api", true},
        {"http://127.4.5.6/api", true},
        {"http://localhost:9/api", true},
        {"http://[::1]:9/api", true},
        {"http://review.example.org/api", false},
        {"http://10.0.0.1/api", false},
        {"http://127.0.0.1.evil.example/api", false},
        {"http://localhost.evil.example/api", false},
        {"http://0x7f.0.0.1/api", true}, // another spelling of 127.0.0.1
        {"ftp://review.example.org/api", false},
        {"file:///etc/passwd", false},
        {"https://user:pw@review.example.org/api", false},
        {"https://review.example.org/a b", false},
        {"https://review.example.org/a\r\nX: y", false},
        {"https:///api", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RestHttpClient::IsAllowedUrl(QString::fromUtf8(c.url)), c.allowed) << c.url;
}

TEST(RestHttpClientTest, NoReplyIsReportedWithoutStatus)
{
    RestHttpClient client;
    RestHttpRequest request;
    request.url = QStringLiteral("http://127.0.0.1:1/api/auth/test"); // nothing listens on port 1
    const RestHttpResult result = client.Execute(request);
    EXPECT_FALSE(result.replied);
    // Status 0 cannot be mistaken for an HTTP status, which has three digits.
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.errorText.isEmpty());

    request.url = QStringLiteral("http://example.org/api");
    const RestHttpResult refused = client.Execute(request);
    EXPECT_FALSE(refused.replied);
    EXPECT_FALSE(refused.errorText.isEmpty());
}
