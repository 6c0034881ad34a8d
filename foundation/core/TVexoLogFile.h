#pragma once

#include <QString>

#include <mutex>

// Levels of a log entry; callers pass them as plain integers.
struct LogLevel {
    enum : int { Debug = 0, Info = 1, Warning = 2, Error = 3, Exception = 4 };
};

namespace LogFileVexo {
// One entry: time text, sender (may be empty), message, level.
struct _MORLAT_LOG_FILE_ENTRY_EX {
    QString TimeText;
    QString Sender;
    QString Message;
    qint32 Level = 0;
};
} // namespace LogFileVexo

// Trace log in UTF-8, one entry a line ended by CR LF:
//   <LEVEL>[dd.MM.yyyy hh:mm:ss] sender /\ message
// (" sender /\ " only when there is a sender; the time is left out at exactly midnight).
// A new or empty file starts with a byte-order mark. Any thread may write through a
// shared object: every line is formatted and written whole under the object's mutex,
// and each line goes to the file's current end, so several objects appending to one
// file never overwrite each other. An object without a file drops its entries. Nothing
// throws; failures show in the results and in LastErrorText(). Log files are private
// to the user (mode 0600).
class TVexoLogFile {
public:
    TVexoLogFile();
    // With append an existing file is continued (a missing one created); without, the
    // file is created anew.
    TVexoLogFile(const QString& fileName, bool append);
    virtual ~TVexoLogFile();

    TVexoLogFile(const TVexoLogFile&) = delete;
    TVexoLogFile& operator=(const TVexoLogFile&) = delete;

    // Opens the file for appending; true when a file is open.
    bool OpenLogFile(const QString& fileName);
    void CreateWriter();

    // 1 when written or skipped for its level, 0 without a file or when writing failed.
    int WriteLogEntry(const QString& sender, const QString& message, int level);
    int WriteLogMessage(const QString& message, int level);
    bool WriteEntry(const LogFileVexo::_MORLAT_LOG_FILE_ENTRY_EX& entry);

    // "DEBUG" .. "EXCEPTION" for 0..4, empty otherwise.
    static QString LogLevelText(int level);
    // The current local time as log lines show it.
    static QString CurrentTimeText();
    static QString FormatLine(const LogFileVexo::_MORLAT_LOG_FILE_ENTRY_EX& entry);

    QString FileName() const;
    QString LastErrorText() const;
    QString LastLine() const;
    bool HasFile() const;

private:
    void CloseLocked();
    void CreateWriterLocked();

    mutable std::mutex m_mutex;
    int m_minimumLevel = 0;
    int m_fd = -1;         // the open file, always written at its end
    bool m_writer = false; // a writer exists over the open file
    QString m_fileName;
    QString m_lastErrorText;
    QString m_lastLine;
};
