#include "imaging/pdf/PdfPages.h"

#include "foundation/platform/AtomicFile.h"

// qpdf's own pointer type is not used here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>

namespace {

const QString kUnreadable = QStringLiteral("Das PDF-Dokument konnte nicht gelesen werden.");
const QString kLocked = QStringLiteral("Das PDF-Dokument ist durch ein Kennwort geschützt und kann nicht geöffnet werden.");
const QString kNotFound = QStringLiteral("Die PDF-Datei wurde nicht gefunden.");
const QString kUnwritable = QStringLiteral("Das PDF-Dokument konnte nicht gespeichert werden.");
const QString kNoDocument = QStringLiteral("Es wurde kein PDF-Dokument übergeben.");

PdfPages::Result Failure(const QString& sentence, const QString& reason = QString())
{
    PdfPages::Result result;
    result.errorText = reason.isEmpty() ? sentence : sentence + QLatin1Char(' ') + reason;
    return result;
}

PdfPages::Result Success()
{
    PdfPages::Result result;
    result.ok = true;
    return result;
}

// Thrown inside this file only, carrying the sentence for the user.
struct PdfError {
    QString text;
};

// Opens a document held in memory. The bytes must outlive the QPDF object.
// Only an empty user password is tried: a document that needs a password to
// be read is refused with its own sentence.
std::unique_ptr<QPDF> Open(const QByteArray& bytes, const char* description)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    try {
        pdf->processMemoryFile(description, bytes.constData(), std::size_t(bytes.size()), "");
    } catch (const QPDFExc& error) {
        if (error.getErrorCode() == qpdf_e_password)
            throw PdfError { kLocked };
        throw PdfError { kUnreadable + QLatin1Char(' ') + QString::fromStdString(error.getMessageDetail()) };
    } catch (const std::exception& error) {
        throw PdfError { kUnreadable + QLatin1Char(' ') + QString::fromLocal8Bit(error.what()) };
    }
    return pdf;
}

QByteArray Write(QPDF& pdf, bool decrypt)
{
    try {
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        if (decrypt)
            writer.setPreserveEncryption(false);
        writer.write();
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const std::exception& error) {
        throw PdfError { kUnwritable + QLatin1Char(' ') + QString::fromLocal8Bit(error.what()) };
    }
}

QByteArray InsertInto(const QByteArray& target, const QByteArray& source, int index)
{
    auto targetPdf = Open(target, "target");
    auto sourcePdf = Open(source, "source");
    try {
        QPDFPageDocumentHelper targetPages(*targetPdf);
        const std::vector<QPDFPageObjectHelper> existing = targetPages.getAllPages();
        const std::vector<QPDFPageObjectHelper> added = QPDFPageDocumentHelper(*sourcePdf).getAllPages();
        const int count = int(existing.size());
        if (index >= count || count == 0) {
            for (const QPDFPageObjectHelper& page : added)
                targetPages.addPage(page, false);
        } else {
            // Each page goes before the same reference page, so the source's order is kept.
            const QPDFPageObjectHelper reference = existing.at(std::size_t(std::max(index, 0)));
            for (const QPDFPageObjectHelper& page : added)
                targetPages.addPageAt(page, true, reference);
        }
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& error) {
        throw PdfError { kUnwritable + QLatin1Char(' ') + QString::fromLocal8Bit(error.what()) };
    }
    return Write(*targetPdf, false);
}

bool ReadFile(const QString& path, QByteArray* bytes, QString* error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile()) {
        *error = kNotFound + QLatin1Char(' ') + path;
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = kUnreadable + QLatin1Char(' ') + file.errorString();
        return false;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = kUnreadable + QLatin1Char(' ') + file.errorString();
        return false;
    }
    return true;
}

} // namespace

PdfPages::Result PdfPages::Insert(const QString& targetPath, const QString& sourcePath, int index)
{
    QByteArray target;
    QByteArray source;
    QString error;
    if (!ReadFile(targetPath, &target, &error) || !ReadFile(sourcePath, &source, &error))
        return Failure(error);
    try {
        const QByteArray merged = InsertInto(target, source, index);
        QString writeError;
        if (!WriteFileAtomically(targetPath, merged, &writeError, true))
            return Failure(kUnwritable, writeError);
    } catch (const PdfError& failure) {
        return Failure(failure.text);
    }
    return Success();
}

PdfPages::Result PdfPages::InsertBytes(QByteArray* target, const QByteArray& source, int index)
{
    if (!target)
        return Failure(kNoDocument);
    try {
        *target = InsertInto(*target, source, index);
    } catch (const PdfError& failure) {
        return Failure(failure.text);
    }
    return Success();
}

PdfPages::Result PdfPages::DeletePages(QByteArray* target, const QList<int>& pages)
{
    if (!target)
        return Failure(kNoDocument);
    try {
        auto pdf = Open(*target, "document");
        QByteArray result;
        try {
            QPDFPageDocumentHelper helper(*pdf);
            const std::vector<QPDFPageObjectHelper> all = helper.getAllPages();
            const std::set<int> remove(pages.begin(), pages.end());
            for (int index : remove)
                if (index >= 0 && index < int(all.size()))
                    helper.removePage(all.at(std::size_t(index)));
        } catch (const std::exception& error) {
            throw PdfError { kUnwritable + QLatin1Char(' ') + QString::fromLocal8Bit(error.what()) };
        }
        result = Write(*pdf, false);
        pdf.reset(); // it reads from *target until here
        *target = result;
    } catch (const PdfError& failure) {
        return Failure(failure.text);
    }
    return Success();
}

int PdfPages::PageCount(const QByteArray& pdf, QString* errorText)
{
    try {
        auto document = Open(pdf, "document");
        return int(QPDFPageDocumentHelper(*document).getAllPages().size());
    } catch (const PdfError& failure) {
        if (errorText)
            *errorText = failure.text;
    } catch (const std::exception& error) {
        if (errorText)
            *errorText = kUnreadable + QLatin1Char(' ') + QString::fromLocal8Bit(error.what());
    }
    return -1;
}

int PdfPages::PageCountOfFile(const QString& path, QString* errorText)
{
    QByteArray bytes;
    QString error;
    if (!ReadFile(path, &bytes, &error)) {
        if (errorText)
            *errorText = error;
        return -1;
    }
    return PageCount(bytes, errorText);
}

bool PdfPages::HasAcroForm(const QByteArray& pdf)
{
    try {
        auto document = Open(pdf, "document");
        QPDFAcroFormDocumentHelper forms(*document);
        return forms.hasAcroForm() && !forms.getFormFields().empty();
    } catch (...) {
        return false;
    }
}

PdfPages::Result PdfPages::Normalise(QByteArray* pdf)
{
    if (!pdf)
        return Failure(kNoDocument);
    try {
        auto document = Open(*pdf, "document");
        const QByteArray normalised = Write(*document, true);
        document.reset(); // it reads from *pdf until here
        *pdf = normalised;
    } catch (const PdfError& failure) {
        return Failure(failure.text);
    }
    return Success();
}
