/*
 * Turns text, HTML, RTF and DOCX into PDF bytes and hands them to StorePdf, the one place that
 * writes a target. Text and HTML go through a DocumentLayoutClient, RTF and DOCX through an
 * OfficeConverter job. HTML takes the longest way: parse rounds that supply style sheets, then
 * SettlePictures, then printing on the same client. The first step that fails ends the conversion
 * with its result, before StorePdf is reached. The layout client, the office job and the picture
 * workers share one cancel flag, which is never set back, so a cancelled converter object stays
 * cancelled.
 */
#include "imaging/convert/DocumentConverter.h"

#include "foundation/core/Windows1252.h"
#include "foundation/platform/AtomicFile.h"
#include "imaging/convert/HtmlNestingBudget.h"
#include "imaging/convert/HtmlResourceFolder.h"
#include "imaging/convert/HtmlTextDecoder.h"
#include "imaging/convert/OfficeConverter.h"
#include "imaging/io/DocumentLayoutClient.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/PixelBitmap.h"
#include "imaging/pdf/PdfPages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>
#include <utility>

namespace {

constexpr qint64 MaxSourceBytes = 256LL * 1024 * 1024;
// Applies to each style sheet and picture file by its size on disk; decoded pixels have a budget
// of their own.
constexpr qint64 MaxResourceBytes = 64LL * 1024 * 1024;
// Picture files decoded at once (each a full decode in memory before it is scaled).
constexpr int PictureWorkers = 3;
// Style sheets may import others: so many rounds of asking are answered.
constexpr int StyleSheetRounds = 3;

// The A4 paper size in twips, placed first so that the document's own size wins.
const QByteArray RtfA4 = QByteArrayLiteral("\\paperw11906\\paperh16838");

ImagingResult ReadSource(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return ImagingResult::Failure(ImagingCode::FileNotFound, path);
    // Asked before reading, so an oversized file is never loaded into memory.
    if (file.size() > MaxSourceBytes)
        return ImagingResult::Failure(ImagingCode::TooLarge, path);
    if (!file.open(QIODevice::ReadOnly))
        return ImagingResult::Failure(ImagingCode::ReadFailed, file.errorString());
    *bytes = file.readAll();
    // readAll returns what it got even when reading broke off, so only the error state tells a
    // partial file from a whole one.
    if (file.error() != QFileDevice::NoError)
        return ImagingResult::Failure(ImagingCode::ReadFailed, file.errorString());
    return ImagingResult::Success();
}

ImagingResult PicturesTooLarge()
{
    return ImagingResult::Failure(ImagingCode::TooLarge, QStringLiteral("Die Bilder des Dokuments sind zusammen zu groß."));
}

// The style sheets the document asked for, read from below its folder (a
// refused or unreadable one is sent empty, so it is not asked for again).
void AddStyleSheets(const QString& folder, const QStringList& names, DocumentLayout::ParseRequest* request)
{
    for (const QString& name : names) {
        QString text;
        const QString path = HtmlResourceFolder::Resolve(folder, QUrl(name));
        QFile file(path);
        if (!path.isEmpty() && file.size() <= MaxResourceBytes && file.open(QIODevice::ReadOnly))
            text = DecodeUtf8OrWindows1252(file.readAll());
        // Filed under the name the document used, not the resolved path, since that is the name
        // the layout asked for.
        request->styleSheets.append({ name, text });
    }
}

// Every picture file the document names, decoded once through the decoder
// helper within one budget, scaled down once to the largest place it is
// printed in at 300 dpi; each name told which picture it shows.
ImagingResult SettlePictures(const QString& folder, const QList<DocumentLayout::ParseReply::Picture>& named,
                             const std::atomic_bool& cancel,
                             DocumentLayout::PrintHtmlRequest* request)
{
    // The places each file is printed in.
    QHash<QString, QList<QSizeF>> places;
    // Caches the resolved path by name. An empty path is a valid entry meaning refused or too
    // large, which is why the lookup below also asks contains. Several names may lead to one file,
    // whose places are then gathered together.
    QHash<QString, QString> fileOf;
    for (const auto& picture : named) {
        QString path = fileOf.value(picture.name);
        if (path.isEmpty() && !fileOf.contains(picture.name)) {
            path = HtmlResourceFolder::Resolve(folder, QUrl(picture.name));
            if (!path.isEmpty() && QFileInfo(path).size() > MaxResourceBytes)
                path.clear();
            fileOf.insert(picture.name, path);
        }
        if (!path.isEmpty())
            places[path].append(QSizeF(picture.width, picture.height));
    }

    // A few files at a time, each on a helper of its own; the places decide
    // the scaling, so only the scaled pictures are kept.
    struct Settled {
        ImagingResult result;
        bool picture = false;
        QSizeF natural;
        DocumentLayout::PictureData data;
    };
    const QList<QString> files = places.keys();
    // Sized before any thread starts: each worker takes an index from next and writes only that
    // slot, so the slots need no lock. files is const, so indexing it from several threads does
    // not detach the list.
    std::vector<Settled> settled(std::size_t(files.size()));
    std::atomic<qsizetype> next { 0 };
    std::atomic<qint64> decodedBytes { 0 };
    std::atomic_bool failed { false };
    QElapsedTimer clock;
    clock.start();
    // Both limits cover all pictures of the document together, and the clock runs from before the
    // first one is loaded.
    const auto overBudget = [&] {
        return decodedBytes.load() > DocumentConverter::PictureBudgetBytes
            || clock.elapsed() > DocumentConverter::PictureBudgetMs;
    };
    const auto work = [&] {
        for (qsizetype i = next++; i < files.size(); i = next++) {
            Settled& out = settled[std::size_t(i)];
            // Leaving the slot unfilled is harmless: after the join, either the cancellation or
            // the failing slot's result is returned before any picture is used.
            if (cancel.load() || failed.load())
                return;
            // Pictures that take the document's time are too large for it.
            if (overBudget()) {
                out.result = PicturesTooLarge();
                failed = true;
                return;
            }
            PixelBitmap bitmap;
            ImageParams params;
            ImageLoader::Options options;
            options.mode = ImageLoader::Mode::Display;
            options.cancel = &cancel;
            const ImagingResult loaded = ImageLoader::Load(files[i], &bitmap, &params, options);
            // Only the two codes for content that is no usable picture are forgiven and leave a
            // blank place. Any other failure stops the remaining files and fails the document.
            if (!loaded && loaded.code != ImagingCode::NotSupported && loaded.code != ImagingCode::FormatIncorrect) {
                out.result = loaded.code == ImagingCode::TooLarge ? PicturesTooLarge() : loaded;
                failed = true;
                return;
            }
            if (!loaded)
                continue; // not a picture: a blank place
            QImage image = bitmap.ToQImage();
            // Lets go of the loader's bitmap before a scaled copy is made.
            bitmap = PixelBitmap();
            // Full-size bytes are added and never taken off again, so this is a total and not a
            // peak. At four bytes per pixel a 4000 x 3000 picture counts 48,000,000, so the
            // twelfth such picture passes the 512 MiB.
            decodedBytes += image.sizeInBytes();
            if (image.isNull() || overBudget()) {
                out.result = PicturesTooLarge();
                failed = true;
                return;
            }
            out.natural = QSizeF(image.width(), image.height());
            // Width and height grow separately: places of 100 x 50 and 40 x 80 give 100 x 80,
            // which covers both.
            QSizeF largest;
            for (const QSizeF& given : places.value(files[i]))
                largest = largest.expandedTo(DocumentLayout::PlaceOf(given, out.natural));
            const double toPixels = DocumentLayout::PictureDpi / DocumentLayout::CssDpi;
            const QSize wanted(int(std::ceil(largest.width() * toPixels)), int(std::ceil(largest.height() * toPixels)));
            // Shrinks only when both sides exceed what is wanted, so a picture is never enlarged.
            if (image.width() > wanted.width() && image.height() > wanted.height())
                image = image.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            DocumentLayout::PictureData& data = out.data;
            // Must be settled before the conversion, which picks the format by it. Both formats
            // use four bytes per pixel, as the buffer size and the row copy below assume.
            data.opaque = !image.hasAlphaChannel();
            image.convertTo(data.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
            data.width = image.width();
            data.height = image.height();
            data.pixels.resize(qsizetype(image.width()) * image.height() * 4);
            // Copying row by row packs the pixels without gaps, whatever line length the image
            // uses.
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(data.pixels.data() + qsizetype(y) * image.width() * 4, image.constScanLine(y),
                            std::size_t(image.width()) * 4);
            // Set last, so only a completely filled slot counts as a picture.
            out.picture = true;
        }
    };
    std::vector<std::thread> workers;
    const int count = std::min<int>(int(files.size()), PictureWorkers);
    // Starts at 1 because the calling thread does a share itself. With no files no thread is
    // started and work returns at once.
    for (int w = 1; w < count; ++w)
        workers.emplace_back(work);
    work();
    // The workers use this function's locals by reference, so all of them must have ended before
    // anything is read or returned.
    for (std::thread& worker : workers)
        worker.join();
    if (cancel.load())
        return ImagingResult::Failure(ImagingCode::Cancelled);
    QHash<QString, int> indexOf;
    QHash<QString, QSizeF> naturalOf;
    for (std::size_t i = 0; i < settled.size(); ++i) {
        if (!settled[i].result)
            return settled[i].result;
        if (!settled[i].picture)
            continue;
        // Blank files are skipped, so a picture's index can differ from its file's: if the second
        // of three files is blank, the third gets index 1. The index is taken before the append
        // that makes it true.
        indexOf.insert(files[qsizetype(i)], int(request->pictures.size()));
        naturalOf.insert(files[qsizetype(i)], settled[i].natural);
        request->pictures.append(std::move(settled[i].data));
    }
    QSet<QString> told;
    for (const auto& picture : named) {
        if (told.contains(picture.name))
            continue;
        told.insert(picture.name);
        DocumentLayout::PrintHtmlRequest::Use use;
        use.name = picture.name;
        const QString path = fileOf.value(picture.name);
        // One entry is made per name, and names of the same file share one picture. A refused,
        // oversized or undecodable file gives -1 and a size of 0 x 0.
        use.picture = indexOf.value(path, -1);
        const QSizeF natural = naturalOf.value(path, QSizeF(0, 0));
        use.width = natural.width();
        use.height = natural.height();
        request->uses.append(use);
    }
    return ImagingResult::Success();
}

} // namespace

QString DocumentConversionSettings::InstalledOfficeProgram()
{
    // The first match wins, so the system-wide command goes before the program folder.
    for (const char* candidate : { "/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice" }) {
        const QFileInfo info(QString::fromLatin1(candidate));
        if (info.isFile() && info.isExecutable())
            return info.filePath();
    }
    return QString();
}

DocumentConverter::DocumentConverter(DocumentConversionSettings settings) : m_settings(std::move(settings)) { }

ImagingResult DocumentConverter::StorePdf(const QByteArray& pdf, const QString& targetPath)
{
    if (targetPath.isEmpty())
        return ImagingResult::Failure(ImagingCode::WriteFailed, QStringLiteral("Kein Zielname."));
    // A cut-off file may still open after repair: the end marker must be there too.
    const bool ended = pdf.right(1024).contains("%%EOF");
    QString reason;
    // Without the end marker the page count is not even tried: pages is -1, reason stays empty,
    // and trimmed removes the space left in the message.
    const int pages = ended ? PdfPages::PageCount(pdf, &reason) : -1;
    if (pages < 1)
        return ImagingResult::Failure(ImagingCode::FormatIncorrect,
            QStringLiteral("Das erzeugte PDF ist unvollständig. %1").arg(reason).trimmed());
    QString error;
    if (!WriteFileAtomically(targetPath, pdf, &error, true))
        return ImagingResult::Failure(ImagingCode::WriteFailed, error);
    return ImagingResult::Success();
}

ImagingResult DocumentConverter::ConvertTextToPDF(const QString& text, const QString& targetPath)
{
    if (CancelRequested())
        return ImagingResult::Failure(ImagingCode::Cancelled);
    // The size in the message is rounded up, so that it exceeds the limit shown: 2,097,153
    // characters, one too many, read as 3 against 2.
    if (text.size() > MaxTextChars)
        return ImagingResult::Failure(ImagingCode::NotConverted,
            QStringLiteral("Es ist mit %1 MB Text größer als die erlaubten %2 MB.")
                .arg((text.size() + (1 << 20) - 1) >> 20)
                .arg(MaxTextChars >> 20));
    DocumentLayout::PrintTextRequest request;
    request.text = text;
    // Pairs must go first; replacing single carriage returns before them would turn each Windows
    // line end into two breaks.
    request.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    request.text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Trailing line breaks would only add empty lines, at worst a blank page.
    while (request.text.endsWith(QLatin1Char('\n')))
        request.text.chop(1);

    DocumentLayoutClient layout(&m_cancel);
    QByteArray pdf;
    if (ImagingResult printed = layout.PrintText(request, &pdf); !printed)
        return printed;
    return StorePdf(pdf, targetPath);
}

ImagingResult DocumentConverter::ConvertHTMLToPDF(const QString& htmlPath, const QString& targetPath)
{
    if (CancelRequested())
        return ImagingResult::Failure(ImagingCode::Cancelled);
    QByteArray bytes;
    if (ImagingResult read = ReadSource(htmlPath, &bytes); !read)
        return read;
    DocumentLayout::ParseRequest parse;
    parse.html = DecodeHtmlText(bytes);
    // Frees the raw file, as only the decoded text is needed from here on.
    bytes = QByteArray();
    // Refused before any layout starts.
    if (ImagingResult budget = HtmlNestingBudget::Check(parse.html); !budget)
        return budget;

    const QString folder = QFileInfo(htmlPath).absolutePath();
    DocumentLayoutClient layout(&m_cancel);
    DocumentLayout::ParseReply parsed;
    // At most three parses take place. Sheets are added after the first and second, and parse
    // keeps those of earlier rounds, so each round sends the whole document again with more of
    // them. What is still missing after the third is left out.
    for (int round = 0;; ++round) {
        if (ImagingResult done = layout.ParseHtml(parse, &parsed); !done)
            return done;
        if (parsed.missingStyleSheets.isEmpty() || round + 1 >= StyleSheetRounds)
            break;
        AddStyleSheets(folder, parsed.missingStyleSheets, &parse);
    }
    // Releases the HTML and style sheets before the pictures are decoded.
    parse = {};

    DocumentLayout::PrintHtmlRequest print;
    if (ImagingResult pictures = SettlePictures(folder, parsed.pictures, m_cancel, &print); !pictures)
        return pictures;
    QByteArray pdf;
    // The print request as filled here holds pictures and their uses but no HTML, so it must go to
    // the same client that parsed the document.
    if (ImagingResult printed = layout.PrintHtml(print, &pdf); !printed)
        return printed;
    return StorePdf(pdf, targetPath);
}

ImagingResult DocumentConverter::ConvertRTFToPDF(const QString& rtfText, const QString& targetPath)
{
    QString text = rtfText;
    // A byte order mark has no place in Windows-1252 and would stand before the RTF header, which
    // may be preceded by white space only.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QByteArray bytes = EncodeWindows1252(text);
    // The paper size goes in right behind these six characters, hence start + 6: "{\rtf1\ansi"
    // becomes "{\rtf1\paperw11906\paperh16838\ansi".
    const int start = bytes.indexOf("{\\rtf1");
    if (start < 0 || !bytes.left(start).trimmed().isEmpty())
        return ImagingResult::Failure(ImagingCode::FormatIncorrect, QStringLiteral("Kein RTF-Dokument."));
    // Without a paper size LibreOffice lays RTF out on Letter.
    bytes.insert(start + 6, RtfA4);

    OfficeConverter::Job job;
    job.source = bytes;
    job.sourceSuffix = QStringLiteral("rtf");
    job.importFilter = QStringLiteral("Rich Text Format");
    job.exportFilter = QStringLiteral("pdf:writer_pdf_Export");
    QByteArray pdf;
    // Cancellation is not checked in this method; the flag is handed to OfficeConverter instead,
    // as for DOCX.
    if (ImagingResult run = OfficeConverter(m_settings, m_cancel).Convert(job, &pdf); !run)
        return run;
    return StorePdf(pdf, targetPath);
}

ImagingResult DocumentConverter::ConvertDocxToPDF(const QString& docxPath, const QString& targetPath)
{
    OfficeConverter::Job job;
    if (ImagingResult read = ReadSource(docxPath, &job.source); !read)
        return read;
    job.sourceSuffix = QStringLiteral("docx");
    job.importFilter = QStringLiteral("MS Word 2007 XML");
    // The value 2 asks LibreOffice for PDF/A-2b. The RTF job passes no such option and gets the
    // filter's default PDF version.
    job.exportFilter = QStringLiteral("pdf:writer_pdf_Export:{\"SelectPdfVersion\":{\"type\":\"long\",\"value\":\"2\"}}");
    QByteArray pdf;
    if (ImagingResult run = OfficeConverter(m_settings, m_cancel).Convert(job, &pdf); !run)
        return run;
    return StorePdf(pdf, targetPath);
}
