/*
 * Checks the bytes TVexoLogFile leaves on disk and the state it reports after opening and writing.
 * An entry becomes one UTF-8 line with level, time, optional sender and message, ended by a
 * carriage return and line feed; a file that starts empty gets a byte-order mark first. Most tests
 * fix the clock and compare the complete file content. The last one runs four threads on the real
 * clock and checks the shape of the lines instead.
 */
#include "foundation/core/TVexoLogFile.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <thread>
#include <vector>

namespace {

// Opened without text mode, so the line endings arrive unchanged. An unreadable file gives an
// empty array, which fails the comparisons here because they all expect content.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray kBom("\xEF\xBB\xBF");

} // namespace

TEST(TVexoLogFile, LevelNames)
{
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "DEBUG"}, {1, "INFO"}, {2, "WARNING"}, {3, "ERROR"}, {4, "EXCEPTION"}, {5, ""}, {7, ""}, {-1, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(TVexoLogFile::LogLevelText(c.level), QString::fromUtf8(c.name)) << c.level;
}

TEST(TVexoLogFile, LineFormat)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/trace.log");
    ScopedFakeClock clock(EncodeDateTime(2025, 12, 9, 14, 30, 5, 250));
    TVexoLogFile log(path, false);
    // An empty sender drops the separator, but an empty message keeps it, so the Sender line ends
    // in a blank. Level 7 has no name and is still written, with empty brackets. The 250
    // milliseconds of the clock do not appear.
    const struct {
        const char* sender;
        const char* message;
        int level;
        const char* line;
    } cases[] = {
        {"TBRQRestConnectionClass::LoginUser", "Status 401", LogLevel::Error,
         "<ERROR>[09.12.2025 14:30:05] TBRQRestConnectionClass::LoginUser /\\ Status 401"},
        {"", "plain", LogLevel::Debug, "<DEBUG>[09.12.2025 14:30:05] plain"},
        {"Sender", "", LogLevel::Info, "<INFO>[09.12.2025 14:30:05] Sender /\\ "},
        {"", "odd level", 7, "<>[09.12.2025 14:30:05] odd level"},
        {"S", "Größe ✔", LogLevel::Exception, "<EXCEPTION>[09.12.2025 14:30:05] S /\\ Größe ✔"},
    };
    QByteArray expected = kBom;
    for (const auto& c : cases) {
        EXPECT_EQ(log.WriteLogEntry(QString::fromUtf8(c.sender), QString::fromUtf8(c.message), c.level), 1);
        EXPECT_EQ(log.LastLine(), QString::fromUtf8(c.line));
        expected += QByteArray(c.line) + "\r\n";
    }
    // Below the minimum level: skipped, but reported as done.
    EXPECT_EQ(log.WriteLogMessage(QStringLiteral("hidden"), -1), 1);
    // Exactly midnight shows the date alone.
    clock.Set(EncodeDateTime(2025, 12, 10));
    EXPECT_EQ(log.WriteLogMessage(QStringLiteral("midnight"), LogLevel::Warning), 1);
    expected += "<WARNING>[10.12.2025] midnight\r\n";
    // The logger is still open here, so entries must reach the file as they are written, not when
    // it closes. The full comparison also shows that the hidden message left nothing behind.
    EXPECT_EQ(ReadAll(path), expected);
}

TEST(TVexoLogFile, WithoutFileEntriesAreDropped)
{
    TVexoLogFile log;
    EXPECT_FALSE(log.HasFile());
    EXPECT_EQ(log.WriteLogEntry(QStringLiteral("S"), QStringLiteral("m"), LogLevel::Error), 0);
    // The mutex is free again for another thread.
    int result = -1;
    // A second thread is needed because a mutex that its owner may lock again would not reveal a
    // missing unlock. If the dropped entry had kept the lock, this thread would wait and the join
    // would never return.
    std::thread other([&] { result = log.WriteLogMessage(QStringLiteral("m"), LogLevel::Debug); });
    other.join();
    EXPECT_EQ(result, 0);
    // The level is judged before the file: a skipped entry counts as done even when there is
    // nowhere to write.
    EXPECT_EQ(log.WriteLogMessage(QStringLiteral("below"), -1), 1);
}

TEST(TVexoLogFile, OpeningCreatingAndAppending)
{
    QTemporaryDir dir;
    ScopedFakeClock clock(EncodeDateTime(2025, 12, 9, 8, 0, 1));
    const QString line = QStringLiteral("<INFO>[09.12.2025 08:00:01] new");

    // Appending to a non-empty file continues at its end, without a byte-order mark.
    const QString existing = dir.path() + QStringLiteral("/existing.log");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old line\r\n");
    }
    {
        TVexoLogFile log(existing, true);
        EXPECT_TRUE(log.HasFile());
        EXPECT_TRUE(log.LastErrorText().isEmpty());
        log.WriteLogMessage(QStringLiteral("new"), LogLevel::Info);
    }
    EXPECT_EQ(ReadAll(existing), "old line\r\n" + line.toUtf8() + "\r\n");

    // An existing empty file opened for appending gets one.
    const QString empty = dir.path() + QStringLiteral("/empty.log");
    // The temporary closes at the end of this statement and leaves an empty file behind.
    QFile(empty).open(QIODevice::WriteOnly);
    {
        TVexoLogFile log(empty, true);
        log.WriteLogMessage(QStringLiteral("new"), LogLevel::Info);
    }
    EXPECT_EQ(ReadAll(empty), kBom + line.toUtf8() + "\r\n");

    // The non-appending constructor leaves only the new lines.
    {
        TVexoLogFile log(existing, false);
        log.WriteLogMessage(QStringLiteral("new"), LogLevel::Info);
        EXPECT_EQ(log.FileName(), existing);
    }
    EXPECT_EQ(ReadAll(existing), kBom + line.toUtf8() + "\r\n");

    // A missing file is created, and the note stays.
    const QString missing = dir.path() + QStringLiteral("/missing.log");
    {
        TVexoLogFile log(missing, true);
        EXPECT_TRUE(log.HasFile());
        EXPECT_EQ(log.LastErrorText(), QStringLiteral("File not exists"));
        EXPECT_EQ(log.WriteLogMessage(QStringLiteral("new"), LogLevel::Info), 1);
    }
    EXPECT_EQ(ReadAll(missing), kBom + line.toUtf8() + "\r\n");
    // A log file created by the class must not be readable or writable for other users.
    EXPECT_EQ(QFile::permissions(missing) & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());

    // An empty name: no file, the reason kept.
    TVexoLogFile unnamed(QString(), true);
    EXPECT_FALSE(unnamed.HasFile());
    EXPECT_EQ(unnamed.LastErrorText(), QStringLiteral("Filename is empty"));
    EXPECT_FALSE(unnamed.OpenLogFile(QString()));

    // A folder that does not exist: no file, a reason, writes give 0.
    TVexoLogFile nowhere(dir.path() + QStringLiteral("/no/such/folder.log"), false);
    EXPECT_FALSE(nowhere.HasFile());
    EXPECT_FALSE(nowhere.LastErrorText().isEmpty());
    EXPECT_EQ(nowhere.WriteLogMessage(QStringLiteral("x"), LogLevel::Error), 0);
    TVexoLogFile nowhereAppend(dir.path() + QStringLiteral("/no/such/folder.log"), true);
    EXPECT_FALSE(nowhereAppend.HasFile());
    // Creating the file fails as well, and that reason has to replace the note about the missing
    // file, which stands for a successful creation.
    EXPECT_NE(nowhereAppend.LastErrorText(), QStringLiteral("File not exists"));
}

TEST(TVexoLogFile, ConcurrentWritersGiveWholeLines)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/threads.log");
    const QString other = dir.path() + QStringLiteral("/shared.log");
    constexpr int kLines = 1000;
    {
        TVexoLogFile log(path, false);
        // Two objects appending to one file (two loading threads on the same day).
        TVexoLogFile first(other, true);
        // Both objects open the file before either has written a line. The byte-order mark must
        // still appear just once: a second one would end up in front of a later line and break the
        // pattern below.
        TVexoLogFile second(other, true);
        auto writer = [&](TVexoLogFile* target, const QString& sender) {
            for (int i = 0; i < kLines; ++i)
                target->WriteLogEntry(sender, QStringLiteral("line %1 of a somewhat longer message").arg(i), LogLevel::Debug);
        };
        std::vector<std::thread> threads;
        threads.emplace_back(writer, &log, QStringLiteral("ThreadA"));
        threads.emplace_back(writer, &log, QStringLiteral("ThreadB"));
        threads.emplace_back(writer, &first, QStringLiteral("ObjectA"));
        threads.emplace_back(writer, &second, QStringLiteral("ObjectB"));
        // The threads use the loggers through pointers, so they have to finish before the block
        // destroys them.
        for (auto& t : threads)
            t.join();
    }
    // The time is optional because the clock is real here and an entry written exactly at midnight
    // shows the date alone.
    const QRegularExpression whole(QStringLiteral(
        R"(^<DEBUG>\[\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)?\] (ThreadA|ThreadB|ObjectA|ObjectB) /\\ line \d+ of a somewhat longer message$)"));
    for (const QString& file : {path, other}) {
        QByteArray bytes = ReadAll(file);
        ASSERT_TRUE(bytes.startsWith(kBom));
        bytes.remove(0, kBom.size());
        ASSERT_TRUE(bytes.endsWith("\r\n"));
        // Removes just the final line feed, so that the split gives no empty last element. The
        // carriage return stays and is checked on each line; two writers with 1000 lines each make
        // 2000 per file.
        bytes.chop(1);
        const QList<QByteArray> lines = bytes.split('\n');
        EXPECT_EQ(lines.size(), 2 * kLines) << file.toStdString();
        int bad = 0;
        for (QByteArray lineBytes : lines) {
            if (!lineBytes.endsWith('\r')) {
                ++bad;
                continue;
            }
            lineBytes.chop(1);
            if (!whole.match(QString::fromUtf8(lineBytes)).hasMatch())
                ++bad;
        }
        EXPECT_EQ(bad, 0) << file.toStdString();
    }
}
