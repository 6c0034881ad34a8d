/*
 * Runs the document converter on plain text, HTML, DOCX and RTF and reopens the PDF with Poppler
 * to check pages, text, pixels and metadata. The text and HTML tests need no outside program.
 * OfficeStandIn puts a generated bash script where soffice would be and reads back the files that
 * script leaves, while RealOffice starts the installed program with one work folder shared by its
 * suite. Failure tests look beyond the result code for leftovers: a target file, a convert-*
 * folder or a living process. The process helpers read /proc, so they depend on Linux.
 */
#include "DocxFixture.h"

#include "foundation/core/Windows1252.h"
#include "imaging/convert/DocumentConverter.h"
#include "imaging/convert/HtmlTextDecoder.h"
#include "imaging/convert/OfficeConverter.h"
#include "imaging/convert/HtmlResourceFolder.h"
#include "imaging/dialogs/TfmConvertProgress.h"
#include "imaging/io/PixelDecodeCounter.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <poppler-qt6.h>

#include <functional>
#include <memory>

namespace {

// PDF lengths are in points, 72 to the inch, and an inch is 25.4 mm: 12 mm is about 34 points.
constexpr double PointsPerMm = 72.0 / 25.4;

// Gives null when the file cannot be opened, is not a PDF or needs a password, so callers assert
// on the pointer before using it. The bytes are read into memory first, which lets a test remove
// or replace the file while the document is still in use.
std::unique_ptr<Poppler::Document> OpenPdf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    auto document = Poppler::Document::loadFromData(file.readAll());
    if (!document || document->isLocked())
        return nullptr;
    return document;
}

// The null rectangle asks Poppler for the text of the whole page. simplified() turns line breaks
// and runs of blanks into single spaces, so expected strings need not know where a line wrapped.
// The index must be a valid page.
QString PageText(const Poppler::Document& document, int index)
{
    return document.page(index)->text(QRectF()).simplified();
}

// The blank between pages keeps the last word of one page from fusing with the first word of the
// next.
QString AllText(const Poppler::Document& document)
{
    QStringList pages;
    for (int i = 0; i < document.numPages(); ++i)
        pages.append(PageText(document, i));
    return pages.join(QLatin1Char(' '));
}

// A4 is 210 x 297 mm, which is 595.3 x 841.9 points; the tolerance of one point allows for sizes
// rounded to whole points. A document without pages would pass here, so the page count is checked
// separately.
void ExpectA4(const Poppler::Document& document)
{
    for (int i = 0; i < document.numPages(); ++i) {
        const QSizeF size = document.page(i)->pageSizeF();
        EXPECT_NEAR(size.width(), 595.3, 1.0) << "page " << i;
        EXPECT_NEAR(size.height(), 841.9, 1.0) << "page " << i;
    }
}

QByteArray FixturePdf(int pages)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The writer starts with its first page already open, so a new one is needed only between
        // pages: two pages take one newPage() call.
        if (i > 0)
            writer.newPage();
        painter.drawText(QPointF(100, 100), QStringLiteral("Fixture %1").arg(i + 1));
    }
    // Ending the painter makes the writer finish the PDF, including its closing part. Without it
    // the returned bytes would be incomplete.
    painter.end();
    return pdf;
}

// Creates the parent folders as well. A failed ASSERT_TRUE leaves only this helper, not the
// calling test; closing the file on return flushes the data for whoever reads it next.
void WriteBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// True when the process has ended (gone or a zombie nobody reaped yet).
bool ProcessGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // The line reads "pid (name) state ...", and the name may itself hold blanks and brackets.
    // Searching for the last bracket copes with that: in "4711 (a) b) Z 1" the state is the Z two
    // characters after it.
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) == 'Z';
}

// A killed process may need a moment to disappear, so this asks every 20 ms for up to 3 seconds.
// The check after the loop decides, so a process that ends right at the limit still counts as
// gone.
bool EventuallyGone(qint64 pid)
{
    QElapsedTimer timer;
    timer.start();
    while (!ProcessGone(pid) && timer.elapsed() < 3000)
        QThread::msleep(20);
    return ProcessGone(pid);
}

// Living processes whose command line names the folder (LibreOffice gets the
// profile and the private folder as arguments).
QStringList ProcessesUsing(const QString& folder)
{
    QStringList found;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool numeric = false;
        const qint64 pid = it.fileName().toLongLong(&numeric);
        // /proc also holds entries that are not processes, such as "self", which fail the number
        // conversion. The test process itself and zombies are left out too.
        if (!numeric || pid == QCoreApplication::applicationPid() || ProcessGone(pid))
            continue;
        QFile cmdline(it.filePath() + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // Arguments in cmdline are separated by zero bytes; blanks make the text readable in a
        // failure message. The folder is searched both as a plain path and as a file URL, because
        // the profile is passed in URL form.
        const QByteArray text = cmdline.readAll().replace('\0', ' ');
        if (text.contains(folder.toUtf8()) || text.contains(QUrl::fromLocalFile(folder).toEncoded()))
            found.append(QString::fromUtf8(text));
    }
    return found;
}

// Names the per-conversion folders still present. The list is also empty when the work folder does
// not exist.
QStringList ConversionFolders(const QString& work)
{
    return QDir(work).entryList({ QStringLiteral("convert-*") }, QDir::Dirs | QDir::Hidden);
}

// ---------------------------------------------------------------------------
// Text and HTML

class TextAndHtmlConversion : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // folder that is deleted with its contents at the end.
    QTemporaryDir dir;
    QString Target() const { return dir.filePath(QStringLiteral("convert.pdf")); }
};

TEST_F(TextAndHtmlConversion, LongTextFlowsOverA4PagesAndWrapsInsideTheColumn)
{
    QStringList lines;
    // The running number makes lines distinct, and 150 of them are enough to need at least three
    // pages.
    for (int i = 1; i <= 150; ++i)
        lines.append(QStringLiteral("Zeile %1 der Konstanzprüfung").arg(i));
    lines.append(QStringLiteral("Wort ").repeated(120).trimmed());           // far over 184 mm
    lines.append(QStringLiteral("OhneLeerzeichen").repeated(30));            // one word over 184 mm
    lines.append(QStringLiteral("Letzte Zeile"));

    DocumentConverter converter;
    // The text also ends with a line break. That must not produce an empty page at the end, since
    // the last page is expected to finish with "Letzte Zeile".
    ASSERT_TRUE(converter.ConvertTextToPDF(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), Target()));
    // For a file of the current user Qt reports the owner rights a second time as user rights, so
    // these four flags together mean mode 0600: no access for group or others.
    EXPECT_EQ(QFileInfo(Target()).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    auto pdf = OpenPdf(Target());
    ASSERT_TRUE(pdf);
    ASSERT_GE(pdf->numPages(), 3);
    ExpectA4(*pdf);
    EXPECT_TRUE(PageText(*pdf, 0).startsWith(QStringLiteral("Zeile 1 der Konstanzprüfung")));
    EXPECT_TRUE(PageText(*pdf, pdf->numPages() - 1).endsWith(QStringLiteral("Letzte Zeile")));

    // Every glyph inside the 184 mm column that starts 2 mm inside the 10 mm margin
    // and 5 mm below the top margin.
    for (int i = 0; i < pdf->numPages(); ++i) {
        for (const auto& box : pdf->page(i)->textList()) {
            const QRectF r = box->boundingBox();
            // The limits follow from the layout: 10 + 2 = 12 mm on the left, 12 + 184 = 196 mm on
            // the right, 10 + 5 = 15 mm at the top and 297 - 10 = 287 mm at the bottom. Half a
            // point is allowed for rounding.
            EXPECT_GE(r.left(), 12.0 * PointsPerMm - 0.5) << box->text().toStdString();
            EXPECT_LE(r.right(), 196.0 * PointsPerMm + 0.5) << box->text().toStdString();
            EXPECT_GE(r.top(), 15.0 * PointsPerMm - 0.5) << box->text().toStdString();
            EXPECT_LE(r.bottom(), 287.0 * PointsPerMm + 0.5) << box->text().toStdString();
        }
    }
    // Each line once (none also hidden at the foot of the page before), and the
    // long lines broken, not cut.
    EXPECT_EQ(AllText(*pdf).count(QRegularExpression(QStringLiteral("Zeile \\d+ der"))), 150);
    EXPECT_EQ(AllText(*pdf).count(QStringLiteral("Wort")), 120);
    // Where the long word was broken, the extracted text has a blank. Taking out all blanks joins
    // the pieces again, so the comparison fails only if letters were lost or moved.
    EXPECT_TRUE(AllText(*pdf).remove(QLatin1Char(' ')).contains(QStringLiteral("OhneLeerzeichen").repeated(30)));
}

TEST_F(TextAndHtmlConversion, EmptyTextGivesOneEmptyA4Page)
{
    // A null string and texts made only of line breaks have nothing to draw, yet each must still
    // give a valid document.
    for (const QString& text : { QString(), QStringLiteral("\r\n\r\n"), QStringLiteral("\n") }) {
        // Without this, the PDF of the previous round could satisfy the checks of this one.
        QFile::remove(Target());
        ASSERT_TRUE(DocumentConverter().ConvertTextToPDF(text, Target()));
        auto pdf = OpenPdf(Target());
        ASSERT_TRUE(pdf);
        EXPECT_EQ(pdf->numPages(), 1);
        ExpectA4(*pdf);
        EXPECT_TRUE(PageText(*pdf, 0).isEmpty());
    }
}

TEST_F(TextAndHtmlConversion, FailedWriteLeavesNoFile)
{
    // The parent folder does not exist, and the converter is expected to report that instead of
    // creating it.
    const QString target = dir.filePath(QStringLiteral("missing-folder/convert.pdf"));
    const ImagingResult result = DocumentConverter().ConvertTextToPDF(QStringLiteral("Text"), target);
    EXPECT_EQ(result.code, ImagingCode::WriteFailed);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(TextAndHtmlConversion, HtmlIsReadInItsEncodingAndWrittenAsPdfA)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Both byte strings spell the same text. In Windows-1252 the bytes F6, DF, 80, 84 and 93 are
    // ö, ß, €, „ and “. The literal is split before the "e" because a hex escape takes in every
    // hex digit that follows, so "\xDFe" would be read as one number.
    const QByteArray umlauts1252 = "Gr\xF6\xDF" "e \x80 \x84" "Zitat\x93";
    const QByteArray umlautsUtf8 = "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xE2\x80\x9EZitat\xE2\x80\x9C";
    // Two cases declare no charset and have no byte order mark, so the encoding must be found from
    // the bytes: F6 cannot occur in valid UTF-8, which leaves Windows-1252 for the first case.
    const Case cases[] = {
        { "Windows-1252 without charset", "<html><body><p>" + umlauts1252 + "</p></body></html>" },
        { "UTF-8 with meta charset",
            "<html><head><meta charset=\"utf-8\"></head><body><p>" + umlautsUtf8 + "</p></body></html>" },
        { "UTF-8 without charset", "<html><body><p>" + umlautsUtf8 + "</p></body></html>" },
        { "UTF-8 with byte order mark", "\xEF\xBB\xBF<html><body><p>" + umlautsUtf8 + "</p></body></html>" },
        { "http-equiv Windows-1252",
            "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
            "<body><p>" + umlauts1252 + "</p></body></html>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString html = dir.filePath(QStringLiteral("page.html"));
        WriteBytes(html, c.bytes);
        QFile::remove(Target());
        ASSERT_TRUE(DocumentConverter().ConvertHTMLToPDF(html, Target()));
        auto pdf = OpenPdf(Target());
        ASSERT_TRUE(pdf);
        EXPECT_EQ(pdf->numPages(), 1);
        ExpectA4(*pdf);
        // One expected text serves all cases. UTF-8 read as Windows-1252 would show "GrÃ¶ÃŸe"
        // here.
        EXPECT_EQ(PageText(*pdf, 0), QStringLiteral("Größe € „Zitat“"));
        // The pdfaid:part entry in the XMP metadata is how a PDF declares itself as PDF/A.
        EXPECT_TRUE(pdf->metadata().contains(QStringLiteral("pdfaid:part")));
    }
}

TEST(HtmlTextDecoder, MetaCharsetIsFoundInBothForms)
{
    // The label comes back in lower case however it was written, and tag case and the kind of
    // quotes make no difference. The last check makes sure that "charset=" in ordinary text is not
    // mistaken for a declaration.
    EXPECT_EQ(HtmlMetaCharset("<META CHARSET='UTF-8'>"), QStringLiteral("utf-8"));
    EXPECT_EQ(HtmlMetaCharset("<meta http-equiv=\"content-type\" content=\"text/html;charset=ISO-8859-1\">"),
        QStringLiteral("iso-8859-1"));
    EXPECT_EQ(HtmlMetaCharset("<p>charset=utf-8</p>"), QString());
    // A label we do not know falls back to the byte check.
    EXPECT_EQ(DecodeHtmlText("<meta charset=\"koi8-r\">Gr\xF6\xDF" "e"), QStringLiteral("<meta charset=\"koi8-r\">Größe"));
}

TEST_F(TextAndHtmlConversion, HtmlTakesPicturesOnlyFromBelowItsFolder)
{
    auto picture = [](Qt::GlobalColor color) {
        QImage image(60, 60, QImage::Format_RGB32);
        image.fill(color);
        return image;
    };
    // Colour tells where a picture came from: red lies beside the page, green in a subfolder, blue
    // outside the folder. The rendered page therefore shows which files were loaded.
    const QString folder = dir.filePath(QStringLiteral("html"));
    QDir().mkpath(folder + QStringLiteral("/sub"));
    ASSERT_TRUE(picture(Qt::red).save(folder + QStringLiteral("/inside.png")));
    ASSERT_TRUE(picture(Qt::green).save(folder + QStringLiteral("/sub/deeper.png")));
    const QString outside = dir.filePath(QStringLiteral("outside.png"));
    ASSERT_TRUE(picture(Qt::blue).save(outside));
    // The link itself lies inside the folder but its target does not, so looking at the name alone
    // would let the blue picture in.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/link.png")));

    // After the two permitted pictures come six references that must stay empty: climbing out
    // directly, climbing out through a subfolder, an absolute path, a file URL, the link and a
    // network address.
    const QByteArray html = "<html><body><p>Bilder</p>"
                            "<img src=\"inside.png\"><img src=\"sub/deeper.png\">"
                            "<img src=\"../outside.png\"><img src=\"sub/../../outside.png\">"
                            "<img src=\"" + outside.toUtf8() + "\"><img src=\"file://" + outside.toUtf8() + "\">"
                            "<img src=\"link.png\"><img src=\"http://127.0.0.1:9/outside.png\">"
                            "</body></html>";
    WriteBytes(folder + QStringLiteral("/page.html"), html);
    ASSERT_TRUE(DocumentConverter().ConvertHTMLToPDF(folder + QStringLiteral("/page.html"), Target()));

    auto pdf = OpenPdf(Target());
    ASSERT_TRUE(pdf);
    // At 72 dpi one pixel is one point, which keeps the image small enough to walk through pixel
    // by pixel.
    const QImage page = pdf->page(0)->renderToImage(72, 72);
    int red = 0, green = 0, blue = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // The wide thresholds count only clearly coloured pixels, leaving out white paper,
            // black text and blended edges.
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            green += c.green() > 200 && c.red() < 60 && c.blue() < 60;
            blue += c.blue() > 200 && c.red() < 60 && c.green() < 60;
        }
    }
    // A 60 x 60 picture covers 3600 pixels at full size and still 900 at half size, so 500 proves
    // it was drawn without fixing the scale. For blue, a single pixel is already a failure.
    EXPECT_GT(red, 500);
    EXPECT_GT(green, 500);
    EXPECT_EQ(blue, 0);
}

TEST_F(TextAndHtmlConversion, HtmlPicturesAreDecodedOnceEachWithinOneBudgetForTheDocument)
{
    const QString folder = dir.filePath(QStringLiteral("html"));
    QDir().mkpath(folder);
    // One picture named six ways: decoded once.
    QImage picture(1500, 1500, QImage::Format_RGB888);
    picture.fill(QColor(200, 120, 40));
    ASSERT_TRUE(picture.save(folder + QStringLiteral("/big.png")));
    QByteArray html = "<html><body><p>Bilder</p>";
    // The names differ in query, fragment or a leading "./" but lead to one file, so repeated
    // decoding can be avoided only by comparing the resolved file, not the text of the reference.
    for (const char* name : { "big.png", "big.png?1", "big.png?2", "./big.png", "big.png#a", "big.png?3" })
        html += QByteArray("<img width=\"40\" height=\"40\" src=\"") + name + "\">";
    WriteBytes(folder + QStringLiteral("/once.html"), html + "</body></html>");
    // The counter is a running total, so only the difference across the call says how many
    // pictures this conversion decoded.
    const std::uint64_t before = PixelDecodeCounter::Total();
    const ImagingResult once = DocumentConverter().ConvertHTMLToPDF(folder + QStringLiteral("/once.html"), Target());
    ASSERT_TRUE(once.ok()) << once.detail.toStdString();
    EXPECT_EQ(PixelDecodeCounter::Total() - before, 1u);
    ASSERT_TRUE(OpenPdf(Target()));

    // Three large pictures (small PNGs, 192 MB each decoded) are past the
    // document's budget: a German failure, nothing stored.
    QImage big(8000, 8000, QImage::Format_RGB888);
    big.fill(QColor(200, 120, 40));
    ASSERT_TRUE(big.save(folder + QStringLiteral("/large.png")));
    // Releases the 8000 x 8000 x 3 = 192,000,000 bytes held by the test before the conversion
    // needs memory of its own.
    big = QImage();
    QByteArray many = "<html><body>";
    for (int n = 0; n < 3; ++n) {
        const QString name = QStringLiteral("big%1.png").arg(n);
        // Three separate files are needed: one file named three times would be decoded once and
        // would not add up to 576 MB.
        ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/large.png"), folder + QLatin1Char('/') + name));
        many += "<img width=\"40\" height=\"40\" src=\"" + name.toUtf8() + "\">";
    }
    WriteBytes(folder + QStringLiteral("/many.html"), many + "</body></html>");
    const QString target = dir.filePath(QStringLiteral("many.pdf"));
    const ImagingResult refused = DocumentConverter().ConvertHTMLToPDF(folder + QStringLiteral("/many.html"), target);
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.detail.contains(QStringLiteral("zu groß"))) << refused.detail.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(HtmlResourceFolder, ResolvesOnlyRelativeNamesBelowTheFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("html"));
    QDir().mkpath(folder + QStringLiteral("/sub"));
    WriteBytes(folder + QStringLiteral("/a.png"), "x");
    WriteBytes(folder + QStringLiteral("/sub/b.png"), "x");
    WriteBytes(dir.filePath(QStringLiteral("secret.txt")), "x");
    // Two links, one leading out of the folder and one staying inside, show that the link's target
    // decides and not the fact that it is a link.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("secret.txt")), folder + QStringLiteral("/out.png")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/a.png"), folder + QStringLiteral("/in.png")));

    // Percent escapes count in their decoded form, so "sub%2Fb.png" is found and
    // "%2E%2E/secret.txt" is refused. "sub/../a.png" is refused although it would end inside the
    // folder. Folders, missing files, empty names, and names with a scheme, host, drive letter or
    // backslash parent step are refused as well.
    const struct {
        const char* name;
        bool allowed;
    } cases[] = {
        { "a.png", true }, { "sub/b.png", true }, { "./a.png", true }, { "in.png", true },
        { "sub%2Fb.png", true }, { "a.png?x=1", true },
        { "../secret.txt", false }, { "sub/../a.png", false }, { "%2E%2E/secret.txt", false },
        { "out.png", false }, { "missing.png", false }, { "sub", false }, { "", false },
        { "/etc/passwd", false }, { "file:///etc/passwd", false }, { "file:a.png", false },
        { "http://example.invalid/a.png", false }, { "//host/a.png", false }, { "C:\\a.png", false },
        { "data:image/png;base64,AAAA", false }, { "..\\secret.txt", false },
    };
    for (const auto& c : cases) {
        // An empty result is the refusal; a permitted name gives a path.
        const QString resolved = HtmlResourceFolder::Resolve(folder, QUrl(QString::fromUtf8(c.name)));
        EXPECT_EQ(!resolved.isEmpty(), c.allowed) << c.name << " -> " << resolved.toStdString();
    }
}

// ---------------------------------------------------------------------------
// LibreOffice through stand-ins

// A script in place of soffice: it records its arguments and the source it was
// given, then plays its part.
class OfficeStandIn : public ::testing::Test {
protected:
    TestDataFolders folders;
    // Kept apart from the data folders, so what the script records survives when the converter
    // clears its conversion folder.
    QTemporaryDir scripts;

    // Settings() sets no work folder, so this must name the one the converter picks for itself. If
    // the two differed, the checks for leftover folders would look in the wrong place; the
    // argument test pins the path down.
    QString Work() const { return folders.ClientDataDir() + QStringLiteral("/work"); }
    QString Target() const { return folders.Root() + QStringLiteral("/convert.pdf"); }
    QString Log(const QString& name) const { return scripts.filePath(name); }

    // Writes the script and returns its path. The action is bash code that runs last and can use
    // $fixture (a whole two-page PDF), $out (where the result is expected) and $log. Calling it
    // again replaces the earlier script.
    QString Script(const QByteArray& action)
    {
        const QString fixture = scripts.filePath(QStringLiteral("fixture.pdf"));
        WriteBytes(fixture, FixturePdf(2));
        // The loop takes the word after --outdir and the last argument, the source. The output
        // name is built from them as LibreOffice would: outdir "/w/convert-1" and source
        // "source.docx" give "/w/convert-1/source.pdf". The source is copied before the action
        // because the converter later removes its folder.
        const QByteArray text = "#!/bin/bash\n"
                                "log='" + scripts.path().toUtf8() + "'\n"
                                "fixture='" + fixture.toUtf8() + "'\n"
                                "printf '%s\\n' \"$@\" > \"$log/args.txt\"\n"
                                "prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && outdir=\"$a\"; prev=\"$a\"; last=\"$a\"; done\n"
                                "out=\"$outdir/$(basename \"${last%.*}\").pdf\"\n"
                                "cp \"$last\" \"$log/source.copy\"\n"
                                + action + "\n";
        const QString path = scripts.filePath(QStringLiteral("soffice"));
        WriteBytes(path, text);
        // A newly written file has no execute right, and the converter refuses a program without
        // it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // The default limit of two minutes is far longer than the scripts that finish by themselves
    // need, so only a test that passes a shorter one runs into it.
    DocumentConversionSettings Settings(const QString& program, int timeLimitMs = 120000) const
    {
        DocumentConversionSettings settings;
        settings.officeProgram = program;
        settings.timeLimitMs = timeLimitMs;
        // The stand-ins record what they were given beside themselves.
        settings.extraWritableFolders = { scripts.path() };
        return settings;
    }

    // The script prints one argument per line. Skipping empty parts drops the piece after the
    // final line break, so the list size equals the number of non-empty arguments. If the script
    // never ran, the list is empty.
    QStringList Arguments() const
    {
        QFile file(Log(QStringLiteral("args.txt")));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Gives 0 when the file is missing. Callers must rule that out first, because there is no
    // /proc/0 and EventuallyGone(0) would report success.
    qint64 Pid(const QString& name) const
    {
        QFile file(Log(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

    // A failure must return the expected code and leave neither a target nor a conversion folder.
    // It fits only tests in which no target existed beforehand.
    void ExpectCleanFailure(const ImagingResult& result, ImagingCode code)
    {
        EXPECT_EQ(result.code, code) << result.ErrorText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(Target()));
        EXPECT_TRUE(ConversionFolders(Work()).isEmpty());
    }
};

TEST_F(OfficeStandIn, DocxAndRtfRunWithPrivateProfileFixedNameAndImportFilter)
{
    const QString program = Script("cp \"$fixture\" \"$out\"");
    // The blanks, the umlaut and the shell command in the name must not reach the program: the
    // arguments checked below hold only the fixed name "source.docx".
    const QString docx = folders.WriteFile(QStringLiteral("Befund Müller; rm -rf ~.docx"), DocxFixture::Document(1));

    struct Case {
        const char* name;
        std::function<ImagingResult(DocumentConverter&)> convert;
        QString suffix;
        QString filter;
        QString exportFilter;
    };
    // The two entry points take different input, a path for DOCX and the text itself for RTF,
    // hence the lambdas. Only the DOCX export passes SelectPdfVersion with 2, which asks
    // LibreOffice for PDF/A-2.
    const Case cases[] = {
        { "docx", [&](DocumentConverter& c) { return c.ConvertDocxToPDF(docx, Target()); }, QStringLiteral("docx"),
            QStringLiteral("MS Word 2007 XML"),
            QStringLiteral("pdf:writer_pdf_Export:{\"SelectPdfVersion\":{\"type\":\"long\",\"value\":\"2\"}}") },
        { "rtf",
            [&](DocumentConverter& c) {
                return c.ConvertRTFToPDF(QStringLiteral("{\\rtf1\\ansi Gr\\'f6\\'dfe Größe €\\par}"), Target());
            },
            QStringLiteral("rtf"), QStringLiteral("Rich Text Format"), QStringLiteral("pdf:writer_pdf_Export") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Target());
        DocumentConverter converter(Settings(program));
        ASSERT_TRUE(c.convert(converter));

        // The whole PDF, private.
        auto pdf = OpenPdf(Target());
        ASSERT_TRUE(pdf);
        EXPECT_EQ(pdf->numPages(), 2);
        EXPECT_EQ(QFileInfo(Target()).permissions(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

        const QStringList args = Arguments();
        // Must be fatal, since the lines below index up to args[9].
        ASSERT_EQ(args.size(), 10);
        const QString profile = Work() + QStringLiteral("/office-profile");
        EXPECT_EQ(args[0], QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString());
        EXPECT_EQ(args.mid(1, 3), QStringList({ "--headless", "--norestore", "--nolockcheck" }));
        EXPECT_EQ(args[4], QStringLiteral("--infilter=") + c.filter);
        EXPECT_EQ(args[5], QStringLiteral("--convert-to"));
        EXPECT_EQ(args[6], c.exportFilter);
        EXPECT_EQ(args[7], QStringLiteral("--outdir"));
        // The rest of the folder name is not fixed, so only its start is compared. The source path
        // is then checked against this same argument, tying both to one folder.
        EXPECT_TRUE(args[8].startsWith(Work() + QStringLiteral("/convert-")));
        EXPECT_EQ(args[9], args[8] + QStringLiteral("/source.") + c.suffix);

        // Private folders, macros off, and the per-conversion folder gone.
        EXPECT_EQ(QFileInfo(profile).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        // LibreOffice reads its user settings from this file. The script does not touch the
        // profile, so whatever stands here was written by the converter before the start.
        QFile settings(profile + QStringLiteral("/user/registrymodifications.xcu"));
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        const QByteArray xcu = settings.readAll();
        EXPECT_TRUE(xcu.contains("<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value>"));
        EXPECT_TRUE(xcu.contains("<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value>"));
        EXPECT_TRUE(ConversionFolders(Work()).isEmpty());
    }

    // The RTF went out in Windows-1252 with A4 right after its start.
    QFile source(Log(QStringLiteral("source.copy")));
    // Each run overwrites source.copy, so this is the RTF only because that case comes last in the
    // table.
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // RTF paper sizes are in twips, 1440 to the inch: 11906 x 16838 is 210 x 297 mm. The escapes
    // \'f6 and \'df pass unchanged, while the characters ö, ß and € become the single bytes F6, DF
    // and 80.
    EXPECT_EQ(source.readAll(), QByteArray("{\\rtf1\\paperw11906\\paperh16838\\ansi Gr\\'f6\\'dfe Gr\xF6\xDF" "e \x80\\par}"));
}

TEST_F(OfficeStandIn, MissingOrIncompletePdfFailsWithoutTarget)
{
    const QString docx = folders.WriteFile(QStringLiteral("brief.docx"), DocxFixture::Document(1));
    const QByteArray cutPdf = "head -c 700 \"$fixture\" > \"$out\"";
    // Drops only the last 8 bytes, where the %%EOF marker stands, so the file looks nearly whole.
    const QByteArray noEnd = "head -c $(( $(stat -c %s \"$fixture\") - 8 )) \"$fixture\" > \"$out\"";
    // The first action ends normally but writes nothing. The last writes a complete PDF and then
    // kills its own shell, so good output alone must not be enough when the program did not end
    // normally.
    for (const QByteArray& action : { QByteArray("echo 'Error: source file could not be loaded'"), cutPdf, noEnd,
             QByteArray("echo 'not a pdf' > \"$out\""), QByteArray("cp \"$fixture\" \"$out\"; kill -9 $$") }) {
        SCOPED_TRACE(action.constData());
        DocumentConverter converter(Settings(Script(action)));
        ExpectCleanFailure(converter.ConvertDocxToPDF(docx, Target()), ImagingCode::FormatIncorrect);
    }
}

TEST_F(OfficeStandIn, FailureKeepsAnEarlierTarget)
{
    WriteBytes(Target(), "earlier");
    const QString docx = folders.WriteFile(QStringLiteral("brief.docx"), DocxFixture::Document(1));
    // "true" succeeds without producing a PDF. The earlier target must survive this, so it may be
    // replaced only once a new result is ready.
    DocumentConverter converter(Settings(Script("true")));
    EXPECT_FALSE(converter.ConvertDocxToPDF(docx, Target()));
    QFile earlier(Target());
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
}

TEST_F(OfficeStandIn, UnusableProgramOrSourceFailsBeforeAnythingRuns)
{
    const QString docx = folders.WriteFile(QStringLiteral("brief.docx"), DocxFixture::Document(1));
    const QString notExecutable = folders.WriteFile(QStringLiteral("soffice"), "#!/bin/sh\n");
    // Covers a missing file, two names that are not absolute and a file without execute right. The
    // bare "soffice" must fail even where the search path would find one.
    for (const QString& program : { folders.Root() + QStringLiteral("/missing/soffice"), QStringLiteral("soffice"),
             QStringLiteral("bin/soffice"), notExecutable }) {
        SCOPED_TRACE(program.toStdString());
        DocumentConverter converter(Settings(program));
        ExpectCleanFailure(converter.ConvertDocxToPDF(docx, Target()), ImagingCode::NotSupported);
    }
    // This script would succeed, so the failures that follow must come from checking the source.
    DocumentConverter converter(Settings(Script("cp \"$fixture\" \"$out\"")));
    ExpectCleanFailure(converter.ConvertDocxToPDF(folders.Root() + QStringLiteral("/none.docx"), Target()),
        ImagingCode::FileNotFound);
    ExpectCleanFailure(converter.ConvertRTFToPDF(QStringLiteral("plain text"), Target()), ImagingCode::FormatIncorrect);
    // Recording its arguments is the first thing the script does, so the missing file proves that
    // it was never started.
    EXPECT_FALSE(QFileInfo::exists(Log(QStringLiteral("args.txt"))));
}

TEST_F(OfficeStandIn, TimeLimitEndsTheProgramAndWhatItStarted)
{
    // Records the process number of a background child and of the shell, then sleeps well past the
    // limit. Ending only the shell would leave the child running, which the last check would
    // notice.
    const QString program = Script("sleep 60 & echo $! > \"$log/child.pid\"; echo $$ > \"$log/leader.pid\"; sleep 60");
    const QString docx = folders.WriteFile(QStringLiteral("brief.docx"), DocxFixture::Document(1));
    // The 1.5 seconds must also be enough for the script to write both process numbers.
    DocumentConverter converter(Settings(program, 1500));
    const ImagingResult result = converter.ConvertDocxToPDF(docx, Target());
    ExpectCleanFailure(result, ImagingCode::Cancelled);
    // Running out of time has the same code as a cancel by the user; only the detail text tells
    // them apart.
    EXPECT_TRUE(result.detail.contains(QStringLiteral("Zeitlimit")));
    ASSERT_GT(Pid(QStringLiteral("leader.pid")), 0);
    ASSERT_GT(Pid(QStringLiteral("child.pid")), 0);
    EXPECT_TRUE(EventuallyGone(Pid(QStringLiteral("leader.pid"))));
    EXPECT_TRUE(EventuallyGone(Pid(QStringLiteral("child.pid"))));
}

TEST_F(OfficeStandIn, CancelInTheProgressDialogEndsTheConversion)
{
    const QString program = Script("sleep 60 & echo $! > \"$log/child.pid\"; echo $$ > \"$log/leader.pid\"; sleep 60");
    const QString docx = folders.WriteFile(QStringLiteral("brief.docx"), DocxFixture::Document(1));
    QWidget owner;
    owner.show();

    bool sawDialog = false;
    QTimer poll;
    poll.setInterval(50);
    // Fires while Run keeps the test waiting, so it plays the user. It holds back until the
    // child's number is on disk, so the cancel meets a running program and not one still starting.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = owner.findChild<TfmConvertProgress*>();
        if (!dialog || !dialog->isVisible() || !QFileInfo::exists(Log(QStringLiteral("child.pid"))))
            return;
        // Modality and wait cursor are read before the click, because they belong to the time the
        // conversion runs.
        sawDialog = dialog->windowModality() == Qt::WindowModal
            && QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        dialog->CancelButton()->click();
        poll.stop();
    });
    poll.start();

    DocumentConverter converter(Settings(program));
    // Run returns only a bool, so the full result is carried out through this captured variable.
    ImagingResult result;
    const bool converted = TfmConvertProgress::Run(
        &owner,
        [&] {
            result = converter.ConvertDocxToPDF(docx, Target());
            return result.ok();
        },
        [&] { converter.RequestCancel(); });
    EXPECT_FALSE(converted);
    EXPECT_TRUE(sawDialog);
    ExpectCleanFailure(result, ImagingCode::Cancelled);
    // A null pointer means no override cursor is left, so the wait cursor was taken back after the
    // cancel.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(EventuallyGone(Pid(QStringLiteral("leader.pid"))));
    EXPECT_TRUE(EventuallyGone(Pid(QStringLiteral("child.pid"))));
}

// ---------------------------------------------------------------------------
// The real LibreOffice (a few seconds each); one profile for the whole suite.

class RealOffice : public ::testing::Test {
protected:
    // Static, because GoogleTest creates a new fixture object per test. The folder lives from
    // before the first test until after the last, so the LibreOffice profile in it is reused.
    static void SetUpTestSuite() { s_work = new QTemporaryDir; }
    static void TearDownTestSuite()
    {
        delete s_work;
        s_work = nullptr;
    }

    QTemporaryDir dir;
    static QTemporaryDir* s_work;

    QString Target() const { return dir.filePath(QStringLiteral("convert.pdf")); }

    // Only the work folder is set; program and time limit keep their defaults.
    static DocumentConversionSettings Settings()
    {
        DocumentConversionSettings settings;
        settings.workFolder = s_work->path();
        return settings;
    }

    // Without an installed LibreOffice the tests fail and are not skipped; a fatal failure here
    // also keeps the test body from running.
    void SetUp() override { ASSERT_FALSE(DocumentConversionSettings::InstalledOfficeProgram().isEmpty()); }
};

QTemporaryDir* RealOffice::s_work = nullptr;

TEST_F(RealOffice, RtfGetsA4UnlessItSetsItsOwnPaper)
{
    // A point is 20 twips, so \paperw12240 and \paperh15840 mean 612 x 792 points. The first
    // document names no size and must come out as A4.
    const struct {
        const char* name;
        QString rtf;
        QSizeF points;
    } cases[] = {
        { "no paper size", QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Gr\\'f6\\'dfe Größe\\par}"),
            QSizeF(595.3, 841.9) },
        { "Letter", QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\paperw12240\\paperh15840\\f0\\fs20 "
                                   "Gr\\'f6\\'dfe Größe\\par}"),
            QSizeF(612, 792) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Target());
        ASSERT_TRUE(DocumentConverter(Settings()).ConvertRTFToPDF(c.rtf, Target()));
        auto pdf = OpenPdf(Target());
        ASSERT_TRUE(pdf);
        ASSERT_EQ(pdf->numPages(), 1);
        EXPECT_NEAR(pdf->page(0)->pageSizeF().width(), c.points.width(), 1.0);
        EXPECT_NEAR(pdf->page(0)->pageSizeF().height(), c.points.height(), 1.0);
        // The first word is written with escapes and the second with real characters; both must
        // arrive as the same text.
        EXPECT_EQ(PageText(*pdf, 0), QStringLiteral("Größe Größe"));
    }
}

TEST_F(RealOffice, DocxOfSeveralPagesBecomesPdfAWithEveryPage)
{
    const QString docx = dir.filePath(QStringLiteral("bericht.docx"));
    WriteBytes(docx, DocxFixture::Document(3));
    ASSERT_TRUE(DocumentConverter(Settings()).ConvertDocxToPDF(docx, Target()));
    auto pdf = OpenPdf(Target());
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->numPages(), 3);
    ExpectA4(*pdf);
    // Checking the heading of each page by its number shows that no page is missing, repeated or
    // out of order.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(PageText(*pdf, i).startsWith(QStringLiteral("Seite %1 Konstanzprüfung").arg(i + 1)));
    EXPECT_TRUE(pdf->metadata().contains(QStringLiteral("<pdfaid:part>2</pdfaid:part>")));
    // Asked once, without waiting: the program must already have ended when the conversion
    // returns.
    EXPECT_TRUE(ProcessesUsing(s_work->path()).isEmpty());
}

TEST_F(RealOffice, TextNamedDocxAndTruncatedDocxFailAndLeaveNothingRunning)
{
    const QByteArray docx = DocxFixture::Document(2);
    // The first case shows that a .docx name alone is not enough. A DOCX is a ZIP archive with its
    // directory at the end, so the first half of one lacks it.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "text named .docx", "Das ist nur Text.\r\nZweite Zeile.\r\n" },
        { "truncated", docx.left(docx.size() / 2) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = dir.filePath(QStringLiteral("brief.docx"));
        WriteBytes(source, c.bytes);
        const ImagingResult result = DocumentConverter(Settings()).ConvertDocxToPDF(source, Target());
        EXPECT_EQ(result.code, ImagingCode::FormatIncorrect) << result.ErrorText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(Target()));
        EXPECT_TRUE(ConversionFolders(s_work->path()).isEmpty());
        // Holds after a failure too, so a refused document must not leave a process that keeps the
        // shared profile in use for the next case.
        EXPECT_TRUE(ProcessesUsing(s_work->path()).isEmpty()) << ProcessesUsing(s_work->path()).join('\n').toStdString();
    }
}

} // namespace
