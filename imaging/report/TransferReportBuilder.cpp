/*
 * Turns a template resource, placeholder texts and picture files into PDF bytes and splices stored
 * documents into them. The functions keep no state between calls: a caller loads the layout and
 * the pictures, renders them, and passes the finished bytes on for the insertions. Files are only
 * read here, and the PDF stays in memory. Pictures are first tried at reduced size through the
 * decoder helper, then loaded in full.
 */
#include "imaging/report/TransferReportBuilder.h"

#include "imaging/io/DecoderClient.h"
#include "imaging/io/ImageDecodeMessages.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/SharedPixels.h"
#include "imaging/pdf/PdfPages.h"
#include "imaging/report/ReportRenderer.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The report's pictures are decoded in the decoder helper: OpenJPEG reads
// the user's codestream there. Null when the file is not of the kind the
// reduced decode serves, or the helper failed (the full load decides then).
QImage ReducedDicomPicture(const QString& path, const QSize& box)
{
    // An empty box or a file that is not DICOM gives a null image before the helper is contacted.
    if (box.width() <= 0 || box.height() <= 0 || !ImageLoader::IsDicomFile(path))
        return QImage();
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        // A QDataStream reader must set the same version to parse these bytes, so change it only
        // together with the reading side.
        out.setVersion(QDataStream::Qt_6_4);
        out << QFileInfo(path).absoluteFilePath() << box;
    }
    // Must stay in scope until the call returns, because its descriptor goes along with the
    // request.
    const DecoderClient::InputFile file(path);
    if (!file.IsOpen())
        return QImage();
    DecoderClient::Reply reply;
    if (!DecoderClient::Call(DecoderRequestKind::DecodeReducedPicture, body, file.Fd(), path, nullptr, &reply))
        return QImage();
    ImageDecodeReply decoded;
    PixelBitmap bitmap;
    // The reply is parsed before its size fields are used to read the pixels. Only one channel of
    // 8 bits passes; other layouts take the full load.
    if (!decoded.FromBytes(reply.body) || !decoded.result || decoded.channels != 1 || decoded.bitCount != 8
        || !SharedPixels::ReadBitmap(reply.fd, decoded.width, decoded.height, 1, 8, &bitmap))
        return QImage();
    return bitmap.ToQImage();
}

} // namespace

bool TransferReportBuilder::LoadTemplate(const QString& resourceName, ReportTemplate* layout, QString* errorText)
{
    const QDir folder(QStringLiteral(":/RC_DATA"));
    QString found;
    // Qt resource paths are case-sensitive, so the folder is listed and compared entry by entry;
    // the first match wins.
    for (const QString& entry : folder.entryList(QDir::Files)) {
        if (entry.compare(resourceName, Qt::CaseInsensitive) == 0) {
            found = folder.filePath(entry);
            break;
        }
    }
    if (found.isEmpty()) {
        if (errorText)
            *errorText = QStringLiteral("Die Berichtsvorlage %1 wurde nicht gefunden.").arg(resourceName);
        return false;
    }
    QFile file(found);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = QStringLiteral("Die Berichtsvorlage %1 konnte nicht gelesen werden.").arg(resourceName);
        return false;
    }
    return layout->Load(file.readAll(), errorText);
}

QImage TransferReportBuilder::LoadPicture(const QString& path, const QSize& box)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QImage();
    QImage reduced = ReducedDicomPicture(path, box);
    // A null reduced picture is no error yet: the full load decides whether the file is readable.
    return reduced.isNull() ? LoadPicture(path) : reduced;
}

QImage TransferReportBuilder::LoadPicture(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QImage();
    PixelBitmap bitmap;
    ImageParams params;
    ImageLoader::Options options;
    options.mode = ImageLoader::Mode::Display;
    if (!ImageLoader::Load(path, &bitmap, &params, options))
        return QImage();
    return bitmap.ToQImage();
}

bool TransferReportBuilder::Render(const ReportTemplate& layout, const QHash<QString, QString>& values,
                                   const QHash<QString, QImage>& pictures, QByteArray* pdf, QString* errorText)
{
    pdf->clear();
    QBuffer buffer(pdf);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    const ReportRenderer renderer(layout, values, pictures);
    const bool ok = renderer.WritePdf(&buffer, errorText);
    buffer.close();
    // A successful write that produced no bytes counts as a failure too. Clearing drops partial
    // output, so pdf holds data only when true is returned.
    if (!ok || pdf->isEmpty()) {
        pdf->clear();
        return false;
    }
    return true;
}

QByteArray TransferReportBuilder::AppendDocuments(const QByteArray& report, const QStringList& documents,
                                                  QStringList* skipped)
{
    QByteArray combined = report;
    for (const QString& path : documents) {
        QFile file(path);
        if (!file.exists())
            continue; // nothing stored: nothing to show
        if (!file.open(QIODevice::ReadOnly)) {
            if (skipped)
                skipped->append(path);
            continue;
        }
        const QByteArray source = file.readAll();
        // Built aside: a document that fails leaves the report as it was.
        QByteArray next = combined;
        // Each document goes in at index 1, which pushes earlier ones back: a report of cover and
        // X with documents A, B becomes cover, B, A, X.
        if (!PdfPages::InsertBytes(&next, source, 1)) {
            if (skipped)
                skipped->append(path);
            continue;
        }
        combined = next;
    }
    return combined;
}
