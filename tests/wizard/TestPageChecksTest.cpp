/*
 * Checks the decisions behind the test pages: whether two images are the same, whether one is in
 * colour, which date a text or file carries, whether a DICOM file is a volume, and which hint
 * belongs to a state. No page or window is involved. Most tests run a table of inputs and expected
 * results through one function; the file tests first build small files with known dates and
 * offsets. A date of 0 stands for no date.
 */
#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/TestDataFolders.h"
#include "wizard/ExifReader.h"
#include "wizard/TestPageChecks.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TestPageChecks;

namespace {

// Equal channels make the gray value of each pixel the given value exactly, so the similarity
// figures can be worked out by hand.
QImage Gray(int w, int h, int value)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(value, value, value));
    return image;
}

bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A JPEG with an EXIF block whose DateTimeOriginal is text (big-endian TIFF).
QByteArray JpegWithExif(const QByteArray& dateText)
{
    // The header takes 8 bytes and a directory with one entry 2 + 12 + 4 = 18, so the EXIF
    // directory starts at 26 and the text at 44. The text needs at least four characters, since
    // TIFF keeps values of up to four bytes, the closing zero included, inside the entry instead
    // of at an offset.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    Gray(8, 8, 100).save(&buffer, "JPEG");
    // The length is passed because the header contains zero bytes, which would end a plain string
    // early.
    QByteArray tiff("MM\0\x2A\0\0\0\x08", 8);
    auto u16 = [&](quint16 v) { tiff.append(char(v >> 8)).append(char(v & 0xFF)); };
    auto u32 = [&](quint32 v) { u16(quint16(v >> 16)); u16(quint16(v & 0xFFFF)); };
    // IFD0 at 8: one entry, the EXIF pointer.
    u16(1);
    u16(0x8769); u16(4); u32(1); u32(26);
    u32(0);
    // EXIF IFD at 26: one entry, DateTimeOriginal as ASCII at 44.
    u16(1);
    u16(0x9003); u16(2); u32(quint32(dateText.size() + 1)); u32(44);
    u32(0);
    tiff.append(dateText).append('\0');
    QByteArray app1("\xFF\xE1", 2);
    // The segment length counts its own two bytes and the six of the Exif mark, but not the marker
    // FF E1. With a 19-character date the TIFF part is 64 bytes and the length 72.
    const int length = 2 + 6 + tiff.size();
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append(QByteArray("Exif\0\0", 6)).append(tiff);
    // The block goes right behind the two-byte start marker, in front of the rest that the JPEG
    // writer produced.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// A small PDF with an info dictionary; poppler rebuilds the cross references.
QByteArray PdfWithCreationDate(const QByteArray& date)
{
    QByteArray pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                     "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                     "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >> endobj\n";
    if (!date.isEmpty())
        pdf += "4 0 obj << /CreationDate (" + date + ") >> endobj\n";
    pdf += "trailer << /Root 1 0 R " + QByteArray(date.isEmpty() ? "" : "/Info 4 0 R ") + ">>\n%%EOF\n";
    return pdf;
}

} // namespace

// Two UIDs decide by themselves, whatever the pixels. With a UID on the first image alone the
// pixels are compared, with one on the second alone the answer is no, so the order of the
// arguments matters. Without UIDs the common area decides: 8 x 8 against 16 x 4 compares 8 x 4
// pixels.
TEST(TestPageChecks, SameImageFollowsUidsThenGraySimilarity)
{
    const QImage base = Gray(8, 8, 100);
    const QImage other = Gray(8, 8, 200);
    struct Case {
        const char* name;
        QImage a;
        QString uidA;
        QImage b;
        QString uidB;
        bool same;
    };
    const Case cases[] = {
        {"same UID, different pixels", base, "1.2.3", other, "1.2.3", true},
        {"different UIDs, equal pixels", base, "1.2.3", base, "1.2.4", false},
        {"no UIDs, equal pixels", base, "", base, "", true},
        {"no UIDs, different pixels", base, "", other, "", false},
        {"A with UID against a bitmap without", base, "1.2.3", base, "", true},
        {"bitmap without UID against A with UID", base, "", base, "1.2.3", false},
        {"off by one everywhere", base, "", Gray(8, 8, 101), "", true},
        {"off by two everywhere", base, "", Gray(8, 8, 102), "", false},
        {"A smaller than 2 x 2", Gray(1, 8, 100), "", base, "", false},
        {"common area only", base, "", Gray(16, 4, 100), "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSameImage(c.a, c.uidA, c.b, c.uidB), c.same) << c.name;
    // The limit lies between these two values, about 0.9961 for a difference of 1 and 0.9922 for
    // 2, which is why the table accepts the one and refuses the other.
    EXPECT_NEAR(Similarity(base, Gray(8, 8, 101)), 1.0 - 1.0 / 255, 1e-9);
    EXPECT_NEAR(Similarity(base, Gray(8, 8, 102)), 1.0 - 2.0 / 255, 1e-9);
}

// The averages of the channels are compared: 200, 10, 10 is colour, three times 50 is not. A null
// image counts as not colour.
TEST(TestPageChecks, ColourNeedsDifferentChannelAverages)
{
    QImage colour(4, 4, QImage::Format_ARGB32);
    colour.fill(qRgba(200, 10, 10, 0));
    EXPECT_TRUE(IsColourImage(colour)); // alpha does not matter
    QImage grayRgb(4, 4, QImage::Format_RGB888);
    grayRgb.fill(qRgb(50, 50, 50));
    EXPECT_FALSE(IsColourImage(grayRgb));
    EXPECT_FALSE(IsColourImage(QImage()));
}

TEST(TestPageChecks, CompactAndEnteredDates)
{
    struct Case {
        QString text;
        TDateTime expected;
    };
    // Parts missing at the end count as zero: ten digits stop at the hour and give 12:00. Month 13
    // makes the whole text invalid and gives 0.
    const Case compact[] = {
        {"20240131", EncodeDate(2024, 1, 31)},
        {"20240131123456", EncodeDateTime(2024, 1, 31, 12, 34, 56)},
        {"20240131123456789", EncodeDateTime(2024, 1, 31, 12, 34, 56, 789)},
        {"2024013112", EncodeDateTime(2024, 1, 31, 12)},
        {"20241301", 0},
        {"", 0},
        {"abc", 0},
    };
    for (const Case& c : compact)
        EXPECT_DOUBLE_EQ(ParseCompactDateTime(c.text), c.expected) << c.text.toStdString();

    // Blanks around the text and one-digit days and months are accepted. A day that the month
    // lacks gives 0 and does not roll over, so 31.04.2024 is not read as 1 May.
    const Case entered[] = {
        {"05.03.2024", EncodeDate(2024, 3, 5)},
        {"5.3.2024", EncodeDate(2024, 3, 5)},
        {" 29.02.2024 ", EncodeDate(2024, 2, 29)},
        {"29.02.2023", 0},
        {"05.03.24", 0},
        {"2024-03-05", 0},
        {"", 0},
        {"31.04.2024", 0},
    };
    for (const Case& c : entered)
        EXPECT_DOUBLE_EQ(ParseEnteredDate(c.text), c.expected) << c.text.toStdString();
    EXPECT_EQ(FormatShortDate(EncodeDate(2024, 3, 5)), "05.03.2024");
}

// One frame gives neither a volume nor a date, three frames give a date but no volume, and four
// give both. The study date, 0008,0020, goes before the acquisition date, 0008,0022, which is used
// when the study date is empty.
TEST(TestPageChecks, VolumeFileByFrameCountWithDate)
{
    const ApplicationThreadDecoderCheck::Allow direct; // the reader's own test
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        int frames;
        QByteArray study;
        QByteArray acquisition;
        bool volume;
        TDateTime date;
    };
    // A date found in none of the files, so a value left alone can be told from one that was read
    // or set to 0.
    const TDateTime unchanged = EncodeDate(2000, 1, 1);
    const Case cases[] = {
        {1, "20240102", "", false, unchanged},
        {3, "20240102", "", false, EncodeDate(2024, 1, 2)},
        {4, "20240102", "20230101", true, EncodeDate(2024, 1, 2)},
        {4, "", "20230101", true, EncodeDate(2023, 1, 1)},
        {4, "", "", true, unchanged},
    };
    int n = 0;
    for (const Case& c : cases) {
        DicomFixture fixture;
        fixture.frames = c.frames;
        fixture.bitsAllocated = 8;
        fixture.bitsStored = 8;
        fixture.pixels = DicomFixtureWriter::GrayPixels(4, 4, c.frames, 8, [](int x, int, int) { return x; });
        fixture.Add(0x0008, 0x0020, "DA", c.study); // empty: present without a value
        if (!c.acquisition.isEmpty())
            fixture.Add(0x0008, 0x0022, "DA", c.acquisition);
        const QString path = dir.filePath(QStringLiteral("v%1.dcm").arg(n++));
        QString error;
        ASSERT_TRUE(DicomFixtureWriter::WriteFile(fixture, path, &error)) << error.toStdString();
        TDateTime date = unchanged;
        EXPECT_EQ(IsVolumeFile(path, date), c.volume) << c.frames;
        EXPECT_DOUBLE_EQ(date, c.date) << c.frames;
    }
    TDateTime date = unchanged;
    const QString broken = dir.filePath(QStringLiteral("broken.dcm"));
    ASSERT_TRUE(WriteFile(broken, QByteArray(200, 'x')));
    EXPECT_FALSE(IsVolumeFile(broken, date));
    EXPECT_DOUBLE_EQ(date, unchanged);
}

TEST(TestPageChecks, ExifReaderIsBoundsChecked)
{
    EXPECT_DOUBLE_EQ(ExifReader::DateTimeOriginalFromBytes(JpegWithExif("2021:06:07 08:09:10")),
                     EncodeDateTime(2021, 6, 7, 8, 9, 10));
    EXPECT_DOUBLE_EQ(ExifReader::DateTimeOriginalFromBytes(JpegWithExif("garbage")), 0);
    const QByteArray good = JpegWithExif("2021:06:07 08:09:10");
    // Every cut of the file gives a date or 0, never a crash.
    for (int size = 0; size < 120; ++size)
        ExifReader::DateTimeOriginalFromBytes(good.left(size));
    // Each FF looks like the start of a marker, so the search has to end with the data.
    EXPECT_DOUBLE_EQ(ExifReader::DateTimeOriginalFromBytes(QByteArray(64, '\xFF')), 0);
}

// The date is read where the file's offsets point: a TIFF of 200 MB whose
// EXIF directory lies near its end gives its date, and a PDF over the cap
// gives its file times without being read.
TEST(TestPageChecks, FileDatesReadOnlyTheBytesTheyNeed)
{
    const ApplicationThreadDecoderCheck::Allow direct;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 far = 190LL * 1024 * 1024;
    // Little-endian, unlike the JPEG above, so both byte orders are covered.
    QByteArray head("II\x2A\0", 4);
    auto u16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](QByteArray& b, quint32 v) { u16(b, quint16(v & 0xFFFF)); u16(b, quint16(v >> 16)); };
    u32(head, quint32(far)); // IFD0 far into the file
    QByteArray tail;
    // IFD0: the EXIF pointer; the EXIF IFD: DateTimeOriginal, its text after it.
    u16(tail, 1);
    // The directory at far is 18 bytes long, so the EXIF directory starts at far + 18 and the text
    // at far + 36.
    u16(tail, 0x8769); u16(tail, 4); u32(tail, 1); u32(tail, quint32(far + 18));
    u32(tail, 0);
    u16(tail, 1);
    u16(tail, 0x9003); u16(tail, 2); u32(tail, 20); u32(tail, quint32(far + 18 + 18));
    u32(tail, 0);
    tail.append("2022:03:04 05:06:07", 20);
    const QString tiff = dir.filePath(QStringLiteral("huge.tif"));
    {
        QFile file(tiff);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(head), head.size());
        ASSERT_TRUE(file.seek(far)); // a sparse file: nothing between
        ASSERT_EQ(file.write(tail), tail.size());
        ASSERT_TRUE(file.resize(200LL * 1024 * 1024));
    }
    EXPECT_DOUBLE_EQ(ExifReader::DateTimeOriginal(tiff), EncodeDateTime(2022, 3, 4, 5, 6, 7));

    const QString pdf = dir.filePath(QStringLiteral("large.pdf"));
    {
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write(PdfWithCreationDate("D:20200102030405")) > 0);
        ASSERT_TRUE(file.resize(65LL * 1024 * 1024));
    }
    // The date is there at the front of the file, yet the result is 0: the size alone, 65 MB after
    // the resize, rules out reading it.
    EXPECT_DOUBLE_EQ(PdfCreationDate(pdf), 0);
    EXPECT_GT(DetectFileDate(pdf), 0); // its file times
}

TEST(TestPageChecks, DetectFileDateBySourceKind)
{
    const ApplicationThreadDecoderCheck::Allow direct; // the reader's own test
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("report.PDF"));
    ASSERT_TRUE(WriteFile(pdf, PdfWithCreationDate("D:20200102030405")));
    const QString exif = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(WriteFile(exif, JpegWithExif("2021:06:07 08:09:10")));
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    QByteArray plainBytes;
    QBuffer buffer(&plainBytes);
    buffer.open(QIODevice::WriteOnly);
    Gray(8, 8, 1).save(&buffer, "JPEG");
    ASSERT_TRUE(WriteFile(plain, plainBytes));
    const QDateTime written(QDate(2019, 4, 5), QTime(6, 7, 8));
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    const QString dicom = dir.filePath(QStringLiteral("image.dcm"));
    // The same JPEG bytes under a .dcm name: they cannot be read as DICOM, and the date is then 0,
    // without the file times that plain.jpg falls back to.
    ASSERT_TRUE(WriteFile(dicom, plainBytes));

    EXPECT_EQ(ToQDateTime(DetectFileDate(pdf)).date(), QDate(2020, 1, 2));
    EXPECT_DOUBLE_EQ(DetectFileDate(exif), EncodeDateTime(2021, 6, 7, 8, 9, 10));
    // No EXIF: the earlier of last write and birth time; a birth time the file
    // system lacks leaves the last write.
    TDateTime birth = 0;
    const TDateTime expected = GetFileDateTime(plain, birth) ? std::min(birth, FromQDateTime(written)) : FromQDateTime(written);
    // A TDateTime counts days, so 1/86400 allows one second of difference, for file systems that
    // store times less finely.
    EXPECT_NEAR(DetectFileDate(plain), expected, 1.0 / 86400);
    EXPECT_GT(DetectFileDate(plain), 0);
    EXPECT_DOUBLE_EQ(DetectFileDate(dicom), 0);
    EXPECT_DOUBLE_EQ(DetectFileDate(dir.filePath(QStringLiteral("missing.png"))), 0);
}

// The state picks the title and the place. For state 19 the type picks the text, and a type
// without a wording, 30 here, keeps the title with an empty text. The states that go to the
// patient callback leave title and text empty.
TEST(TestPageChecks, HintPerState)
{
    using A = ResultHint::Anchor;
    struct Case {
        int state;
        int type;
        A anchor;
        QString title;
        QString textStart;
    };
    const Case cases[] = {
        {2, 7, A::ImageArea, "Datei hinzufügen", "Klicken Sie auf das '+' oder ziehen Sie eine Datei"},
        {3, 1, A::ImageArea, "Dokument hinzufügen", "Klicken Sie auf das '+' oder ziehen Sie eine PDF-Datei"},
        {6, 1, A::DateField, "Das Abnahmedokument wurde vor der Uraufnahme erstellt", "Bitte prüfen"},
        {7, 1, A::DateField, "Es liegen mehr als 7 Tage zwischen Uraufnahme und Abnahmedokument", "Bitte prüfen"},
        {8, 3, A::DateField, "Die Konstanzprüfung wurde vor der Uraufnahme erstellt", "Bitte prüfen"},
        {19, 1, A::DateField, "Fehlendes Datum", "Bitte geben Sie das Datum der Abnahme ein."},
        {19, 4, A::DateField, "Fehlendes Datum", "Bitte geben Sie das Datum der Konstanzprüfung ein."},
        {19, 6, A::DateField, "Fehlendes Datum", "Bitte geben Sie das Datum der Prüfung ein."},
        {19, 11, A::DateField, "Fehlendes Datum", "Bitte geben Sie das Aufnahmedatum der Uraufnahme ein."},
        {19, 14, A::DateField, "Fehlendes Datum", "Bitte geben Sie das Aufnahmedatum der Konstanzprüfung ein."},
        {19, 22, A::DateField, "Fehlendes Datum", "Bitte geben Sie das Aufnahmedatum der Patientenaufnahme ein."},
        {19, 30, A::DateField, "Fehlendes Datum", ""},
        {20, 1, A::DateField, "Datum", "Das eingegebene Datum liegt in der Zukunft."},
        {21, 19, A::DateField, "Die Aufnahme ist älter als 3 Monate", "Die Aufnahme kann verwendet werden"},
        {22, 19, A::DateField, "Die Aufnahme ist älter als 3 Monate", "Bitte prüfen Sie die Datumsangaben, oder"},
        {23, 19, A::PatientCallback, "", ""},
        {37, 19, A::PatientCallback, "", ""},
        {0, 1, A::None, "", ""},
        {1, 1, A::None, "", ""},
        {12, 1, A::None, "", ""},
    };
    for (const Case& c : cases) {
        const ResultHint hint = HintForState(c.state, c.type);
        EXPECT_EQ(hint.anchor, c.anchor) << c.state;
        EXPECT_EQ(hint.title, c.title) << c.state;
        // Any text starts with an empty string, so a case that expects no text has to ask for
        // emptiness itself.
        const bool textMatches = c.textStart.isEmpty() ? hint.text.isEmpty() : hint.text.startsWith(c.textStart);
        EXPECT_TRUE(textMatches) << c.state << " " << hint.text.toStdString();
    }
}
