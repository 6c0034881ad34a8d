/*
 * Does the page editing itself with qpdf, on documents held in memory. The public methods open the
 * bytes with Open, change or inspect the pages, and those that return a document serialise it with
 * Write. Inside, errors travel as PdfError with a sentence chosen at the place of failure; the
 * public methods catch them and return a Result, -1 or false, so no qpdf exception type reaches
 * the caller.
 */
#include "imaging/pdf/PdfPagesEngine.h"

// qpdf's own pointer type is not used here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>

namespace {

// The client compares these sentences letter by letter with its own list, so a change here must be
// made in PdfDecoderClient.cpp too.
const QString kUnreadable = QStringLiteral("Das PDF-Dokument konnte nicht gelesen werden.");
const QString kLocked = QStringLiteral("Das PDF-Dokument ist durch ein Kennwort geschützt und kann nicht geöffnet werden.");
const QString kUnwritable = QStringLiteral("Das PDF-Dokument konnte nicht gespeichert werden.");
const QString kNoDocument = QStringLiteral("Es wurde kein PDF-Dokument übergeben.");

// The user sees the German sentence; qpdf's English reason goes to the log.
PdfPages::Result Failure(const QString& sentence, const QString& reason = QString())
{
    PdfPages::Result result;
    result.errorText = sentence;
    // Nothing is logged here; the reason travels in technical and the receiver of the result logs
    // it.
    result.technical = reason;
    return result;
}

PdfPages::Result Success()
{
    PdfPages::Result result;
    result.ok = true;
    return result;
}

// Thrown inside this file only, carrying the sentence for the user and
// the library's reason.
struct PdfError {
    // Not derived from std::exception, so the handlers for that type let it pass with its sentence
    // intact, and each caller needs a handler of its own.
    QString text;
    QString technical;
};

// Opens a document held in memory. The bytes must outlive the QPDF object.
// Only an empty user password is tried: a document that needs a password to
// be read is refused with its own sentence.
std::unique_ptr<QPDF> Open(const QByteArray& bytes, const char* description)
{
    auto pdf = std::make_unique<QPDF>();
    // Keeps qpdf from printing its warnings about damaged files to the error stream.
    pdf->setSuppressWarnings(true);
    try {
        pdf->processMemoryFile(description, bytes.constData(), std::size_t(bytes.size()), "");
    } catch (const QPDFExc& error) {
        // QPDFExc is itself a std::exception, so it must be caught first for the password case to
        // be told apart.
        if (error.getErrorCode() == qpdf_e_password)
            throw PdfError { kLocked, QString() };
        throw PdfError { kUnreadable, QString::fromStdString(error.getMessageDetail()) };
    } catch (const std::exception& error) {
        throw PdfError { kUnreadable, QString::fromLocal8Bit(error.what()) };
    }
    return pdf;
}

QByteArray Write(QPDF& pdf, bool decrypt)
{
    try {
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // QPDFWriter keeps the input's encryption by default. Insert and DeletePages leave it so,
        // while Normalise passes true to get a decrypted document.
        if (decrypt)
            writer.setPreserveEncryption(false);
        writer.write();
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        // Copies the bytes, because the buffer is released when this function returns.
        return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const std::exception& error) {
        throw PdfError { kUnwritable, QString::fromLocal8Bit(error.what()) };
    }
}

QByteArray InsertInto(const QByteArray& target, const QByteArray& source, int index)
{
    // Both documents stay open until Write is done, since the added pages may still take their
    // stream data from the source.
    auto targetPdf = Open(target, "target");
    auto sourcePdf = Open(source, "source");
    try {
        QPDFPageDocumentHelper targetPages(*targetPdf);
        const std::vector<QPDFPageObjectHelper> existing = targetPages.getAllPages();
        const std::vector<QPDFPageObjectHelper> added = QPDFPageDocumentHelper(*sourcePdf).getAllPages();
        const int count = int(existing.size());
        // With 3 target pages, index 3 or 7 appends. The test for count == 0 catches a negative
        // index on a target without pages, where existing.at(0) would throw.
        if (index >= count || count == 0) {
            for (const QPDFPageObjectHelper& page : added)
                targetPages.addPage(page, false);
        } else {
            // Each page goes before the same reference page, so the source's order is kept.
            const QPDFPageObjectHelper reference = existing.at(std::size_t(std::max(index, 0)));
            // A negative index was raised to 0 above and puts the pages first. Index 1 with source
            // pages A and B turns 1, 2, 3 into 1, A, B, 2, 3.
            for (const QPDFPageObjectHelper& page : added)
                targetPages.addPageAt(page, true, reference);
        }
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& error) {
        throw PdfError { kUnwritable, QString::fromLocal8Bit(error.what()) };
    }
    return Write(*targetPdf, false);
}

} // namespace

PdfPagesEngine::Result PdfPagesEngine::Insert(const QByteArray& target, const QByteArray& source, int index,
                                              QByteArray* merged)
{
    if (!merged)
        return Failure(kNoDocument);
    // merged is assigned only after InsertInto has returned, so a failure leaves it unchanged.
    try {
        *merged = InsertInto(target, source, index);
    } catch (const PdfError& failure) {
        return Failure(failure.text, failure.technical);
    } catch (const std::exception& error) {
        // Takes what was not turned into a PdfError on the way, such as a failed allocation.
        return Failure(kUnreadable, QString::fromLocal8Bit(error.what()));
    }
    return Success();
}

PdfPagesEngine::Result PdfPagesEngine::DeletePages(const QByteArray& target, const QList<int>& pages, QByteArray* out)
{
    if (!out)
        return Failure(kNoDocument);
    try {
        auto pdf = Open(target, "document");
        // The inner block gives errors from the page edits the could-not-save sentence; those from
        // Open have left as PdfError before it and keep their own.
        try {
            QPDFPageDocumentHelper helper(*pdf);
            // Taken once before anything is removed, so the indexes refer to the original
            // numbering: removing 0 and 1 takes the first two pages, not the first and third.
            const std::vector<QPDFPageObjectHelper> all = helper.getAllPages();
            // The set drops duplicates, so a page is not removed twice. With 3 pages, the list 2,
            // 2, 9 removes the last page once and ignores 9.
            const std::set<int> remove(pages.begin(), pages.end());
            for (int index : remove)
                if (index >= 0 && index < int(all.size()))
                    helper.removePage(all.at(std::size_t(index)));
        } catch (const std::exception& error) {
            throw PdfError { kUnwritable, QString::fromLocal8Bit(error.what()) };
        }
        *out = Write(*pdf, false);
    } catch (const PdfError& failure) {
        return Failure(failure.text, failure.technical);
    } catch (const std::exception& error) {
        return Failure(kUnreadable, QString::fromLocal8Bit(error.what()));
    }
    return Success();
}

int PdfPagesEngine::PageCount(const QByteArray& pdf, QString* errorText)
{
    try {
        auto document = Open(pdf, "document");
        return int(QPDFPageDocumentHelper(*document).getAllPages().size());
    } catch (const PdfError& failure) {
        // The library's reason is dropped here, as this method returns just a number and a
        // sentence.
        if (errorText)
            *errorText = failure.text;
    } catch (const std::exception&) {
        if (errorText)
            *errorText = kUnreadable;
    }
    return -1;
}

bool PdfPagesEngine::HasAcroForm(const QByteArray& pdf)
{
    try {
        auto document = Open(pdf, "document");
        QPDFAcroFormDocumentHelper forms(*document);
        // A form dictionary without fields does not count as a form.
        return forms.hasAcroForm() && !forms.getFormFields().empty();
    } catch (...) {
        // A document that cannot be opened, including a locked one, is reported as having no form.
        return false;
    }
}

PdfPagesEngine::Result PdfPagesEngine::Normalise(const QByteArray& pdf, QByteArray* out)
{
    if (!out)
        return Failure(kNoDocument);
    try {
        // No page is changed; the new form comes from qpdf reading the document and writing it out
        // again without encryption.
        auto document = Open(pdf, "document");
        *out = Write(*document, true);
    } catch (const PdfError& failure) {
        return Failure(failure.text, failure.technical);
    } catch (const std::exception& error) {
        return Failure(kUnreadable, QString::fromLocal8Bit(error.what()));
    }
    return Success();
}
