/*
 * Appends formatted text lines to one open file descriptor, with a mutex guarding the descriptor,
 * the writer flag and the last texts. Opening a file sets the descriptor and then the flag, and
 * WriteEntry refuses an entry unless both are there. Public methods take the mutex themselves,
 * while those ending in Locked expect the caller to hold it. The mutex is not recursive, so code
 * that holds it must call the Locked forms.
 */
#include "foundation/core/TVexoLogFile.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DateTimeUtils.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Gives the descriptor, or -1 with errno telling the reason, which the callers read. O_APPEND
// makes the system move to the file's end before each write, and O_CLOEXEC keeps the descriptor
// out of programs started through exec. The mode counts only when O_CREAT makes a new file.
int OpenForAppend(const QString& fileName, int extraFlags)
{
    const QByteArray native = QFile::encodeName(fileName);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDWR | O_APPEND | O_CLOEXEC | extraFlags, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The system may take fewer bytes than asked, so the loop goes on from where the last write
// stopped. After a failure the bytes already written stay in the file.
bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

TVexoLogFile::TVexoLogFile() = default;

TVexoLogFile::TVexoLogFile(const QString& fileName, bool append)
{
    m_fileName = fileName;
    // OpenLogFile locks the mutex itself, so this branch must come before the lock below; the
    // other order would deadlock.
    if (append) {
        OpenLogFile(fileName);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (fileName.isEmpty()) {
        m_lastErrorText = QStringLiteral("Filename is empty");
        return;
    }
    // O_TRUNC empties an existing file, so CreateWriterLocked finds size 0 and writes the
    // byte-order mark.
    m_fd = OpenForAppend(fileName, O_CREAT | O_TRUNC);
    if (m_fd < 0) {
        m_lastErrorText = QStringLiteral("Cannot create file \"%1\": %2").arg(fileName, ErrnoText(errno));
        return;
    }
    CreateWriterLocked();
}

TVexoLogFile::~TVexoLogFile()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseLocked();
}

// Setting the descriptor to -1 makes a second call harmless; the number could otherwise belong to
// another file by then.
void TVexoLogFile::CloseLocked()
{
    m_writer = false;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool TVexoLogFile::OpenLogFile(const QString& fileName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (fileName.isEmpty()) {
        m_lastErrorText = QStringLiteral("Filename is empty");
        return false;
    }
    m_fileName = fileName;
    // The previous file is closed before the new one is tried, so a failed open leaves the object
    // without a file. An empty name returns earlier and keeps the previous file open.
    CloseLocked();

    // The first try leaves out O_CREAT to tell a missing file from other failures; only ENOENT
    // leads to the creating try.
    m_fd = OpenForAppend(fileName, 0);
    if (m_fd < 0 && errno == ENOENT) {
        // A note only: it stays even when creating the file works.
        m_lastErrorText = QStringLiteral("File not exists");
        m_fd = OpenForAppend(fileName, O_CREAT);
    }
    if (m_fd < 0) {
        m_lastErrorText = QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, ErrnoText(errno));
        return false;
    }
    CreateWriterLocked();
    return true;
}

void TVexoLogFile::CreateWriter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CreateWriterLocked();
}

// The flag turns true only after the size is known and, for an empty file, the mark is written. If
// either step fails the descriptor stays open, but WriteEntry refuses entries.
void TVexoLogFile::CreateWriterLocked()
{
    m_writer = false;
    if (m_fd < 0)
        return;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return;
    // A writer created at position 0 starts the file with a byte-order mark.
    if (st.st_size == 0 && !WriteAll(m_fd, QByteArray("\xEF\xBB\xBF")))
        return;
    m_writer = true;
}

QString TVexoLogFile::LogLevelText(int level)
{
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Error: return QStringLiteral("ERROR");
    case LogLevel::Exception: return QStringLiteral("EXCEPTION");
    default: return QString();
    }
}

QString TVexoLogFile::CurrentTimeText()
{
    const TDateTime now = Now();
    int y, m, d, h, n, s, ms;
    DecodeDateTime(now, y, m, d, h, n, s, ms);
    // Milliseconds count too: 00:00:00.001 still prints its time as 00:00:00.
    if (h == 0 && n == 0 && s == 0 && ms == 0)
        return FormatDateTime(QStringLiteral("dd.MM.yyyy"), now);
    return FormatDateTime(QStringLiteral("dd.MM.yyyy hh:mm:ss"), now);
}

QString TVexoLogFile::FormatLine(const LogFileVexo::_MORLAT_LOG_FILE_ENTRY_EX& entry)
{
    QString line;
    // The fixed parts need at most 18 characters: 1 for the opening bracket, 9 for EXCEPTION, 2
    // and 2 around the time, 4 after the sender. 32 therefore spares a second allocation.
    line.reserve(32 + entry.TimeText.size() + entry.Sender.size() + entry.Message.size());
    line += QLatin1Char('<');
    line += LogLevelText(entry.Level);
    line += QStringLiteral(">[");
    line += entry.TimeText;
    line += QStringLiteral("] ");
    if (!entry.Sender.isEmpty()) {
        line += entry.Sender;
        line += QStringLiteral(" /\\ ");
    }
    line += entry.Message;
    return line;
}

int TVexoLogFile::WriteLogEntry(const QString& sender, const QString& message, int level)
{
    LogFileVexo::_MORLAT_LOG_FILE_ENTRY_EX entry;
    entry.TimeText = CurrentTimeText();
    entry.Sender = sender;
    entry.Message = message;
    entry.Level = level;
    return WriteEntry(entry) ? 1 : 0;
}

int TVexoLogFile::WriteLogMessage(const QString& message, int level)
{
    return WriteLogEntry(QString(), message, level);
}

bool TVexoLogFile::WriteEntry(const LogFileVexo::_MORLAT_LOG_FILE_ENTRY_EX& entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // This test comes before the file test, so a skipped entry counts as a success even without a
    // file.
    if (entry.Level < m_minimumLevel)
        return true;
    if (!m_writer || m_fd < 0)
        return false;
    try {
        // Stored before the write, so LastLine() shows the line even when writing it fails.
        m_lastLine = FormatLine(entry);
        // One write per line at the file's end: other writers of the file cannot split it.
        if (!WriteAll(m_fd, m_lastLine.toUtf8() + "\r\n")) {
            m_lastErrorText = ErrnoText(errno);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        m_lastErrorText = QString::fromLocal8Bit(e.what());
        return false;
    }
}

QString TVexoLogFile::FileName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileName;
}

QString TVexoLogFile::LastErrorText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastErrorText;
}

QString TVexoLogFile::LastLine() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastLine;
}

bool TVexoLogFile::HasFile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd >= 0;
}
