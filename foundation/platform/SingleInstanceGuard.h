#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One running program per user: a lock file in the user's runtime folder, and a
// local socket on which the running instance accepts exactly the word
// "activate" from a later start, which then ends. And one program per data
// folder, whatever its runtime folder: a lock file inside the client data
// folder, held with flock and released by the kernel when the process ends.
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    // name keys the lock and the socket; runtimeDir empty: $TERVAN_RUNTIME_DIR,
    // else the user's runtime folder.
    explicit SingleInstanceGuard(const QString& name = QStringLiteral("Mutex_BRQClient"),
                                 const QString& runtimeDir = QString(), QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    enum class Outcome {
        First,          // this process holds the lock and listens
        OtherActivated, // another instance runs and was asked to come to the front
        OtherSilent,    // another instance holds the lock but could not be reached
        Failed,         // no lock could be taken for another reason
    };

    // Takes the lock (a stale lock of a dead process is taken over) and starts
    // listening, or tells the running instance to come to the front.
    Outcome Acquire(int connectTimeoutMs = 1000);

    enum class DataFolderOutcome {
        Locked,   // this process alone works on the data folder
        InUse,    // another program holds it
        Failed,   // no lock could be taken for another reason (LastError says why)
    };

    // Takes the lock on dataFolder (created 0700 when missing) before anything
    // there is read or written; held until this object goes. A lock held by
    // another process is never waited for.
    DataFolderOutcome LockDataFolder(const QString& dataFolder);

    static QString DataFolderLockName() { return QStringLiteral("tervan.lock"); }

    bool IsFirst() const { return m_first; }
    QString LockFilePath() const { return m_lockPath; }
    QString SocketPath() const { return m_socketPath; }
    QString LastError() const { return m_lastError; }

    static QByteArray ActivateWord() { return QByteArrayLiteral("activate"); }

signals:
    // A later start asked this instance to come to the front.
    void ActivationRequested();

private:
    void OnNewConnection();
    bool SendActivate(int timeoutMs);

    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_first = false;
    int m_dataLock = -1;
    QString m_lastError;
};
