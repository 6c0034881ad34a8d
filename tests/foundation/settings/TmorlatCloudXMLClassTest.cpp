/*
 * Checks settings documents kept on disk as scrambled XML: the account data in section "brq" and
 * the speech data in "AzureSpeech", side by side under one root. The tests write through one
 * object and read through another, or use WriteScrambled and Unscramble to put hand-made XML in
 * and look at the stored text without the class's own reader and writer. A document is opened
 * before its sections are used, and saved before the file is examined. Readers and writers return
 * 1 for done and 0 for not done, while opening and saving return XML_ codes.
 */
#include "foundation/core/TVexoLogFile.h"
#include "foundation/settings/TCowCodeClass.h"
#include "foundation/settings/TmorlatCloudXMLClass.h"

#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace MorlatXMLDefine;

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The result flag is not passed on: if decoding fails, the text comes back empty or incomplete and
// the caller's contains() checks fail.
QByteArray Unscramble(const QByteArray& scrambled)
{
    QByteArray source = scrambled;
    QBuffer in(&source);
    in.open(QIODevice::ReadOnly);
    QByteArray plain;
    QBuffer out(&plain);
    out.open(QIODevice::WriteOnly);
    TCowCodeClass().DecodeStream(&in, &out, TSimpleXMLInterface::DefaultKey());
    return plain;
}

// Writes a scrambled settings file whose root holds `body`.
void WriteScrambled(const QString& path, const QByteArray& body)
{
    QByteArray plain = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                       "<MorLat_CloudService_Projectfile Version=\"1.0\">" + body + "</MorLat_CloudService_Projectfile>\n";
    QBuffer buffer(&plain);
    buffer.open(QIODevice::ReadWrite);
    // A failing ASSERT leaves only this helper, not the calling test, which then fails when it
    // opens the file.
    ASSERT_TRUE(TCowCodeClass().EncodeStream(&buffer, TSimpleXMLInterface::DefaultKey()));
    buffer.close();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The buffer wrote into plain, which by now holds the scrambled bytes. The QFile closes on
    // return, before the caller opens the path.
    file.write(plain);
}

// Every test gets a fresh temporary folder that is removed along with the fixture, so tests may
// reuse names such as "token.xml".
class CloudSettingsTest : public ::testing::Test
{
protected:
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(CloudSettingsTest, TokenFileIsWrittenScrambledAndReadBack)
{
    const QString path = Path("token.xml");
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
    account.UserName = QStringLiteral("4711");
    account.Password = QStringLiteral("geheim");
    account.BaseURL = QStringLiteral("https://example.invalid:443/api");
    account.UserGUID = QStringLiteral("0b7d2c1e-0000-4000-8000-000000000001");
    account.LastCredentialRotation = EncodeDateTime(2025, 3, 15, 10, 4, 17);
    // The umlaut takes two bytes in UTF-8, so the token survives only if writer and reader both
    // use UTF-8 around the Base64 step.
    account.LastToken.Token = QStringLiteral("eyJhbGciOi.Jöken+/=");
    // With 999 milliseconds, rounding would give second 6; the expected second 5 shows that the
    // fraction is cut off.
    account.LastToken.ExpiresAt = EncodeDateTime(2025, 12, 9, 14, 30, 5, 999);
    // The 0 in the middle must be stored like any other entry and not be taken for "no value".
    account.AutoSend = {3, 0, 12};
    {
        // The block ends the writer's life before the file is examined, so what follows can come
        // only from the disk.
        TmorlatCloudXMLClass writer;
        ASSERT_EQ(writer.OpenCloudSettings(path, true), XML_OK);
        ASSERT_EQ(writer.WriteServiceAccountSettings(account), 1);
        ASSERT_EQ(writer.SaveXMLFile(), XML_OK);
    }
    const QByteArray stored = ReadFile(path);
    // Not even the element name may be readable: the whole text is scrambled, not just the values.
    EXPECT_FALSE(stored.contains("Token"));
    EXPECT_FALSE(stored.contains("geheim"));
    // The file holds a password and a token, so neither the group nor others may read it.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    const QByteArray plain = Unscramble(stored);
    EXPECT_TRUE(plain.contains("<MorLat_CloudService_Projectfile Version=\"1.0\">"));
    EXPECT_TRUE(plain.contains("<Token>" + account.LastToken.Token.toUtf8().toBase64() + "</Token>")) << plain.constData();
    EXPECT_TRUE(plain.contains("<ExpiresAt>20251209143005</ExpiresAt>"));
    // Elements in their fixed order.
    const char* order[] = {"<UserName>", "<Password>", "<BaseURL>", "<UserGUID>", "<LastCredentialRotation>",
                           "<LastToken>", "<Token>", "<ExpiresAt>", "<AutoSend>", "<Entry>3</Entry>", "<Entry>0</Entry>"};
    // A missing tag makes indexOf return -1, which is not greater than last, so absence fails just
    // like a wrong order.
    qsizetype last = -1;
    for (const char* tag : order) {
        const qsizetype at = plain.indexOf(tag);
        EXPECT_GT(at, last) << tag;
        last = at;
    }

    TmorlatCloudXMLClass reader;
    ASSERT_EQ(reader.OpenCloudSettings(path, false), XML_OK);
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT read;
    ASSERT_EQ(reader.ReadServiceAccountSettings(read), 1);
    EXPECT_EQ(read.UserName, account.UserName);
    EXPECT_EQ(read.Password, account.Password);
    EXPECT_EQ(read.BaseURL, account.BaseURL);
    EXPECT_EQ(read.UserGUID, account.UserGUID);
    EXPECT_EQ(read.LastToken.Token, account.LastToken.Token);
    // Seconds kept, milliseconds lost.
    EXPECT_EQ(read.LastToken.ExpiresAt, EncodeDateTime(2025, 12, 9, 14, 30, 5));
    EXPECT_EQ(read.LastCredentialRotation, account.LastCredentialRotation);
    EXPECT_EQ(read.AutoSend, (QList<qint32>{3, 0, 12}));
}

TEST_F(CloudSettingsTest, EmptyTokenAndZeroDates)
{
    const QString path = Path("token.xml");
    TmorlatCloudXMLClass writer;
    ASSERT_EQ(writer.OpenCloudSettings(path, true), XML_OK);
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
    ASSERT_EQ(writer.WriteServiceAccountSettings(account), 1);
    ASSERT_EQ(writer.SaveXMLFile(), XML_OK);
    const QByteArray plain = Unscramble(ReadFile(path));
    EXPECT_TRUE(plain.contains("<Token/>"));
    // TDateTime 0 is midnight of 30 December 1899, so an unset date is written as that day and
    // reads back as 0.
    EXPECT_TRUE(plain.contains("<ExpiresAt>18991230000000</ExpiresAt>"));

    TmorlatCloudXMLClass reader;
    ASSERT_EQ(reader.OpenCloudSettings(path, false), XML_OK);
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT read;
    // These old values have to go: an element that is there but empty clears the field, while a
    // missing "LastToken" leaves it alone.
    read.LastToken.Token = QStringLiteral("stale");
    read.LastToken.ExpiresAt = 5;
    ASSERT_EQ(reader.ReadServiceAccountSettings(read), 1);
    EXPECT_TRUE(read.LastToken.Token.isEmpty());
    EXPECT_EQ(read.LastToken.ExpiresAt, 0.0);
}

TEST_F(CloudSettingsTest, WritingTwiceKeepsOneSettingsAndOtherSections)
{
    const QString path = Path("cloud.xml");
    // The file starts out with only a foreign section, so the writer has to add its own without
    // touching "AccessKey".
    WriteScrambled(path, "<AzureSpeech><Settings><IsCloudServiceActive>1</IsCloudServiceActive>"
                         "<AccessKey>k</AccessKey></Settings></AzureSpeech>");
    TmorlatCloudXMLClass doc;
    ASSERT_EQ(doc.OpenCloudSettings(path, false), XML_OK);
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
    account.UserName = QStringLiteral("1");
    account.AutoSend = {1};
    ASSERT_EQ(doc.WriteServiceAccountSettings(account), 1);
    account.UserName = QStringLiteral("2");
    ASSERT_EQ(doc.WriteServiceAccountSettings(account), 1);
    ASSERT_EQ(doc.SaveXMLFile(), XML_OK);

    const QByteArray plain = Unscramble(ReadFile(path));
    EXPECT_EQ(plain.count("<Settings>"), 2);  // one in "AzureSpeech", one in "brq"
    // The account was written twice with one entry. Had the second write added to the first,
    // "UserName" and "Entry" would each occur twice.
    EXPECT_EQ(plain.count("<UserName>"), 1);
    EXPECT_EQ(plain.count("<Entry>"), 1);
    EXPECT_TRUE(plain.contains("<UserName>2</UserName>"));
    EXPECT_TRUE(plain.contains("<AccessKey>k</AccessKey>"));
}

TEST_F(CloudSettingsTest, AccountReaderIsTolerant)
{
    const QString path = Path("cnfgsvr.xml");
    // Covers a name in the wrong case, a date with month 13, and list children that are negative,
    // not numeric or named differently. None of them makes the read fail; the bad date just
    // becomes 0.
    WriteScrambled(path, "<brq><Settings><username>7</username><BaseURL>https://x.invalid/api</BaseURL>"
                         "<LastCredentialRotation>20251315000000</LastCredentialRotation>"
                         "<AutoSend><Entry>5</Entry><Entry>-1</Entry><Entry>x</Entry><Other>7</Other></AutoSend>"
                         "</Settings></brq>");
    TmorlatCloudXMLClass doc;
    ASSERT_EQ(doc.OpenCloudSettings(path, false), XML_OK);
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT read;
    read.AutoSend = {1};
    read.LastToken.Token = QStringLiteral("kept");
    ASSERT_EQ(doc.ReadServiceAccountSettings(read), 1);
    EXPECT_EQ(read.UserName, QStringLiteral("7"));
    EXPECT_EQ(read.BaseURL, QStringLiteral("https://x.invalid/api"));
    EXPECT_EQ(read.LastCredentialRotation, 0.0);
    EXPECT_EQ(read.LastToken.Token, QStringLiteral("kept"));  // no "LastToken": left alone
    // Entries are added to the caller's list: 1 was there before, 5 is taken, -1 and "x" are
    // dropped, and 7 counts although its element is called "Other". To get only the file's
    // entries, pass an empty list.
    EXPECT_EQ(read.AutoSend, (QList<qint32>{1, 5, 7}));
}

TEST_F(CloudSettingsTest, MissingSectionReturnsZeroAndChangesNothing)
{
    const QString path = Path("empty.xml");
    // One file covers two cases: the account section is missing altogether, and the speech section
    // is there but has no "Settings".
    WriteScrambled(path, "<AzureSpeech/>");
    TmorlatCloudXMLClass doc;
    ASSERT_EQ(doc.OpenCloudSettings(path, false), XML_OK);
    // A missing section is no error, so the marker text has to survive both reads.
    doc.SetLastErrorText(QStringLiteral("before"));
    _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
    account.UserName = QStringLiteral("keep");
    EXPECT_EQ(doc.ReadServiceAccountSettings(account), 0);
    EXPECT_EQ(account.UserName, QStringLiteral("keep"));
    _MORLAT_CLOUD_SETTINGS_STRUCT speech;
    speech.AccessKey = QStringLiteral("keep");
    EXPECT_EQ(doc.ReadSpeechServiceSettings(speech), 0);  // no "Settings" element
    EXPECT_EQ(speech.AccessKey, QStringLiteral("keep"));
    EXPECT_EQ(doc.LastErrorText(), QStringLiteral("before"));

    // Writing without an open document is an error, unlike reading a missing section: the result
    // is also 0, but the error text is set.
    TmorlatCloudXMLClass unopened;
    EXPECT_EQ(unopened.WriteServiceAccountSettings(account), 0);
    EXPECT_EQ(unopened.LastErrorText(), QStringLiteral("No root node"));
    EXPECT_EQ(unopened.WriteServiceAccountNode(QDomElement(), account), 0);
    EXPECT_EQ(unopened.LastErrorText(), QStringLiteral("No node"));
}

TEST_F(CloudSettingsTest, SpeechSection)
{
    // Fifteen children for twelve checked flags, with 0 and 1 in turn: the surplus must do no
    // harm. Position decides, not the name, as the children called "a", "b" and "c" further down
    // show.
    QByteArray fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen += "<M" + QByteArray::number(i) + ">" + (i % 2 ? "1" : "0") + "</M" + QByteArray::number(i) + ">";
    const QString path = Path("cloudsettings.xml");
    WriteScrambled(path, "<AzureSpeech><Settings><IsCloudServiceActive>2</IsCloudServiceActive>"
                         "<AccessKey>secret-key</AccessKey><Modalities>" + fifteen + "</Modalities></Settings></AzureSpeech>");
    TmorlatCloudXMLClass doc;
    ASSERT_EQ(doc.OpenCloudSettings(path, false), XML_OK);
    _MORLAT_CLOUD_SETTINGS_STRUCT speech;
    ASSERT_EQ(doc.ReadSpeechServiceSettings(speech), 1);
    // The file says 2, so true is not limited to the number 1.
    EXPECT_TRUE(speech.IsCloudServiceActive);
    EXPECT_EQ(speech.AccessKey, QStringLiteral("secret-key"));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(speech.Modalities[i], i % 2 ? 1 : 0) << i;

    // Three children: the other flags keep their values; "yes" is not a number.
    const QString three = Path("three.xml");
    WriteScrambled(three, "<AzureSpeech><Settings><IsCloudServiceActive>yes</IsCloudServiceActive>"
                          "<Modalities><a>0</a><b>5</b><c>x</c></Modalities></Settings></AzureSpeech>");
    TmorlatCloudXMLClass doc3;
    ASSERT_EQ(doc3.OpenCloudSettings(three, false), XML_OK);
    // Filling with 1 makes untouched flags visible: 0 and 2 have to change, 3 to 11 have to stay.
    speech.Modalities.fill(1);
    ASSERT_EQ(doc3.ReadSpeechServiceSettings(speech), 1);
    EXPECT_FALSE(speech.IsCloudServiceActive);
    // The struct still held "secret-key" from the first document. A missing "AccessKey" clears the
    // field, while missing modality children leave their flags as they were.
    EXPECT_TRUE(speech.AccessKey.isEmpty());
    EXPECT_EQ(speech.Modalities[0], 0);
    // The file's 5 ends up as plain 1.
    EXPECT_EQ(speech.Modalities[1], 1);
    EXPECT_EQ(speech.Modalities[2], 0);
    for (int i = 3; i < 12; ++i)
        EXPECT_EQ(speech.Modalities[i], 1) << i;

    // A child with elements inside cannot be read: error text, result 0.
    const QString nested = Path("nested.xml");
    WriteScrambled(nested, "<AzureSpeech><Settings><Modalities><a>1</a><b><c>1</c></b></Modalities></Settings></AzureSpeech>");
    TmorlatCloudXMLClass docNested;
    ASSERT_EQ(docNested.OpenCloudSettings(nested, false), XML_OK);
    speech.Modalities.fill(0);
    EXPECT_EQ(docNested.ReadSpeechServiceSettings(speech), 0);
    EXPECT_TRUE(docNested.LastErrorText().startsWith(QStringLiteral("Error get values. ")));
    // The first child was stored before the second one failed, so after a result of 0 the struct
    // may be partly changed.
    EXPECT_EQ(speech.Modalities[0], 1);
}

TEST_F(CloudSettingsTest, OpeningResults)
{
    TmorlatCloudXMLClass doc;
    // Without permission to create, a missing file is only reported.
    EXPECT_EQ(doc.OpenCloudSettings(Path("none.xml"), false), XML_FILE_NOT_FOUND);
    // The extension rule is off unless asked for.
    ASSERT_EQ(doc.OpenCloudSettings(Path("token.dat"), true), XML_OK);
    EXPECT_TRUE(QFileInfo::exists(Path("token.dat")));
    // The third argument turns the extension rule on: the same request now creates "token.xml"
    // beside the "token.dat" made above.
    ASSERT_EQ(doc.OpenCloudSettings(Path("token.dat"), true, true), XML_OK);
    EXPECT_TRUE(QFileInfo::exists(Path("token.xml")));
    // An unreadable token file is replaced when creating is allowed.
    QFile broken(Path("broken.xml"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("garbage");
    broken.close();
    // This call has to come first: the next one puts a new document in the file's place, and after
    // that the load would succeed.
    EXPECT_EQ(doc.OpenCloudSettings(Path("broken.xml"), false), XML_LOAD_FAILED);
    EXPECT_EQ(doc.OpenCloudSettings(Path("broken.xml"), true), XML_OK);
    EXPECT_TRUE(Unscramble(ReadFile(Path("broken.xml"))).contains("<MorLat_CloudService_Projectfile Version=\"1.0\"/>"));
}

TEST(CloudSettingsFileName, BelowTheMakerDataFolder)
{
    TestDataFolders folders;
    // Without a configured data folder the name is empty, not a path relative to the current
    // folder.
    EXPECT_TRUE(TmorlatCloudXMLClass::GetCloudSettingsFileName().isEmpty());

    const QString dataDir = folders.Root() + QStringLiteral("/makerdata");
    QDir().mkpath(dataDir);
    // The data folder is looked up in the value "DBDir" of this key, so it has to be written
    // before the name is asked for again.
    folders.WriteUserRegistry(QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                             "[HKEY_CURRENT_USER\\SOFTWARE\\morlat]\n\"DBDir\"=\"%1\"\n")
                                  .arg(dataDir));
    const QString name = TmorlatCloudXMLClass::GetCloudSettingsFileName();
    EXPECT_EQ(name, dataDir + QStringLiteral("/config/cloudsettings.xml"));
    // Asking for the name also creates the "config" folder; the test itself made only "makerdata".
    EXPECT_TRUE(QFileInfo(dataDir + QStringLiteral("/config")).isDir());
}

TEST_F(CloudSettingsTest, FailuresGoToTheAttachedLogWithoutSecrets)
{
    const QString logPath = Path("trace.log");
    TVexoLogFile log(logPath, true);
    const QString path = Path("token.xml");
    {
        TmorlatCloudXMLClass writer;
        ASSERT_EQ(writer.OpenCloudSettings(path, true), XML_OK);
        _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
        // Both values end in the same word, so one search of the log covers them both.
        account.Password = QStringLiteral("PasswordSecret");
        account.LastToken.Token = QStringLiteral("TokenSecret");
        ASSERT_EQ(writer.WriteServiceAccountSettings(account), 1);
        ASSERT_EQ(writer.SaveXMLFile(), XML_OK);
    }
    // Cut the file: unscrambled it no longer parses.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The part before the cut still unscrambles to readable XML, so the loader holds plain
    // settings text when parsing fails. That gives the search for secrets below its point.
    ASSERT_TRUE(file.resize(file.size() / 2));
    file.close();

    TmorlatCloudXMLClass reader;
    // The log is declared before the reader and so outlives it.
    reader.SetLogFile(&log);
    EXPECT_EQ(reader.OpenCloudSettings(path, false), XML_LOAD_FAILED);
    EXPECT_EQ(reader.OpenCloudSettings(Path("gone.xml"), false), XML_FILE_NOT_FOUND);
    EXPECT_EQ(reader.LoadEncryptedXMLFile(Path("gone.xml")), XML_FILE_NOT_FOUND);

    // The log object is still alive here, so its lines must have reached the disk without waiting
    // for it to be closed.
    const QString text = QString::fromUtf8(ReadFile(logPath));
    EXPECT_TRUE(text.contains(QStringLiteral("ERROR")));
    EXPECT_TRUE(text.contains(QStringLiteral("TSimpleXMLInterface /\\ Error loading ") + path));
    EXPECT_TRUE(text.contains(QStringLiteral("TSimpleXMLInterface::LoadEncryptedXMLFile /\\ Error file not found")));
    EXPECT_FALSE(text.contains(QStringLiteral("Secret")));
    // The document stores the token as Base64, a form that the search for the plain word would
    // miss.
    EXPECT_FALSE(text.contains(QString::fromLatin1(QByteArray("TokenSecret").toBase64())));
}
