/*
 * Edits PDF files and byte arrays by handing their bytes to PdfDecoderClient and taking over the
 * output only when the call succeeded. File access stays on this side: ReadFile loads the input
 * and WriteFileAtomically stores the result, so the helper gets bytes and not paths. The
 * byte-array methods replace the caller's document in place.
 */
#include "imaging/pdf/PdfPages.h"

#include "foundation/platform/AtomicFile.h"
#include "imaging/pdf/PdfDecoderClient.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kUnreadable = QStringLiteral("Das PDF-Dokument konnte nicht gelesen werden.");
const QString kNotFound = QStringLiteral("Die PDF-Datei wurde nicht gefunden.");
const QString kUnwritable = QStringLiteral("Das PDF-Dokument konnte nicht gespeichert werden.");
const QString kNoDocument = QStringLiteral("Es wurde kein PDF-Dokument übergeben.");

// The user sees the German sentence; Qt's and the file layer's English
// reason goes to the log.
PdfPages::Result Failure(const QString& sentence, const QString& reason = QString())
{
    PdfPages::Result result;
    result.errorText = sentence;
    result.technical = reason;
    if (!reason.isEmpty())
        qInfo().noquote() << "PDF file:" << reason;
    return result;
}

// Fills failure only when it returns false; the reason from Qt is logged by Failure on the way.
bool ReadFile(const QString& path, QByteArray* bytes, PdfPages::Result* failure)
{
    QFile file(path);
    // isFile is false for a folder as well as for a missing path, so both give the not-found
    // sentence with the path added.
    if (!QFileInfo(path).isFile()) {
        *failure = Failure(kNotFound + QLatin1Char(' ') + path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *failure = Failure(kUnreadable, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    // readAll returns what it has read even after an error, so the error state decides; otherwise
    // a cut-off file would pass as the document.
    if (file.error() != QFileDevice::NoError) {
        *failure = Failure(kUnreadable, file.errorString());
        return false;
    }
    return true;
}

} // namespace

PdfPages::Result PdfPages::Insert(const QString& targetPath, const QString& sourcePath, int index)
{
    QByteArray target;
    QByteArray source;
    Result failure;
    // The target is read first and the source only if that worked, so with both missing the
    // message names the target.
    if (!ReadFile(targetPath, &target, &failure) || !ReadFile(sourcePath, &source, &failure))
        return failure;
    QByteArray merged;
    const Result result = PdfDecoderClient::Insert(target, source, index, &merged);
    if (!result)
        return result;
    QString writeError;
    // The target file is first touched here, after the merge has succeeded.
    if (!WriteFileAtomically(targetPath, merged, &writeError, true))
        return Failure(kUnwritable, writeError);
    return result;
}

PdfPages::Result PdfPages::InsertBytes(QByteArray* target, const QByteArray& source, int index)
{
    if (!target)
        return Failure(kNoDocument);
    QByteArray merged;
    // The output goes to a separate array, so source may be the same array as *target, for example
    // to double a document.
    const Result result = PdfDecoderClient::Insert(*target, source, index, &merged);
    if (result)
        *target = merged;
    return result;
}

PdfPages::Result PdfPages::DeletePages(QByteArray* target, const QList<int>& pages)
{
    if (!target)
        return Failure(kNoDocument);
    QByteArray out;
    const Result result = PdfDecoderClient::DeletePages(*target, pages, &out);
    // After a failure the caller keeps the document it passed in.
    if (result)
        *target = out;
    return result;
}

int PdfPages::PageCount(const QByteArray& pdf, QString* errorText)
{
    return PdfDecoderClient::PageCount(pdf, errorText);
}

int PdfPages::PageCountOfFile(const QString& path, QString* errorText)
{
    QByteArray bytes;
    Result failure;
    // A file that cannot be read gives -1, like a document that cannot be opened; errorText tells
    // the two apart.
    if (!ReadFile(path, &bytes, &failure)) {
        if (errorText)
            *errorText = failure.errorText;
        return -1;
    }
    return PageCount(bytes, errorText);
}

bool PdfPages::HasAcroForm(const QByteArray& pdf)
{
    return PdfDecoderClient::HasAcroForm(pdf);
}

PdfPages::Result PdfPages::Normalise(QByteArray* pdf)
{
    if (!pdf)
        return Failure(kNoDocument);
    QByteArray out;
    const Result result = PdfDecoderClient::Normalise(*pdf, &out);
    // The normalised bytes replace the original only on success.
    if (result)
        *pdf = out;
    return result;
}
