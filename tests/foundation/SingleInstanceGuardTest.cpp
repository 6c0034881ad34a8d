/*
 * Checks that one guard per name and runtime folder becomes the first, that a later one reaches it
 * through a local socket, and that a lock is free again once its holder is gone. All guards live
 * in this one process, so signals from the socket arrive while WaitFor runs the Qt event loop. The
 * data folder lock is a second, separate lock that does not depend on the runtime folder.
 */
#include "foundation/platform/SingleInstanceGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// Runs events in slices of up to 20 ms until the condition holds or the time is up. The condition
// is tested before the deadline, so one that already holds succeeds at once. With a condition that
// stays false it serves as a pause during which events are still handled.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 3000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class SingleInstanceGuardTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(SingleInstanceGuardTest, SecondStartActivatesTheFirstAndTheLockPassesOnAfterTheEnd)
{
    ASSERT_TRUE(dir.isValid());
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto first = std::make_unique<SingleInstanceGuard>(QStringLiteral("Mutex_BRQClient"), dir.path());
    ASSERT_EQ(first->Acquire(), SingleInstanceGuard::Outcome::First);
    int activations = 0;
    QObject::connect(first.get(), &SingleInstanceGuard::ActivationRequested, [&]() { ++activations; });

    SingleInstanceGuard second(QStringLiteral("Mutex_BRQClient"), dir.path());
    EXPECT_EQ(second.Acquire(), SingleInstanceGuard::Outcome::OtherActivated);
    EXPECT_FALSE(second.IsFirst());
    // The request may still be queued when Acquire returns, so the count is awaited rather than
    // read at once.
    EXPECT_TRUE(WaitFor([&]() { return activations == 1; }));

    // Another name is another program.
    SingleInstanceGuard other(QStringLiteral("SomethingElse"), dir.path());
    EXPECT_EQ(other.Acquire(), SingleInstanceGuard::Outcome::First);

    // Destroying the first guard releases the name. The second still exists but holds no lock, so
    // it does not block the third.
    first.reset();
    SingleInstanceGuard third(QStringLiteral("Mutex_BRQClient"), dir.path());
    EXPECT_EQ(third.Acquire(), SingleInstanceGuard::Outcome::First);
}

TEST_F(SingleInstanceGuardTest, OnlyTheWordActivateIsAccepted)
{
    ASSERT_TRUE(dir.isValid());
    SingleInstanceGuard first(QStringLiteral("Mutex_BRQClient"), dir.path());
    ASSERT_EQ(first.Acquire(), SingleInstanceGuard::Outcome::First);
    int activations = 0;
    QObject::connect(&first, &SingleInstanceGuard::ActivationRequested, [&]() { ++activations; });

    // Covers a wrong word, a longer one, wrong case, an unfinished one and an oversized message,
    // each on its own connection.
    for (const QByteArray& message : {QByteArray("hello"), QByteArray("activatex"), QByteArray("ACTIVATE"),
                                      QByteArray("activ"), QByteArray(4096, 'a')}) {
        QLocalSocket socket;
        socket.connectToServer(first.SocketPath());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(message);
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        // Gives a wrongly accepted message 100 ms to show up; without this pause the zero below
        // would prove little.
        WaitFor([&]() { return false; }, 100);
    }
    EXPECT_EQ(activations, 0);

    QLocalSocket socket;
    socket.connectToServer(first.SocketPath());
    ASSERT_TRUE(socket.waitForConnected(2000));
    // The word arrives in two parts with a pause between, so the receiver must collect bytes until
    // the word is complete.
    socket.write("acti");
    socket.flush();
    WaitFor([&]() { return false; }, 50);
    socket.write("vate");
    socket.flush();
    EXPECT_TRUE(WaitFor([&]() { return activations == 1; }));
}

TEST_F(SingleInstanceGuardTest, LockOfADeadProcessIsTakenOver)
{
    ASSERT_TRUE(dir.isValid());
    QProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(process.waitForFinished(5000));
    // Qt reports 0 for a process that is not running; the fixed number then stands in for the dead
    // one.
    const qint64 deadPid = process.processId() ? process.processId() : 999999;

    SingleInstanceGuard probe(QStringLiteral("Mutex_BRQClient"), dir.path());
    QFile lock(probe.LockFilePath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The host name must be this machine's own, because a process number can be checked only where
    // it was issued.
    lock.write(QByteArray::number(deadPid) + "\ntervan\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    // A socket file left behind by the dead instance.
    QFile stale(probe.SocketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    // Both remains have to go: the lock is taken over and the plain file at the socket path gives
    // way to a listening socket, which the second guard then reaches.
    EXPECT_EQ(probe.Acquire(), SingleInstanceGuard::Outcome::First);
    EXPECT_TRUE(probe.LastError().isEmpty()) << probe.LastError().toStdString();
    SingleInstanceGuard second(QStringLiteral("Mutex_BRQClient"), dir.path());
    EXPECT_EQ(second.Acquire(), SingleInstanceGuard::Outcome::OtherActivated);
}

// Two runtime folders (two sessions) still share one data folder: the lock in
// it lets one program work there, whatever the runtime folder.
TEST_F(SingleInstanceGuardTest, OneDataFolderTakesOneProgramWhateverItsRuntimeFolder)
{
    ASSERT_TRUE(dir.isValid());
    QTemporaryDir otherRuntime;
    QTemporaryDir data;
    ASSERT_TRUE(otherRuntime.isValid() && data.isValid());
    // This folder is not created here, so locking has to cope with one that does not exist yet.
    const QString folder = data.filePath(QStringLiteral("client"));
    auto first = std::make_unique<SingleInstanceGuard>(QStringLiteral("Mutex_BRQClient"), dir.path());
    ASSERT_EQ(first->Acquire(), SingleInstanceGuard::Outcome::First);
    EXPECT_EQ(first->LockDataFolder(folder), SingleInstanceGuard::DataFolderOutcome::Locked);

    SingleInstanceGuard second(QStringLiteral("Mutex_BRQClient"), otherRuntime.path());
    // Being first in its own runtime folder is no claim on the data folder, which the next call
    // finds in use.
    EXPECT_EQ(second.Acquire(), SingleInstanceGuard::Outcome::First);
    EXPECT_EQ(second.LockDataFolder(folder), SingleInstanceGuard::DataFolderOutcome::InUse);
    // Another data folder is free.
    EXPECT_EQ(second.LockDataFolder(data.filePath(QStringLiteral("other"))),
              SingleInstanceGuard::DataFolderOutcome::Locked);

    first.reset();
    SingleInstanceGuard third(QStringLiteral("Mutex_BRQClient"), dir.path());
    // Works without a call to Acquire, so the two locks can be taken independently.
    EXPECT_EQ(third.LockDataFolder(folder), SingleInstanceGuard::DataFolderOutcome::Locked);

    // A link where the lock file belongs is never followed.
    SingleInstanceGuard fourth(QStringLiteral("Mutex_BRQClient"), dir.path());
    const QString linked = data.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QDir().mkpath(linked));
    // The link target does not exist. Opening the lock file through the link would create it,
    // which the last check rules out.
    ASSERT_TRUE(QFile::link(data.filePath(QStringLiteral("elsewhere")),
                            linked + QLatin1Char('/') + SingleInstanceGuard::DataFolderLockName()));
    EXPECT_EQ(fourth.LockDataFolder(linked), SingleInstanceGuard::DataFolderOutcome::Failed);
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("elsewhere"))));
}

} // namespace
