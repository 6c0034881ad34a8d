/*
 * Lets one process win a lock file and gives later starts a local socket to call it to the front.
 * Acquire either takes the lock and listens, or sends the activation word, which OnNewConnection
 * in the other process checks and turns into the ActivationRequested signal. That side works
 * through Qt events, so the first instance needs a running event loop. LockDataFolder does not
 * depend on Acquire and holds a second, separate lock for as long as the object lives.
 */
#include "foundation/platform/SingleInstanceGuard.h"

#include "foundation/platform/AtomicFile.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ResolveRuntimeDir(const QString& given)
{
    if (!given.isEmpty())
        return given;
    const QString overridden = qEnvironmentVariable("TERVAN_RUNTIME_DIR");
    if (!overridden.isEmpty())
        return overridden;
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The temporary folder is shared between users, so the user id in the name keeps their folders
    // apart.
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/tervan-runtime-") + QString::number(::getuid());
    return dir;
}

// Only letters, digits, '-' and '_' go into file names.
QString SafeName(const QString& name)
{
    QString result;
    // The conditional binds weaker than ||, so the whole test decides between the character and
    // '_'. Different names can end up equal: "a.b" and "a_b" share one lock.
    for (const QChar c : name)
        result += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_' ? c : QChar(u'_');
    return result.isEmpty() ? QStringLiteral("tervan") : result;
}

// Limit for one read from a connection, well above the eight bytes of the activation word.
constexpr int kMaxMessageBytes = 64;

} // namespace

// Only works out the two paths; the disk is not touched before Acquire or LockDataFolder.
SingleInstanceGuard::SingleInstanceGuard(const QString& name, const QString& runtimeDir, QObject* parent)
    : QObject(parent)
{
    const QString dir = ResolveRuntimeDir(runtimeDir);
    const QString base = QStringLiteral("tervan-") + SafeName(name) + QStringLiteral("-") + QString::number(::getuid());
    m_lockPath = QDir(dir).filePath(base + QStringLiteral(".lock"));
    m_socketPath = QDir(dir).filePath(base + QStringLiteral(".sock"));
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_dataLock >= 0)
        ::close(m_dataLock);
    // The server closes while the instance lock is still held. After an earlier unlock, a new
    // instance could already have its own socket at the same path when this one cleans up.
    if (m_server)
        m_server->close();
    if (m_lock && m_first)
        m_lock->unlock();
}

SingleInstanceGuard::Outcome SingleInstanceGuard::Acquire(int connectTimeoutMs)
{
    // A repeated call by the winner must not build a second lock object or server.
    if (m_first)
        return Outcome::First;
    const QString dir = QFileInfo(m_lockPath).absolutePath();
    if (!QDir().mkpath(dir)) {
        m_lastError = QStringLiteral("The runtime folder cannot be created: ") + dir;
        return Outcome::Failed;
    }
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Age never makes the lock stale; a lock whose process is gone is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // The error is read before reset destroys the lock object. LockFailedError means that
        // another process holds the lock; other errors, such as missing permission, say nothing
        // about a second instance.
        const auto error = m_lock->error();
        m_lock.reset();
        if (error != QLockFile::LockFailedError) {
            m_lastError = QStringLiteral("The instance lock cannot be taken: ") + m_lockPath;
            return Outcome::Failed;
        }
        return SendActivate(connectTimeoutMs) ? Outcome::OtherActivated : Outcome::OtherSilent;
    }
    m_first = true;

    // Holding the lock, any socket file left behind belongs to a dead instance.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    // Has to be set before listen, which creates the socket with these access rights.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(4);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::OnNewConnection);
    // The lock alone decides who is first, so a failed listen still gives First, with the reason
    // in LastError.
    if (!m_server->listen(m_socketPath))
        m_lastError = QStringLiteral("The activation socket cannot listen: ") + m_server->errorString();
    return Outcome::First;
}

void SingleInstanceGuard::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Shared with the lambda, so the bytes received so far last as long as the connection
        // does.
        auto buffer = std::make_shared<QByteArray>();
        QPointer<SingleInstanceGuard> self(this);
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, self]() {
            buffer->append(socket->read(kMaxMessageBytes));
            const QByteArray word = ActivateWord();
            // The word may arrive in pieces: "act" is a prefix and waits for more, "ivate" then
            // completes it. "actx" and "activate!" are no prefixes and end the connection.
            if (*buffer == word) {
                buffer->clear();
                socket->disconnectFromServer();
                // Emitting comes last, so nothing here uses the socket or the buffer after the
                // slots have run.
                if (self)
                    emit self->ActivationRequested();
            } else if (!word.startsWith(*buffer)) {
                // Anything that cannot grow into the word is refused.
                buffer->clear();
                socket->abort();
            }
        });
    }
}

// True means that the word was handed to the socket, not that the other instance has acted on it.
// Each of the three waits gets the full timeout, so 1000 ms can add up to about three seconds.
bool SingleInstanceGuard::SendActivate(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath, QIODevice::WriteOnly);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(ActivateWord());
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    // The disconnect may already be complete, and then there is nothing left to wait for.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

SingleInstanceGuard::DataFolderOutcome SingleInstanceGuard::LockDataFolder(const QString& dataFolder)
{
    // One guard holds at most one data folder; after a success the argument is no longer looked
    // at.
    if (m_dataLock >= 0)
        return DataFolderOutcome::Locked;
    if (dataFolder.isEmpty() || !EnsurePrivateDir(dataFolder)) {
        m_lastError = QStringLiteral("The data folder cannot be created: ") + dataFolder;
        return DataFolderOutcome::Failed;
    }
    const QByteArray path = QFile::encodeName(QDir(dataFolder).filePath(DataFolderLockName()));
    // Never through a link: the lock file is ours, created once and never written.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_lastError = QStringLiteral("The data folder lock cannot be opened: %1 (%2)")
                          .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return DataFolderOutcome::Failed;
    }
    int result = 0;
    // LOCK_NB returns at once when the lock is held elsewhere; only a call interrupted by a signal
    // is repeated.
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return DataFolderOutcome::InUse;
        m_lastError = QStringLiteral("The data folder lock cannot be taken: %1 (%2)")
                          .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(code)));
        return DataFolderOutcome::Failed;
    }
    // The open descriptor is the lock, so it stays open until the destructor. O_CLOEXEC keeps it
    // out of programs started from here, which could otherwise hold the lock after this process
    // ends.
    m_dataLock = fd;
    return DataFolderOutcome::Locked;
}
