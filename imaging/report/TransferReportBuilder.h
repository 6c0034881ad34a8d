#pragma once

#include "imaging/report/ReportTemplate.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

// Builds a transfer report PDF in memory: the rendered template, then the
// stored test documents inserted right behind the cover page. The file is
// written once, complete, with mode 0600 (it shows patient data).
class TransferReportBuilder {
public:
    // The template resource of that name (":/RC_DATA/<name>", name compared
    // ignoring case). False with a reason when missing or broken.
    static bool LoadTemplate(const QString& resourceName, ReportTemplate* layout, QString* errorText = nullptr);

    // A picture for the report: the image as the pages display it (DICOM
    // windowed, 8-bit). Null when the file is missing or cannot be decoded.
    static QImage LoadPicture(const QString& path);
    // The same for a box of `box` pixels: a large lossless JPEG 2000 DICOM
    // image is decoded only at the resolution level that still covers the
    // box (fitted, aspect kept), so it may come smaller than the file.
    static QImage LoadPicture(const QString& path, const QSize& box);

    // Renders the template. False when nothing could be rendered.
    static bool Render(const ReportTemplate& layout, const QHash<QString, QString>& values,
                       const QHash<QString, QImage>& pictures, QByteArray* pdf, QString* errorText = nullptr);

    // Inserts each document's pages at index 1, one after another. A document
    // that is missing, locked by a user password or damaged is skipped and
    // named in `skipped`; the rendered report always stays.
    static QByteArray AppendDocuments(const QByteArray& report, const QStringList& documents, QStringList* skipped = nullptr);
};
