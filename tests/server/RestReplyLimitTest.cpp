// JSON replies are bounded: an oversized one is cut off while it arrives, stores nothing and
// costs little memory; files keep streaming to disk without a bound.
#include "server/rest/TBRQRestConnectionClass.h"

#include "server/rest/RestHttpClient.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <iostream>
#include <string>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

// A value of /proc/self/status in kB, or -1.
long long StatusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stoll(line.substr(key.size() + 1));
    return -1;
}

// Peak resident memory gained while work runs, in MiB. The kernel's peak is reset first
// where it allows it; elsewhere the figure can only err on the low side.
template <typename Work>
double PeakGrowthMiB(Work work)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = StatusKb("VmRSS");
    work();
    return double(StatusKb("VmHWM") - before) / 1024.0;
}

ScriptedReply LargeIndex(std::size_t bytes, bool announced)
{
    ScriptedReply reply = ScriptedReply::Json(200, R"({"stammid":"S1","pad":")");
    reply.bodyEnd = R"("})";
    reply.fillBytes = bytes;
    reply.chunkBytes = 256 * 1024;
    reply.withoutContentLength = !announced;
    return reply;
}

} // namespace

TEST(RestReplyLimitTest, OversizedIndexFailsCleanlyKeepsTheStoredCopyAndStaysSmall)
{
    RestTestEnvironment env;
    ASSERT_TRUE(env.SignIn());
    TBRQRestConnectionClass connection;
    ASSERT_TRUE(connection.IsTokenValid());
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), R"({"stammid":"S1"})");
    const QString path = connection.DownloadLastIndexFromServer();
    ASSERT_FALSE(path.isEmpty());
    QFile stored(path);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray good = stored.readAll();
    stored.close();

    const struct {
        const char* name;
        std::size_t bytes;
        bool announced;
    } cases[] = {
        {"40 MiB, length announced", std::size_t(40) << 20, true},
        {"40 MiB, chunked", std::size_t(40) << 20, false},
        {"200 MB, length announced", std::size_t(200'000'000), true},
        {"200 MB, chunked", std::size_t(200'000'000), false},
    };
    for (const auto& c : cases) {
        env.Server().ScriptOnce(Endpoint::PraxisInfo, LargeIndex(c.bytes, c.announced));
        QString result = QStringLiteral("-");
        const double growth = PeakGrowthMiB([&] { result = connection.DownloadLastIndexFromServer(); });
        std::cout << "[ reply    ] " << c.name << ": peak memory growth " << growth << " MiB" << std::endl;
        EXPECT_TRUE(result.isEmpty()) << c.name;
        EXPECT_EQ(connection.LastErrorText(), TBRQRestConnectionClass::ReplyTooLargeText) << c.name;
        EXPECT_FALSE(connection.Response().HasReply()) << c.name;
#if !defined(__SANITIZE_ADDRESS__)
        // (AddressSanitizer keeps freed memory in quarantine: the resident size says nothing there.)
        EXPECT_LT(growth, 100.0) << c.name;
#endif
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(stored.readAll(), good) << c.name;
        stored.close();
    }

    // A reply just under the limit is still read.
    ScriptedReply fits = LargeIndex(RestHttpRequest::kMaxReplyBytes - 64, true);
    env.Server().ScriptOnce(Endpoint::PraxisInfo, fits);
    EXPECT_EQ(connection.DownloadLastIndexFromServer(), path);
    EXPECT_GT(QFileInfo(path).size(), RestHttpRequest::kMaxReplyBytes - 64);
}

TEST(RestReplyLimitTest, DownloadedFilesAreNotBounded)
{
    RestTestEnvironment env;
    ASSERT_TRUE(env.SignIn());
    TBRQRestConnectionClass connection;
    ASSERT_TRUE(connection.IsTokenValid());
    ScriptedReply file;
    file.contentType = "application/octet-stream";
    file.fillBytes = std::size_t(RestHttpRequest::kMaxReplyBytes) + 4096;
    file.chunkBytes = 1 << 20;
    env.Server().AddFile("big.bin", "");
    env.Server().ScriptOnce(Endpoint::Download, file);
    const QString target = env.Root() + QStringLiteral("/big.bin");
    EXPECT_EQ(connection.DownloadFile(env.BaseUrl() + QStringLiteral("/files/big.bin"), target, {}), 1);
    EXPECT_EQ(QFileInfo(target).size(), RestHttpRequest::kMaxReplyBytes + 4096);
}
