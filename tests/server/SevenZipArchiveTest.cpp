/*
 * Exercises encrypted 7z packing, listing and extraction on real files in a temporary directory,
 * together with the loading of the 7-Zip library and the splitting of entry names. The fixture
 * hands its tests a source folder, an archive path and a target folder. A round trip packs the
 * source with CreateArchive, reads it back with ExtractArchive and compares both trees through
 * Snapshot. WriteArchive takes hand-made items instead, so that names and attributes a folder scan
 * would not yield get into an archive. The command line tool acts as a second implementation in
 * both directions, so the machine needs /usr/bin/7z as well as the library. Failures are
 * recognised by fragments of the German error texts, so rewording a message can break a test.
 */
#include "server/archive/SevenZipArchive.h"
#include "server/archive/SevenZipEntryPath.h"
#include "server/archive/SevenZipLibrary.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The letters outside ASCII make the encoding count: the library gets the QString, the command
// line tool gets UTF-8 bytes, and both have to derive the same key for the exchange tests to pass.
const QString kPassword = QStringLiteral("S7amm-Id_4711-äß");

// Creates missing parent folders first, so callers can name nested paths directly. ASSERT macros
// need a function returning void, and a failing one leaves only this helper: the test is marked as
// failed but runs on after the call.
void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

// A file that cannot be opened reads as empty, just like an existing file without content. Where
// that difference matters, test for existence as well.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated. Random content
// hardly compresses, which keeps the packed data about as large as the input.
QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.generate() & 0xFF);
    return bytes;
}

// Relative path -> content of every file below `root`; folders as "dir/".
QMap<QString, QByteArray> Snapshot(const QString& root)
{
    QMap<QString, QByteArray> result;
    // Hidden and System widen the walk to dot files, dangling links and special files; without
    // them a stray leftover could escape the comparison. A root that does not exist gives an empty
    // map, the same as an empty folder.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        // Links have to be tested before folders, because isDir() follows a link and would report
        // one to a folder as a plain folder. The "@" suffix keeps a link from comparing equal to a
        // file of the same name.
        if (info.isSymLink())
            result.insert(relative + QStringLiteral("@"), info.symLinkTarget().toUtf8());
        else if (info.isDir())
            result.insert(relative + QLatin1Char('/'), {});
        else
            result.insert(relative, ReadFile(path));
    }
    return result;
}

// Runs the 7-Zip command line tool; the password goes through standard input.
int Run7z(const QStringList& arguments, const QString& standardInput, QByteArray* output = nullptr)
{
    QProcess process;
    // Error output joins standard output, so the text a failed assertion prints also holds the
    // tool's complaints. The mode has to be set before the process starts.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/7z"), arguments);
    if (!process.waitForStarted())
        return -1;
    // The tool asks for the password when it needs one and reads it up to the line end. Closing
    // the channel afterwards gives any further question an end of file instead of a wait for
    // input.
    process.write(standardInput.toUtf8() + '\n');
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (output)
        *output = process.readAll();
    // A crash gives -1, as does a tool that could not be started, so neither can pass for the exit
    // code 0 that the callers expect.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// GoogleTest builds a new fixture object for each test, so every test has its own temporary
// directory and none sees the files of another.
class SevenZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("device"));
        // Only the path is set; the folder is not created. Because it lies one level below
        // "restore", a test can take a snapshot of "restore" and notice even an empty target
        // folder that a refused extraction left behind.
        m_target = m_dir.filePath(QStringLiteral("restore/target"));
        m_archive = m_dir.filePath(QStringLiteral("work/4711.vault"));
        QDir().mkpath(m_source);
        QDir().mkpath(QFileInfo(m_archive).absolutePath());
    }

    // A device folder with side files, nested folders, an empty file and an empty folder.
    void FillSource()
    {
        // The set mixes data that hardly compresses, data that compresses very well, a file of
        // zero bytes, a name with umlauts and a space, and a folder without content, which can
        // only survive a round trip as an entry of its own.
        WriteFile(m_source + QStringLiteral("/Abnahme/bild1.dcm"), RandomBytes(300000, 1));
        WriteFile(m_source + QStringLiteral("/Abnahme/bild1.json"), "{\"upload_date\":\"2026-01-02T03:04:05.006\"}");
        WriteFile(m_source + QStringLiteral("/Konstanz/2026/Prüfbericht ä.pdf"), QByteArray(200000, 'P'));
        WriteFile(m_source + QStringLiteral("/leer.txt"), QByteArray());
        QDir().mkpath(m_source + QStringLiteral("/Volumen/leer"));
    }

    // Removes the whole tree when the fixture is destroyed, so the tests do no cleanup of their
    // own inside it.
    QTemporaryDir m_dir;
    QString m_source;
    QString m_target;
    QString m_archive;
    SevenZipArchive m_sevenZip;
};

TEST(SevenZipLibraryTest, LoadsTheInstalledLibraryAfterCheckingIt)
{
    QString error;
    const SevenZipLibrary* library = SevenZipLibrary::Load(SevenZipLibrary::DefaultPath(), &error);
    ASSERT_NE(library, nullptr) << error.toStdString();
    EXPECT_GE(library->Version(), SevenZipLibrary::kMinimumVersion);
    EXPECT_LE(library->Version(), SevenZipLibrary::kMaximumVersion);
    // The 7z format's class id {23170F69-40C1-278A-1000-000110070000}.
    const SevenZipCom::GUID expected { 0x23170F69u, 0x40C1u, 0x278Au, { 0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00 } };
    EXPECT_TRUE(library->SevenZipFormatClassId() == expected);
    // A second Load of the same path has to return the same pointer: the loaded library is shared,
    // not created anew for each caller.
    EXPECT_EQ(SevenZipLibrary::Load(SevenZipLibrary::DefaultPath(), &error), library);
}

TEST(SevenZipLibraryTest, AcceptsOnlyPlainVtablesAndKnownVersions)
{
    // An empty text means accepted. The version packs major and minor into 16 bits each: 0x1A0002
    // is 0x1A = 26 and 2, so 26.02, and 0x170001 is 23.01.
    EXPECT_TRUE(SevenZipLibrary::CheckModuleProperties(0, 0x1A0002).isEmpty());
    EXPECT_TRUE(SevenZipLibrary::CheckModuleProperties(0, 0x170001).isEmpty());
    // p7zip 16.02 and older builds: IUnknown with a virtual destructor.
    EXPECT_TRUE(SevenZipLibrary::CheckModuleProperties(1, 0x1A0002).contains(QStringLiteral("Schnittstellentyp")));
    // 0x10 is 16, so 0x100002 has to show up as "16.02" in the message: the user reads the decimal
    // version and not the raw number. The last check, 0x1B0000 or 27.00, lies beyond the upper
    // limit.
    const QString tooOld = SevenZipLibrary::CheckModuleProperties(0, 0x100002);
    EXPECT_TRUE(tooOld.contains(QStringLiteral("16.02"))) << tooOld.toStdString();
    EXPECT_FALSE(SevenZipLibrary::CheckModuleProperties(0, 0x1B0000).isEmpty());
}

TEST(SevenZipLibraryTest, RefusesWhatIsNotTheLibraryWithAClearText)
{
    QString error;
    EXPECT_EQ(SevenZipLibrary::Load(QStringLiteral("/nonexistent/7z.so"), &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("kann nicht geladen werden"))) << error.toStdString();

    // A real shared library that is not 7-Zip's.
    QString other;
    // The library's folder differs between systems, so both places are tried. If both exist the
    // later one wins, which makes no difference here. With neither present the test fails at the
    // next assertion instead of checking nothing.
    for (const QString& candidate : { QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1"), QStringLiteral("/usr/lib/x86_64-linux-gnu/libz.so.1") })
        if (QFileInfo::exists(candidate))
            other = candidate;
    ASSERT_FALSE(other.isEmpty());
    // Cleared so that the next check cannot be met by the text of the first failed load.
    error.clear();
    EXPECT_EQ(SevenZipLibrary::Load(other, &error), nullptr);
    // This file loads without trouble as a shared library; it is turned down because it lacks the
    // entry point CreateObject, and the message has to name that.
    EXPECT_TRUE(error.contains(QStringLiteral("CreateObject"))) << error.toStdString();

    // A bad library path shows up in the result of the first operation; the constructor has no
    // result through which to report it.
    SevenZipArchive archive(QStringLiteral("/nonexistent/7z.so"));
    QTemporaryDir dir;
    const SevenZipResult result = archive.CreateArchive(dir.path(), dir.filePath(QStringLiteral("a.vault")), kPassword);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("7-Zip-Bibliothek"))) << result.errorText.toStdString();
}

TEST_F(SevenZipArchiveTest, PacksListsAndExtractsAFolderWithEncryptedNames)
{
    FillSource();
    quint64 total = 0;
    quint64 lastPosition = 0;
    int totals = 0;
    bool monotonic = true;
    // The callback serves two kinds of report: with isTotal set the value is the number of bytes
    // to expect, otherwise the position reached so far. Returning true lets the work go on.
    const SevenZipResult packed = m_sevenZip.CreateArchive(m_source, m_archive, kPassword, [&](bool isTotal, quint64 value) {
        if (isTotal) {
            total = value;
            ++totals;
        } else {
            // Collected in a flag and asserted once at the end, so a position that runs backwards
            // gives one failure and not one for each later report.
            monotonic = monotonic && value >= lastPosition;
            lastPosition = value;
        }
        return true;
    });
    ASSERT_TRUE(packed.ok) << packed.errorText.toStdString();
    EXPECT_GE(totals, 1);
    // The JSON text has 41 bytes and the empty file adds none, so the total is 300000 + 41 +
    // 200000 = 500041. Folders do not count towards it.
    const quint64 contentSize = 300000 + ReadFile(m_source + QStringLiteral("/Abnahme/bild1.json")).size() + 200000;
    EXPECT_EQ(total, contentSize);
    EXPECT_TRUE(monotonic);
    EXPECT_LE(lastPosition, total);
    // Only the archive is left in the work folder: no temporary file.
    EXPECT_EQ(QDir(QFileInfo(m_archive).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("4711.vault") });
    // Neither the group nor others may read the archive; the masked permissions have to come out
    // empty.
    EXPECT_EQ(QFileInfo(m_archive).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // Names are encrypted: none appears in the file, in UTF-16 or UTF-8.
    const QByteArray raw = ReadFile(m_archive);
    // The 7z format keeps names in UTF-16, so a search for the 8-bit form alone would prove
    // little. "bild1" is therefore also looked for as 5 * 2 = 10 bytes in the machine's byte
    // order.
    for (const char* name : { "bild1", "Abnahme", "Konstanz" }) {
        EXPECT_FALSE(raw.contains(name));
        const QString wide = QString::fromLatin1(name);
        EXPECT_FALSE(raw.contains(QByteArray(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2)));
    }

    QList<SevenZipEntry> entries;
    const SevenZipResult listed = m_sevenZip.ListArchive(m_archive, kPassword, &entries);
    ASSERT_TRUE(listed.ok) << listed.errorText.toStdString();
    QSet<QString> names;
    for (const SevenZipEntry& entry : entries) {
        // The added slash puts the kind of an entry into its name, so a folder stored as a file
        // would make the sets differ. Paths are relative to the packed folder, whose own name
        // "device" does not appear.
        names.insert(entry.path + (entry.isDirectory ? QStringLiteral("/") : QString()));
        EXPECT_TRUE(entry.refusal.isEmpty()) << entry.path.toStdString();
        EXPECT_TRUE(entry.modified.isValid());
    }
    const QSet<QString> expected { QStringLiteral("Abnahme/"), QStringLiteral("Abnahme/bild1.dcm"), QStringLiteral("Abnahme/bild1.json"),
                                   QStringLiteral("Konstanz/"), QStringLiteral("Konstanz/2026/"),
                                   QStringLiteral("Konstanz/2026/Prüfbericht ä.pdf"), QStringLiteral("leer.txt"),
                                   QStringLiteral("Volumen/"), QStringLiteral("Volumen/leer/") };
    EXPECT_EQ(names, expected);

    quint64 extractTotal = 0;
    const SevenZipResult extracted = m_sevenZip.ExtractArchive(m_archive, m_target, kPassword, [&](bool isTotal, quint64 value) {
        if (isTotal)
            extractTotal = value;
        return true;
    });
    ASSERT_TRUE(extracted.ok) << extracted.errorText.toStdString();
    EXPECT_EQ(extractTotal, contentSize);
    EXPECT_EQ(Snapshot(m_target), Snapshot(m_source));
    // Times are compared in whole seconds, so a fraction of a second lost on the way does not
    // matter.
    const QString dicom = QStringLiteral("/Abnahme/bild1.dcm");
    EXPECT_EQ(QFileInfo(m_target + dicom).lastModified().toSecsSinceEpoch(),
              QFileInfo(m_source + dicom).lastModified().toSecsSinceEpoch());
}

TEST_F(SevenZipArchiveTest, AnEmptyFolderAndBackslashNamesRoundTrip)
{
    // The source is still empty here. Packing it has to succeed and give an archive without
    // entries, and extracting that one still creates the target folder.
    ASSERT_TRUE(m_sevenZip.CreateArchive(m_source, m_archive, kPassword).ok);
    QList<SevenZipEntry> entries;
    ASSERT_TRUE(m_sevenZip.ListArchive(m_archive, kPassword, &entries).ok);
    EXPECT_TRUE(entries.isEmpty());
    ASSERT_TRUE(m_sevenZip.ExtractArchive(m_archive, m_target, kPassword).ok);
    EXPECT_TRUE(QFileInfo(m_target).isDir());
    EXPECT_TRUE(Snapshot(m_target).isEmpty());

    // Archives written on Windows may separate folders with "\".
    WriteFile(m_dir.filePath(QStringLiteral("plain")), "inner");
    // WriteArchive skips the folder scan, which is the way to get a name with backslashes into an
    // archive on Linux. The size has to match the source file: "inner" has 5 bytes.
    std::vector<SevenZipUpdateItem> items(1);
    items[0].archiveName = QStringLiteral("Abnahme\\2026\\f.txt");
    items[0].sourcePath = QFile::encodeName(m_dir.filePath(QStringLiteral("plain")));
    items[0].size = 5;
    items[0].attributes = 0x20;
    // The archive and the target folder from the first half are still in place, so this also shows
    // that an existing archive is replaced and that extraction accepts an existing target.
    ASSERT_TRUE(m_sevenZip.WriteArchive(items, m_archive, kPassword).ok);
    ASSERT_TRUE(m_sevenZip.ExtractArchive(m_archive, m_target, kPassword).ok);
    // On Linux a backslash is an ordinary character in a file name. Reading through real folders
    // proves that the name was split and not written as one odd file.
    EXPECT_EQ(ReadFile(m_target + QStringLiteral("/Abnahme/2026/f.txt")), "inner");
}

TEST_F(SevenZipArchiveTest, TheCommandLineToolReadsOurArchiveAsLzmaWithAes)
{
    FillSource();
    ASSERT_TRUE(m_sevenZip.CreateArchive(m_source, m_archive, kPassword).ok);
    QByteArray output;
    // With -slt the tool prints each property as a "Key = value" line, which the checks below
    // search. The -scc switch fixes the console encoding, so that the password and the umlauts in
    // the path do not depend on the locale.
    ASSERT_EQ(Run7z({ QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-sccUTF-8"), m_archive }, kPassword, &output), 0)
        << output.toStdString();
    const QString listing = QString::fromUtf8(output);
    // The colon matters: "LZMA2:" does not contain "LZMA:", so this line matches the older method
    // only.
    EXPECT_TRUE(listing.contains(QStringLiteral("Method = LZMA:"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("7zAES"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("Path = Konstanz/2026/Prüfbericht ä.pdf"))) << listing.toStdString();
    EXPECT_FALSE(listing.contains(QStringLiteral("LZMA2")));
}

TEST_F(SevenZipArchiveTest, ExtractsAnArchiveOfTheCommandLineTool)
{
    FillSource();
    QByteArray output;
    // A bare -p makes the tool ask for the password, and -mhe=on encrypts the names too. No shell
    // is involved, so the tool itself expands the "*" and stores names relative to the source
    // folder, which is what the snapshots need to match.
    ASSERT_EQ(Run7z({ QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mhe=on"), QStringLiteral("-p"),
                      QStringLiteral("-sccUTF-8"), m_archive, m_source + QStringLiteral("/*") },
                    kPassword, &output),
              0)
        << output.toStdString();
    const SevenZipResult extracted = m_sevenZip.ExtractArchive(m_archive, m_target, kPassword);
    ASSERT_TRUE(extracted.ok) << extracted.errorText.toStdString();
    EXPECT_EQ(Snapshot(m_target), Snapshot(m_source));
}

TEST_F(SevenZipArchiveTest, WrongOrMissingPasswordFailsAndWritesNothing)
{
    FillSource();
    ASSERT_TRUE(m_sevenZip.CreateArchive(m_source, m_archive, kPassword).ok);

    QList<SevenZipEntry> entries;
    // Since the names are encrypted too, a wrong password already stops the listing and not just
    // the extraction, and the entry list stays empty.
    SevenZipResult result = m_sevenZip.ListArchive(m_archive, QStringLiteral("falsch"), &entries);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("Falsches Passwort"))) << result.errorText.toStdString();
    EXPECT_TRUE(entries.isEmpty());

    // No password at all has to give a different message from a wrong one, so the user learns that
    // the archive is encrypted.
    result = m_sevenZip.ListArchive(m_archive, QString(), &entries);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("verschlüsselt"))) << result.errorText.toStdString();
    EXPECT_TRUE(entries.isEmpty());

    result = m_sevenZip.ExtractArchive(m_archive, m_target, QStringLiteral("falsch"));
    EXPECT_FALSE(result.ok);
    // A failure must not look like a cancellation by the user, as callers can tell the two apart
    // only by this flag.
    EXPECT_FALSE(result.cancelled);
    // Looks at the parent of the target: had the target been created before the password was found
    // wrong, the snapshot would hold "target/".
    EXPECT_TRUE(Snapshot(m_dir.filePath(QStringLiteral("restore"))).isEmpty());
}

TEST_F(SevenZipArchiveTest, RefusesToPackWithoutPasswordOrFolderOrWithALink)
{
    SevenZipResult result = m_sevenZip.CreateArchive(m_source, m_archive, QString());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(QFileInfo::exists(m_archive));

    result = m_sevenZip.CreateArchive(m_dir.filePath(QStringLiteral("fehlt")), m_archive, kPassword);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("fehlt"))) << result.errorText.toStdString();

    WriteFile(m_dir.filePath(QStringLiteral("outside.txt")), "secret");
    WriteFile(m_source + QStringLiteral("/a.txt"), "a");
    // The link points to a file outside the packed folder. Following it would put foreign content
    // into the archive, so the whole run has to fail.
    ASSERT_EQ(::symlink(QFile::encodeName(m_dir.filePath(QStringLiteral("outside.txt"))).constData(),
                        QFile::encodeName(m_source + QStringLiteral("/link")).constData()),
              0);
    result = m_sevenZip.CreateArchive(m_source, m_archive, kPassword);
    EXPECT_FALSE(result.ok);
    // The message has to quote the name of the offending entry, so the user can find it.
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("\"link\""))) << result.errorText.toStdString();
    // One link refuses everything: the ordinary a.txt is not packed on its own, and no partial or
    // temporary file stays in the work folder.
    EXPECT_EQ(QDir(QFileInfo(m_archive).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(SevenZipArchiveTest, CancelFromTheProgressCallbackStopsPackingAndUnpacking)
{
    // Enough data for several progress reports, repetitive so that it packs fast.
    WriteFile(m_source + QStringLiteral("/a.bin"), RandomBytes(64 << 10, 7).repeated(64));
    // 65536 bytes repeated 64 times make 4 MiB per file. The two seeds differ, so the second file
    // is not a mere copy of the first.
    WriteFile(m_source + QStringLiteral("/b.bin"), RandomBytes(64 << 10, 8).repeated(64));
    int positions = 0;
    SevenZipResult result = m_sevenZip.CreateArchive(m_source, m_archive, kPassword, [&](bool isTotal, quint64) {
        // Total reports always go on and are not counted. The first position makes the counter 1
        // and continues; the second makes it 2, and 2 < 2 is false, which cancels in the middle of
        // the work.
        return isTotal || ++positions < 2;
    });
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(QDir(QFileInfo(m_archive).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // The cancelled run left no archive, so a complete one is needed before the extraction can be
    // cancelled. The counter starts again from zero for the same reason.
    ASSERT_TRUE(m_sevenZip.CreateArchive(m_source, m_archive, kPassword).ok);
    positions = 0;
    result = m_sevenZip.ExtractArchive(m_archive, m_target, kPassword, [&](bool isTotal, quint64) { return isTotal || ++positions < 2; });
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    // No half-written file is left; whatever is there is complete.
    const QMap<QString, QByteArray> left = Snapshot(m_target);
    // A leftover under a name that the source lacks reads as empty there, so a temporary file with
    // content fails the comparison as well.
    for (auto it = left.begin(); it != left.end(); ++it)
        EXPECT_EQ(it.value(), ReadFile(m_source + QLatin1Char('/') + it.key())) << it.key().toStdString();

    // Cancelling on the very first report (the total) works as well.
    result = m_sevenZip.CreateArchive(m_source, m_dir.filePath(QStringLiteral("work/b.vault")), kPassword,
                                      [](bool, quint64) { return false; });
    EXPECT_TRUE(result.cancelled);
}

TEST_F(SevenZipArchiveTest, RejectsFilesThatAreNoArchive)
{
    // Stands for a server's error page saved in place of the download; the message has to say that
    // this is no 7z archive.
    WriteFile(m_archive, "<html>Fehlerseite</html>");
    SevenZipResult result = m_sevenZip.ExtractArchive(m_archive, m_target, kPassword);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("kein 7z-Archiv"))) << result.errorText.toStdString();

    FillSource();
    ASSERT_TRUE(m_sevenZip.CreateArchive(m_source, m_archive, kPassword).ok);
    QFile file(m_archive);
    // A 7z file starts with a short header that points to the directory at its end. Cutting the
    // file in half keeps the signature but leaves that pointer aiming past the end.
    ASSERT_TRUE(file.resize(file.size() / 2));
    result = m_sevenZip.ExtractArchive(m_archive, m_target, kPassword);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.errorText.isEmpty());

    result = m_sevenZip.ExtractArchive(m_dir.filePath(QStringLiteral("fehlt.vault")), m_target, kPassword);
    EXPECT_FALSE(result.ok);
}

// One hand-made archive entry: the name is UTF-8 and is stored unchanged, and the attributes go
// into the archive as given.
struct CraftedEntry {
    const char* name;
    quint32 attributes;
};

TEST_F(SevenZipArchiveTest, RefusesArchivesWhoseEntriesWouldLeaveTheTarget)
{
    constexpr quint32 kUnix = 0x8000;
    // The first seven cases carry a bad name, the last four a harmless name with bad attributes.
    // Unix modes sit in the upper 16 bits: S_IFLNK | 0777 is 0xA1FF, which gives 0xA1FF8020 with
    // the lower flags. The mode is made unsigned before the shift, as its top bit would not fit
    // into a signed int.
    const CraftedEntry cases[] = {
        { "../x", 0x20 },
        { "sub/../../x", 0x20 },
        { "..\\x", 0x20 },
        { "sub\\..\\..\\x", 0x20 },
        { "/tmp/tervan-absolute-x", 0x20 },
        { "\\x", 0x20 },
        { "C:\\x", 0x20 },
        { "x", 0x20 | kUnix | (quint32(S_IFLNK | 0777) << 16) },
        { "x", 0x20 | kUnix | (quint32(S_IFCHR | 0600) << 16) },
        { "x", 0x20 | kUnix | (quint32(S_IFIFO | 0600) << 16) },
        { "x", 0x20 | 0x400 },
    };
    // For a link entry the stored content is the link's target, so this payload would make a link
    // to a system file if the entry were ever created as one.
    WriteFile(m_dir.filePath(QStringLiteral("payload")), "/etc/passwd");
    WriteFile(m_dir.filePath(QStringLiteral("plain")), "harmless");
    for (const CraftedEntry& crafted : cases) {
        SCOPED_TRACE(crafted.name);
        // A good entry goes along with each bad one. It shows that only the bad one is marked in
        // the listing, and that the good one is not extracted either. The sizes are the lengths of
        // "harmless", 8, and "/etc/passwd", 11.
        std::vector<SevenZipUpdateItem> items(2);
        items[0].archiveName = QStringLiteral("ok.txt");
        items[0].sourcePath = QFile::encodeName(m_dir.filePath(QStringLiteral("plain")));
        items[0].size = 8;
        items[0].attributes = 0x20;
        items[1].archiveName = QString::fromUtf8(crafted.name);
        items[1].sourcePath = QFile::encodeName(m_dir.filePath(QStringLiteral("payload")));
        items[1].size = 11;
        items[1].attributes = crafted.attributes;
        ASSERT_TRUE(m_sevenZip.WriteArchive(items, m_archive, kPassword).ok);

        QList<SevenZipEntry> entries;
        // Listing still succeeds for such archives and gives the reason per entry in refusal, so a
        // caller can show what is wrong; only extraction turns down the whole archive.
        ASSERT_TRUE(m_sevenZip.ListArchive(m_archive, kPassword, &entries).ok);
        ASSERT_EQ(entries.size(), 2);
        for (const SevenZipEntry& entry : entries) {
            if (entry.path == QStringLiteral("ok.txt"))
                EXPECT_TRUE(entry.refusal.isEmpty());
            else
                EXPECT_FALSE(entry.refusal.isEmpty());
        }
        // Stored as given: the library does not clean names on its own.
        EXPECT_TRUE(entries[0].path == QString::fromUtf8(crafted.name) || entries[1].path == QString::fromUtf8(crafted.name));

        const SevenZipResult result = m_sevenZip.ExtractArchive(m_archive, m_target, kPassword);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.errorText.contains(QStringLiteral("unzulässigen Eintrag"))) << result.errorText.toStdString();
        // Nothing written at all, neither inside nor outside the target.
        EXPECT_TRUE(Snapshot(m_dir.filePath(QStringLiteral("restore"))).isEmpty());
        // From restore/target a single step up ends at restore/x, which the snapshot above covers.
        // These two checks look one level higher and at the absolute name.
        EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("x"))));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/tervan-absolute-x")));
    }
}

TEST_F(SevenZipArchiveTest, RefusesASymbolicLinkStoredByTheCommandLineTool)
{
    const QString staging = m_dir.filePath(QStringLiteral("staging"));
    WriteFile(staging + QStringLiteral("/a.txt"), "a");
    WriteFile(m_dir.filePath(QStringLiteral("outside.txt")), "secret");
    ASSERT_EQ(::symlink(QFile::encodeName(m_dir.filePath(QStringLiteral("outside.txt"))).constData(),
                        QFile::encodeName(staging + QStringLiteral("/link")).constData()),
              0);
    QByteArray output;
    // With -snl the tool stores the link itself; without it the content of the linked file would
    // be packed and there would be nothing to refuse.
    ASSERT_EQ(Run7z({ QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-snl"), QStringLiteral("-mhe=on"),
                      QStringLiteral("-p"), m_archive, staging + QStringLiteral("/*") },
                    kPassword, &output),
              0)
        << output.toStdString();
    const SevenZipResult result = m_sevenZip.ExtractArchive(m_archive, m_target, kPassword);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.contains(QStringLiteral("\"link\""))) << result.errorText.toStdString();
    EXPECT_TRUE(Snapshot(m_dir.filePath(QStringLiteral("restore"))).isEmpty());
}

TEST_F(SevenZipArchiveTest, NeverWritesThroughALinkAlreadyInTheTarget)
{
    WriteFile(m_source + QStringLiteral("/sub/f.txt"), "inner");
    WriteFile(m_source + QStringLiteral("/g.txt"), "replaced");
    ASSERT_TRUE(m_sevenZip.CreateArchive(m_source, m_archive, kPassword).ok);

    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    WriteFile(outside + QStringLiteral("/g.txt"), "untouched");
    QDir().mkpath(m_target);
    // Two ways out of the target are laid: "sub" is a link in the middle of a path, which would
    // carry sub/f.txt to outside/f.txt, and g.txt is a link at its end, which would overwrite the
    // file behind it.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(m_target + QStringLiteral("/sub")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/g.txt")).constData(),
                        QFile::encodeName(m_target + QStringLiteral("/g.txt")).constData()),
              0);

    const SevenZipResult result = m_sevenZip.ExtractArchive(m_archive, m_target, kPassword);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/f.txt")));
    EXPECT_EQ(ReadFile(outside + QStringLiteral("/g.txt")), "untouched");
}

TEST(SevenZipEntryPathTest, SplitsOnBothSeparatorsAndRefusesEscapes)
{
    struct Case {
        const char* name;
        // An empty list means that the name has to be refused.
        QStringList parts;
    };
    // Both separators split, and empty parts and "." drop out: "./dir//a.txt" gives "dir" and
    // "a.txt". A part that is exactly ".." is refused even where the path would stay inside, as in
    // "a\..\b", while "a..b" and "..c" are ordinary names. Names that begin with a separator or a
    // drive letter are refused too.
    const Case cases[] = {
        { "a.txt", { "a.txt" } },
        { "dir/sub/a.txt", { "dir", "sub", "a.txt" } },
        { "dir\\sub\\a.txt", { "dir", "sub", "a.txt" } },
        { "./dir//a.txt", { "dir", "a.txt" } },
        { "a..b/..c", { "a..b", "..c" } },
        { "", {} },
        { ".", {} },
        { "..", {} },
        { "../a", {} },
        { "a/../../b", {} },
        { "a\\..\\b", {} },
        { "/etc/passwd", {} },
        { "\\\\server\\share", {} },
        { "C:\\Windows", {} },
        { "c:rel", {} },
    };
    for (const Case& c : cases) {
        QString reason;
        const QStringList parts = SevenZipEntryPath::Split(QString::fromUtf8(c.name), &reason);
        EXPECT_EQ(parts, c.parts) << c.name;
        // Ties the two results together: a refused name comes with a reason and an accepted one
        // without. The reason is declared inside the loop, so no text from an earlier case can
        // carry over.
        EXPECT_EQ(reason.isEmpty(), !c.parts.isEmpty()) << c.name;
    }
    QString reason;
    // C file functions stop at a zero character, so "a", zero, "b" would be checked as one name
    // and opened as "a". The name is joined from pieces because a plain C string would end at the
    // zero.
    EXPECT_TRUE(SevenZipEntryPath::Split(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), &reason).isEmpty());
}

} // namespace
