/*
 * Checks how switches and texts are read from and written to settings.ini, including defaults,
 * hand-edited values and failed writes. The functions are static and take no path, so every test
 * sets up its TestDataFolders before the first call. Written values are read back through the
 * class and, where the stored form matters, as raw bytes.
 */
#include "foundation/settings/ClientSettingsIni.h"

#include "tests/support/TestDataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives an empty array, so the contains() checks that follow fail by
// themselves.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ClientSettingsIniTest, ReadingWithoutFileGivesDefaultsAndCreatesNothing)
{
    TestDataFolders folders;
    EXPECT_FALSE(ClientSettingsIni::Exists());
    EXPECT_TRUE(ClientSettingsIni::ReadBool("Tutorials", "8", true));
    EXPECT_FALSE(ClientSettingsIni::ReadBool("System", "DontShowWelcomeScreen", false));
    EXPECT_EQ(ClientSettingsIni::ReadString("System", "HelpAddress", "x"), QStringLiteral("x"));
    // Looks at the folder, not just the file: a read may not leave even an empty folder behind.
    EXPECT_FALSE(QFileInfo::exists(folders.ClientDataDir()));
}

TEST(ClientSettingsIniTest, ValuesWrittenByTheClassLibraryOrByHandReadAsIntegers)
{
    TestDataFolders folders;
    folders.WriteFile("common/vedavizavudi/settings.ini",
                      "[Tutorials]\r\n8=1\r\n13=0\r\n9=true\r\n10= 2 \r\n11=\r\n"
                      "[System]\r\nDontShowWelcomeScreen=1\r\nHelpAddress=https://example.org/a,b\r\n"
                      "[Other]\r\nKeep=me\r\n");
    struct Case {
        const char* key;
        bool defaultValue;
        bool expected;
    };
    // Keys 8, 13 and 10 get the opposite of the expected value as default, so their result can
    // only come from the file; " 2 " shows that blanks are ignored and numbers other than 1 can
    // mean true. For 9, 11 and 12 the expected value equals the default.
    const Case cases[] = {
        { "8", false, true },  { "13", true, false }, { "9", false, false }, // "true" is no number
        { "10", false, true }, { "11", true, true },  { "12", true, true },  // missing
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientSettingsIni::ReadBool("Tutorials", c.key, c.defaultValue), c.expected) << c.key;
    EXPECT_TRUE(ClientSettingsIni::ReadBool("System", "DontShowWelcomeScreen", false));
    // The comma has to stay part of the text; QSettings would split such an unquoted value into a
    // list.
    EXPECT_EQ(ClientSettingsIni::ReadString("System", "HelpAddress"), QStringLiteral("https://example.org/a,b"));

    ASSERT_TRUE(ClientSettingsIni::WriteBool("Tutorials", "13", true));
    ASSERT_TRUE(ClientSettingsIni::WriteBool("System", "DontShowWelcomeScreen", false));
    // The raw text shows that switches are stored as 1 and 0 and that a write keeps sections it
    // does not know.
    const QByteArray text = ReadAll(ClientSettingsIni::FilePath());
    EXPECT_TRUE(text.contains("13=1")) << text.constData();
    EXPECT_TRUE(text.contains("DontShowWelcomeScreen=0")) << text.constData();
    EXPECT_TRUE(text.contains("[Other]"));
    EXPECT_TRUE(text.contains("Keep=me"));
    EXPECT_TRUE(ClientSettingsIni::ReadBool("Tutorials", "13", false));
}

TEST(ClientSettingsIniTest, WritingCreatesFolderAndFile)
{
    TestDataFolders folders;
    ASSERT_TRUE(ClientSettingsIni::WriteBool("Tutorials", "8", true));
    EXPECT_TRUE(ClientSettingsIni::Exists());
    // The default is the opposite of what was written, so true proves that the value was stored.
    EXPECT_TRUE(ClientSettingsIni::ReadBool("Tutorials", "8", false));
    EXPECT_TRUE(ReadAll(ClientSettingsIni::FilePath()).contains("[Tutorials]"));
}

TEST(ClientSettingsIniTest, AFailedWriteIsReported)
{
    TestDataFolders folders;
    // A folder cannot be opened for writing even by a user with full rights, whom a read-only file
    // would not stop.
    ASSERT_TRUE(QDir().mkpath(folders.ClientDataDir() + "/settings.ini")); // a folder in the file's place
    EXPECT_FALSE(ClientSettingsIni::WriteBool("System", "DontShowWelcomeScreen", true));
}
