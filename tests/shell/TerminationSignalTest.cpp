// The real program ends in order on SIGTERM, SIGINT and SIGHUP: no questions, exit code 0,
// "work" and "scan" removed, the instance lock released.
#include "foundation/core/TNewTools.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

namespace {

// Sleeps between checks instead of handling events, since the conditions here look at files
// written by another process.
bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

TEST(TerminationSignalTest, ProgramEndsInOrderOnASignal)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const std::pair<const char*, QString> variables[] = {
            {"TERVAN_COMMON_APPDATA", root.filePath(QStringLiteral("common"))},
            {"TERVAN_USER_APPDATA", root.filePath(QStringLiteral("user"))},
            {"TERVAN_RUNTIME_DIR", root.filePath(QStringLiteral("run"))},
            {"QT_QPA_PLATFORM", QStringLiteral("offscreen")},
        };
        QDir().mkpath(root.filePath(QStringLiteral("run")));
        QString dataDir;
        {
            // The data folder as the program will find it.
            const bool had = qEnvironmentVariableIsSet("TERVAN_COMMON_APPDATA");
            // GetClientDataDir runs in the test's own process, so the variable is changed here for
            // a moment and then put back. The separate flag is needed because qgetenv returns an
            // empty array both for an unset and for an empty variable.
            const QByteArray old = qgetenv("TERVAN_COMMON_APPDATA");
            qputenv("TERVAN_COMMON_APPDATA", variables[0].second.toUtf8());
            dataDir = TNewTools().GetClientDataDir(true);
            if (had)
                qputenv("TERVAN_COMMON_APPDATA", old);
            else
                qunsetenv("TERVAN_COMMON_APPDATA");
        }
        ASSERT_FALSE(dataDir.isEmpty());
        // "work" gets a subfolder, so removing it has to work on a folder that is not empty.
        for (const char* name : {"work/a", "scan"})
            ASSERT_TRUE(QDir().mkpath(QDir(dataDir).filePath(QLatin1String(name))));
        for (const auto& [name, value] : variables)
            environment.insert(QLatin1String(name), value);

        // Declared after root and therefore destroyed first: if an assertion leaves the loop
        // early, QProcess kills the program before its folders are deleted.
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProgram(QStringLiteral(TERVAN_EXECUTABLE));
        program.start();
        // The process id used for the signal is valid only once the program has started.
        ASSERT_TRUE(program.waitForStarted(10000));
        const QDir run(root.filePath(QStringLiteral("run")));
        // The instance lock is taken after the signal handler is in place.
        ASSERT_TRUE(WaitFor([&] { return !run.entryList({QStringLiteral("*.lock")}, QDir::Files).isEmpty(); }, 20000));
        ::kill(static_cast<pid_t>(program.processId()), signalNumber);
        ASSERT_TRUE(program.waitForFinished(20000));
        // A process killed by the default action of a signal would be reported as CrashExit;
        // NormalExit shows that the signal was handled and the program returned by itself.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(QDir(dataDir).filePath(QStringLiteral("work"))));
        EXPECT_FALSE(QFileInfo::exists(QDir(dataDir).filePath(QStringLiteral("scan"))));
        EXPECT_TRUE(run.entryList({QStringLiteral("*.lock")}, QDir::Files).isEmpty());
    }
}
