// A second start of the program asks the running one to come to the front and
// ends with exit code 1.
#include "tests/shell/ShellTestSupport.h"

#include "shell/TervanApplication.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/SingleInstanceGuard.h"
#include "foundation/platform/StagingArea.h"
#include "foundation/platform/StoredPair.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

constexpr const char* kFirstStartVariable = "TERVAN_FIRST_START_RUNTIME";

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool Put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Names and bytes of everything below the data folder (the lock file aside).
std::map<QString, QByteArray> Contents(const QString& folder)
{
    std::map<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries[info.absoluteFilePath()] = info.isDir() ? QByteArray("folder") : Bytes(info.absoluteFilePath());
    }
    return entries;
}

// The first start, in a child: takes its data folder, then stops in the middle
// of saving a pair (journal written, first file replaced) until it is killed.
[[noreturn]] void FirstStartStoppedMidSave(const QString& device)
{
    RecordingUiServices ui;
    SingleInstanceGuard guard(QStringLiteral("Mutex_BRQClient"), qEnvironmentVariable(kFirstStartVariable));
    if (guard.Acquire() != SingleInstanceGuard::Outcome::First || !TervanApplication::ClaimDataFolder(guard))
        ::_exit(3);
    const QString stored = device + QStringLiteral("/Uraufnahme.dcm");
    const QString side = device + QStringLiteral("/Uraufnahme.json");
    StoredPair::SetBetweenStepsHook([] {
        std::printf("mid-save\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    StoredPair::Apply({{StoredPair::Stage(stored, "new picture"), stored}, {StoredPair::Stage(side, "new side"), side}});
    ::_exit(4);
}

TEST(SecondInstanceTest, SecondStartActivatesTheFirstAndEndsWithCode1)
{
    // The built program lies beside the test's build folder.
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../shell/tervan"));
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    QTemporaryDir runtime;
    QTemporaryDir data;
    ASSERT_TRUE(runtime.isValid() && data.isValid());

    SingleInstanceGuard first(QStringLiteral("Mutex_BRQClient"), runtime.path());
    ASSERT_EQ(first.Acquire(), SingleInstanceGuard::Outcome::First);
    int activations = 0;
    QObject::connect(&first, &SingleInstanceGuard::ActivationRequested, [&]() { ++activations; });

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERVAN_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("TERVAN_COMMON_APPDATA"), data.filePath(QStringLiteral("common")));
    environment.insert(QStringLiteral("TERVAN_USER_APPDATA"), data.filePath(QStringLiteral("user")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(program, {});
    ASSERT_TRUE(second.waitForStarted(5000));
    // The first instance answers while the second waits.
    EXPECT_TRUE(WaitUntil([&]() { return second.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(WaitUntil([&]() { return activations == 1; }));
    // Nothing of a session was created by the second start.
    EXPECT_FALSE(QDir(data.filePath(QStringLiteral("common"))).exists(QStringLiteral("vedavizavudi/work")));
}

} // namespace

namespace {

// A second start with another runtime folder (another session) on the same
// data folder refuses in German and changes nothing of the first's staging or
// journal; once the first is gone, the next start completes its save.
TEST(SecondInstanceTest, ASecondStartOnTheSameDataFolderRefusesAndTouchesNothing)
{
    // The child works in the folders its parent made.
    if (qEnvironmentVariableIsSet(kFirstStartVariable))
        FirstStartStoppedMidSave(TNewTools().GetClientDataDir(false) + QStringLiteral("/Z1/K3/G1"));
    TestDataFolders folders;
    const QString data = folders.ClientDataDir();
    const QString device = data + QStringLiteral("/Z1/K3/G1");
    ASSERT_TRUE(QDir().mkpath(device));
    ASSERT_TRUE(Put(device + QStringLiteral("/Uraufnahme.dcm"), "old picture"));
    ASSERT_TRUE(Put(device + QStringLiteral("/Uraufnahme.json"), "old side"));

    QTemporaryDir firstRuntime;
    QTemporaryDir secondRuntime;
    ASSERT_TRUE(firstRuntime.isValid() && secondRuntime.isValid());
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFirstStartVariable), firstRuntime.path());
    environment.insert(QStringLiteral("TERVAN_COMMON_APPDATA"), folders.CommonAppData());
    environment.insert(QStringLiteral("TERVAN_USER_APPDATA"), folders.UserAppData());
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString self = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name())
        + QLatin1Char('.') + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    first.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + self});
    ASSERT_TRUE(first.waitForStarted(5000));
    QByteArray said;
    QElapsedTimer wait;
    wait.start();
    while (!said.contains("mid-save") && wait.elapsed() < 20000 && first.state() == QProcess::Running) {
        first.waitForReadyRead(50);
        said += first.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("mid-save")) << said.toStdString();
    ASSERT_EQ(QDir(StagingArea::Folder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    ASSERT_EQ(QDir(StoredPair::JournalFolder()).entryList(QDir::Files).size(), 1);
    const auto before = Contents(data);

    RecordingUiServices ui;
    SingleInstanceGuard second(QStringLiteral("Mutex_BRQClient"), secondRuntime.path());
    ASSERT_EQ(second.Acquire(), SingleInstanceGuard::Outcome::First);
    EXPECT_FALSE(TervanApplication::ClaimDataFolder(second));
    ASSERT_EQ(ui.notices.size(), 1u);
    EXPECT_EQ(ui.notices[0].first, TervanApplication::DataFolderInUseText(data));
    EXPECT_TRUE(ui.notices[0].first.contains(QStringLiteral("läuft bereits mit dem Datenordner")));
    EXPECT_EQ(ui.notices[0].second, QMessageBox::Warning);
    EXPECT_EQ(Contents(data), before);

    // The kernel lets the lock go with the process: the next start completes the pair.
    ::kill(pid_t(first.processId()), SIGKILL);
    first.waitForFinished(5000);
    EXPECT_TRUE(TervanApplication::ClaimDataFolder(second));
    EXPECT_EQ(Bytes(device + QStringLiteral("/Uraufnahme.dcm")), QByteArray("new picture"));
    EXPECT_EQ(Bytes(device + QStringLiteral("/Uraufnahme.json")), QByteArray("new side"));
    EXPECT_TRUE(QDir(StoredPair::JournalFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(ui.notices.size(), 1u);
}

} // namespace
