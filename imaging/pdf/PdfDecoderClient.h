#pragma once

#include "imaging/pdf/PdfPages.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The program's way to qpdf and Poppler on a user's PDF: the work of
// PdfPagesEngine and PdfRenderEngine, done in the decoder helper. A helper
// that dies, hangs or answers nonsense gives the callers' damaged-document
// result (a German sentence; the log gets the reason).
class PdfDecoderClient {
public:
    static PdfPages::Result Insert(const QByteArray& target, const QByteArray& source, int index, QByteArray* merged);
    static PdfPages::Result DeletePages(const QByteArray& target, const QList<int>& pages, QByteArray* out);
    static int PageCount(const QByteArray& pdf, QString* errorText = nullptr);
    static bool HasAcroForm(const QByteArray& pdf);
    static PdfPages::Result Normalise(const QByteArray& pdf, QByteArray* out);

    static bool PageSizes(const QByteArray& pdf, QList<QSizeF>* sizes);
    static QImage RenderPage(const QByteArray& pdf, int index, double dpi);
    static QList<QList<QRectF>> Search(const QByteArray& pdf, const QString& term);
    static QDateTime CreationDate(const QByteArray& pdf);
};
