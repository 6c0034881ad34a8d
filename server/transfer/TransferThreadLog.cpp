/*
 * Creates the log object at the first entry and writes each further entry through the same one.
 */
#include "server/transfer/TransferThreadLog.h"

#include "foundation/core/TNewTools.h"
#include "foundation/core/TVexoLogFile.h"

TransferThreadLog::TransferThreadLog(const QString& threadName)
    : m_threadName(threadName)
{
}

// Defined here because deleting through the unique_ptr needs the complete TVexoLogFile.
TransferThreadLog::~TransferThreadLog() = default;

void TransferThreadLog::Write(const QString& sender, const QString& message, int level)
{
    if (!m_log) {
        m_log = std::make_unique<TVexoLogFile>();
        const QString fileName = TNewTools().GetThreadLogFileName(m_threadName);
        // Without a file name nothing is opened, but the entry still goes to the log object.
        if (!fileName.isEmpty())
            m_log->OpenLogFile(fileName);
    }
    m_log->WriteLogEntry(sender, message, level);
}

void TransferThreadLog::Error(const QString& sender, const QString& message)
{
    Write(sender, message, LogLevel::Error);
}
