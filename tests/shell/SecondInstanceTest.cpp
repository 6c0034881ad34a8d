// A second start of the program asks the running one to come to the front and
// ends with exit code 1.
#include "tests/shell/ShellTestSupport.h"

#include "foundation/platform/SingleInstanceGuard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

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
