#include "imaging/convert/DocumentConverter.h"

#include "foundation/core/Windows1252.h"
#include "foundation/platform/AtomicFile.h"
#include "imaging/convert/HtmlTextDecoder.h"
#include "imaging/convert/OfficeConverter.h"
#include "imaging/convert/RestrictedHtmlDocument.h"
#include "imaging/convert/TPrintRichViewToPDF.h"
#include "imaging/pdf/PdfPages.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QTextDocument>
#include <QTextOption>

#include <utility>

namespace {

constexpr qint64 MaxSourceBytes = 256LL * 1024 * 1024;

// A4 with 10 mm margins; the text column is 184 mm wide, 2 mm in from the left
// margin, and starts 5 mm below the top margin.
const QMarginsF TextMarginsMm(12.0, 15.0, 14.0, 10.0);
const QMarginsF HtmlMarginsMm(20.0, 20.0, 20.0, 20.0);

QFont DocumentFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(10.0);
    return font;
}

// The A4 paper size in twips, placed first so that the document's own size wins.
const QByteArray RtfA4 = QByteArrayLiteral("\\paperw11906\\paperh16838");

ImagingResult ReadSource(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return ImagingResult::Failure(ImagingCode::FileNotFound, path);
    if (file.size() > MaxSourceBytes)
        return ImagingResult::Failure(ImagingCode::TooLarge, path);
    if (!file.open(QIODevice::ReadOnly))
        return ImagingResult::Failure(ImagingCode::ReadFailed, file.errorString());
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ImagingResult::Failure(ImagingCode::ReadFailed, file.errorString());
    return ImagingResult::Success();
}

ImagingResult PrintDocument(QTextDocument& document, const QMarginsF& marginsMm, bool pdfA, const QString& target)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    if (!TPrintRichViewToPDF().PrintToPDF(&buffer, document, marginsMm, pdfA))
        return ImagingResult::Failure(ImagingCode::WriteFailed, QStringLiteral("Das PDF konnte nicht erzeugt werden."));
    buffer.close();
    return DocumentConverter::StorePdf(pdf, target);
}

} // namespace

QString DocumentConversionSettings::InstalledOfficeProgram()
{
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
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Trailing line breaks would only add empty lines, at worst a blank page.
    while (body.endsWith(QLatin1Char('\n')))
        body.chop(1);

    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(DocumentFont());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setPlainText(body);
    return PrintDocument(document, TextMarginsMm, false, targetPath);
}

ImagingResult DocumentConverter::ConvertHTMLToPDF(const QString& htmlPath, const QString& targetPath)
{
    if (CancelRequested())
        return ImagingResult::Failure(ImagingCode::Cancelled);
    QByteArray bytes;
    if (ImagingResult read = ReadSource(htmlPath, &bytes); !read)
        return read;

    RestrictedHtmlDocument document(QFileInfo(htmlPath).absolutePath());
    document.setDocumentMargin(0);
    document.setDefaultFont(DocumentFont());
    if (ImagingResult pictures = document.SetRestrictedHtml(DecodeHtmlText(bytes)); !pictures)
        return pictures;
    return PrintDocument(document, HtmlMarginsMm, true, targetPath);
}

ImagingResult DocumentConverter::ConvertRTFToPDF(const QString& rtfText, const QString& targetPath)
{
    QString text = rtfText;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QByteArray bytes = EncodeWindows1252(text);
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
    job.exportFilter = QStringLiteral("pdf:writer_pdf_Export:{\"SelectPdfVersion\":{\"type\":\"long\",\"value\":\"2\"}}");
    QByteArray pdf;
    if (ImagingResult run = OfficeConverter(m_settings, m_cancel).Convert(job, &pdf); !run)
        return run;
    return StorePdf(pdf, targetPath);
}
