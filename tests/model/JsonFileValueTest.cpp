// Appending pairs to JSON side files: bytes kept, duplicates kept, refusals.

#include "model/TBRQJSONClass.h"

#include "tests/model/ModelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using modeltest::ReadAll;
using modeltest::WriteAll;

namespace {

// googletest builds a new fixture object for each test, so each gets its own temporary folder,
// removed with the object. PathOf only joins a path and creates nothing.
class JsonFileValueTest : public ::testing::Test {
protected:
    QString PathOf(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

// The second stamp adds another pair with the same key instead of replacing the first. The bytes
// 0xFC and 0xF6 are not valid UTF-8 here, so decoding and rewriting the whole file would damage
// them.
TEST_F(JsonFileValueTest, StampingTwiceKeepsWindows1252Bytes)
{
    // An older side file: Windows-1252 "Müller" and "Röntgen" (0xFC, 0xF6), CR LF.
    const QByteArray original =
        "{\"typ\":19,\"imagedate\":\"2024-03-05\",\"patient\":{\"nachname\":\"M\xFCller\"},\"note\":\"R\xF6ntgen\"}\r\n";
    const QString path = PathOf("Patient1.json");
    ASSERT_TRUE(WriteAll(path, original));

    // 42 milliseconds must come out as .042, which checks the zero padding.
    const TDateTime first = EncodeDateTime(2024, 3, 6, 9, 5, 7, 42);
    const TDateTime second = EncodeDateTime(2024, 3, 7, 18, 0, 0, 0);
    ASSERT_TRUE(TBRQJSONClass::WriteJsonFileDate(path, QStringLiteral("upload_date"), true, first));
    ASSERT_TRUE(TBRQJSONClass::WriteJsonFileDate(path, QStringLiteral("upload_date"), true, second));

    // Both pairs go in before the closing brace, and the CR LF behind it stays at the end.
    const QByteArray expected =
        "{\"typ\":19,\"imagedate\":\"2024-03-05\",\"patient\":{\"nachname\":\"M\xFCller\"},\"note\":\"R\xF6ntgen\""
        ",\"upload_date\":\"2024-03-06T09:05:07.042\",\"upload_date\":\"2024-03-07T18:00:00.000\"}\r\n";
    EXPECT_EQ(ReadAll(path), expected);
}

// With the time switched off, 23:59:59 is cut and not rounded up to the next day. A new file ends
// in a line feed.
TEST_F(JsonFileValueTest, MissingFileIsCreatedWithThePairOnly)
{
    const QString path = PathOf("new.json");
    ASSERT_TRUE(TBRQJSONClass::WriteJsonFileDate(path, QStringLiteral("upload_date"), false,
                                                 EncodeDateTime(2025, 12, 9, 23, 59, 59)));
    EXPECT_EQ(ReadAll(path), QByteArray("{\"upload_date\":\"2025-12-09\"}\n"));
}

// The long form is 10 characters of date, the T and 12 characters of time with milliseconds, 23 in
// all.
TEST_F(JsonFileValueTest, DateTextLengths)
{
    const TDateTime t = EncodeDateTime(2024, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(TBRQJSONClass::JsonFileDateText(false, t), QStringLiteral("2024-01-02"));
    EXPECT_EQ(TBRQJSONClass::JsonFileDateText(true, t), QStringLiteral("2024-01-02T03:04:05.006"));
    EXPECT_EQ(TBRQJSONClass::JsonFileDateText(true, t).size(), 23);
}

// Escaping keeps the added pair pure ASCII, so it fits a Windows-1252 file as well as a UTF-8 one.
// The blank after the opening brace stays, and with no member in front the pair needs no comma.
TEST_F(JsonFileValueTest, NonAsciiValueIsEscapedAndEmptyObjectGetsNoComma)
{
    const QString path = PathOf("empty-object.json");
    ASSERT_TRUE(WriteAll(path, " { }\n"));
    ASSERT_TRUE(TBRQJSONClass::WriteJsonFileValue(path, QStringLiteral("grund"), QStringLiteral("Zähne \"alt\"")));
    EXPECT_EQ(ReadAll(path), QByteArray(" { \"grund\":\"Z\\u00e4hne \\\"alt\\\"\"}\n"));
}

// The three mark bytes must stay in front and the stored two-byte letter must stay as it is. The
// file had no line end, so none is added.
TEST_F(JsonFileValueTest, Utf8FilesKeepTheirBom)
{
    const QString path = PathOf("bom.json");
    const QByteArray original = "\xEF\xBB\xBF{\"a\":\"\xC3\xA4\"}";
    ASSERT_TRUE(WriteAll(path, original));
    ASSERT_TRUE(TBRQJSONClass::WriteJsonFileValue(path, QStringLiteral("b"), QStringLiteral("1")));
    EXPECT_EQ(ReadAll(path), QByteArray("\xEF\xBB\xBF{\"a\":\"\xC3\xA4\",\"b\":\"1\"}"));
}

TEST_F(JsonFileValueTest, Utf16FilesStayUtf16)
{
    const QString path = PathOf("utf16.json");
    QByteArray original("\xFF\xFE", 2);
    // Following each ASCII character with a zero byte gives UTF-16 little endian, which the bytes
    // FF FE announce.
    for (const char c : QByteArray("{\"a\":1}"))
        original.append(c).append('\0');
    ASSERT_TRUE(WriteAll(path, original));
    ASSERT_TRUE(TBRQJSONClass::WriteJsonFileValue(path, QStringLiteral("b"), QStringLiteral("c")));
    QByteArray expected("\xFF\xFE", 2);
    // The added pair must use two bytes per character as well; plain ASCII bytes would shift
    // everything behind them out of step.
    for (const char c : QByteArray("{\"a\":1,\"b\":\"c\"}"))
        expected.append(c).append('\0');
    EXPECT_EQ(ReadAll(path), expected);
}

// Writing a side file must not open it to others. If the content is written to a new file that
// replaces the old one, the rights have to be carried over.
TEST_F(JsonFileValueTest, PrivateFilesStayPrivate)
{
    const QString path = PathOf("private.json");
    ASSERT_TRUE(WriteAll(path, "{}"));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(TBRQJSONClass::WriteJsonFileValue(path, QStringLiteral("a"), QStringLiteral("b")));
    // Qt reports the rights of the running user in separate flags besides the owner flags, so four
    // flags are expected; one for group or others would fail the comparison.
    EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                            | QFileDevice::WriteUser);
}

TEST_F(JsonFileValueTest, FilesWithoutAnObjectStayUntouched)
{
    // Other JSON values, a cut-off object and text behind the object are all refused. An existing
    // empty file is refused too, unlike an absent file, which is created.
    const char* contents[] = {"", "[1,2]", "\"text\"", "{\"a\":1", "{\"a\":1} trailing", "   "};
    for (const char* content : contents) {
        // One name serves all rows, because WriteAll truncates what the previous row left.
        const QString path = PathOf("bad.json");
        ASSERT_TRUE(WriteAll(path, content));
        EXPECT_FALSE(TBRQJSONClass::WriteJsonFileValue(path, QStringLiteral("upload_date"), QStringLiteral("x")))
            << content;
        EXPECT_EQ(ReadAll(path), QByteArray(content));
    }
}

// The target holds a valid empty object, so only the link itself can be the reason for the
// refusal.
TEST_F(JsonFileValueTest, LinksAndSpecialFilesAreLeftAlone)
{
    const QString target = PathOf("target.json");
    ASSERT_TRUE(WriteAll(target, "{}"));
    const QString link = PathOf("link.json");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(TBRQJSONClass::WriteJsonFileValue(link, QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_EQ(ReadAll(target), QByteArray("{}"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // A dangling link looks like an absent file to an existence check that follows links. Treating
    // it as one would create the target somewhere else.
    const QString dangling = PathOf("dangling.json");
    ASSERT_TRUE(QFile::link(PathOf("nowhere.json"), dangling));
    EXPECT_FALSE(TBRQJSONClass::WriteJsonFileValue(dangling, QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(QFile::exists(PathOf("nowhere.json")));
}

TEST_F(JsonFileValueTest, UnwritableFolderReportsFalse)
{
    // The parent folder does not exist and is not created; the call reports false instead.
    const QString path = PathOf("missing-folder/side.json");
    EXPECT_FALSE(TBRQJSONClass::WriteJsonFileValue(path, QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(QFile::exists(path));
    // A folder in the file's place cannot be read as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.json")));
    EXPECT_FALSE(TBRQJSONClass::WriteJsonFileValue(PathOf("folder.json"), QStringLiteral("a"), QStringLiteral("b")));
}

} // namespace
