#include "tests/imaging/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <pthread.h>

// SANE's test backend writes each frame from a thread that it cancels with
// asynchronous cancellation, so the thread can stop anywhere, even inside the
// C library with its allocator or locale lock taken; the test process then
// hangs in a later test or at exit. Here cancellation stays deferred: the
// writer stops at its next write or sleep, which is what the backend needs.
// (The executable exports this definition, so it is the one the backend binds.)
extern "C" int pthread_setcanceltype(int, int* oldtype)
{
    if (oldtype)
        *oldtype = PTHREAD_CANCEL_DEFERRED;
    return 0;
}

namespace {

// SANE reads its configuration once, at the first sane_init of the process:
// the folder is set before any test runs and lives until the end.
class SaneTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_folder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_folder->isValid());
        Write(QStringLiteral("dll.conf"), "test\n");
        Write(QStringLiteral("test.conf"),
            "number_of_devices 2\n"
            "mode Gray\n"
            "depth 8\n"
            "resolution 25\n"
            "test-picture \"Solid black\"\n"
            "tl_x 0.0\n"
            "tl_y 0.0\n"
            "br_x 40.0\n"
            "br_y 50.0\n");
        // No trailing ":": only this folder is read, never /etc/sane.d.
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(m_folder->path()));
    }
    void TearDown() override { m_folder.reset(); }

private:
    void Write(const QString& name, const QByteArray& text)
    {
        QFile file(m_folder->filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }
    std::unique_ptr<QTemporaryDir> m_folder;
};

[[maybe_unused]] ::testing::Environment* const kSaneEnvironment =
    ::testing::AddGlobalTestEnvironment(new SaneTestEnvironment);

} // namespace

namespace ScanTest {

SaneScanSettings Settings(const QString& source, const QString& mode, std::vector<std::pair<QString, QString>> extra)
{
    SaneScanSettings settings;
    settings.source = source;
    settings.mode = mode;
    settings.resolution = 25;
    settings.backendOptions = {
        {QStringLiteral("hand-scanner"), QStringLiteral("no")},
        {QStringLiteral("br-x"), QStringLiteral("40")},
        {QStringLiteral("br-y"), QStringLiteral("50")},
        {QStringLiteral("depth"), QStringLiteral("8")},
        {QStringLiteral("test-picture"), QStringLiteral("Solid black")},
        {QStringLiteral("read-return-value"), QStringLiteral("Default")},
        {QStringLiteral("read-delay"), QStringLiteral("no")},
        {QStringLiteral("read-limit"), QStringLiteral("no")},
    };
    if (mode == QLatin1String("Color"))
        settings.backendOptions.emplace_back(QStringLiteral("three-pass"), QStringLiteral("no"));
    settings.backendOptions.insert(settings.backendOptions.end(), extra.begin(), extra.end());
    return settings;
}

SaneScanSettings SlowSettings()
{
    SaneScanSettings settings = Settings(kFlatbed, QStringLiteral("Gray"),
        {{QStringLiteral("br-x"), QStringLiteral("200")}, {QStringLiteral("br-y"), QStringLiteral("200")},
            {QStringLiteral("read-limit"), QStringLiteral("yes")}, {QStringLiteral("read-limit-size"), QStringLiteral("1")}});
    settings.resolution = 150;
    return settings;
}

bool WaitUntil(const std::function<bool()>& done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace ScanTest
