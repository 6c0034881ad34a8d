#pragma once

#include <QString>

#include <memory>

class TVexoLogFile;

// The log of a transfer thread: today's file of the thread class in the
// per-user "Logs/Threads" folder, opened on the first entry only, so that a
// transfer without trouble leaves no file behind.
class TransferThreadLog {
public:
    explicit TransferThreadLog(const QString& threadName);
    ~TransferThreadLog();
    TransferThreadLog(const TransferThreadLog&) = delete;
    TransferThreadLog& operator=(const TransferThreadLog&) = delete;

    void Write(const QString& sender, const QString& message, int level);
    void Error(const QString& sender, const QString& message);

private:
    QString m_threadName;
    std::unique_ptr<TVexoLogFile> m_log;
};
