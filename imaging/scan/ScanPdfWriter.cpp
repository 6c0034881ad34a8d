/*
 * Builds a PDF in memory from scanned pages and puts the finished bytes on disk in one step. Write
 * checks the target path first, then calls Render and passes its bytes on only when they are not
 * empty, so a failed render leaves the target alone. Render sizes each PDF page from the pixels
 * and resolution of its scan and draws the image, or a smaller copy of it, over that area.
 * Failures come back as German text through an error pointer that may be null.
 */
#include "imaging/scan/ScanPdfWriter.h"

#include "foundation/platform/AtomicFile.h"
#include "imaging/scan/LanczosResampler.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

QPageSize PageSizeOf(const QSize& pixels, int resolution)
{
    // ExactMatch keeps Qt from snapping a nearly standard size to the standard one: 2480 x 3508
    // pixels at 300 dpi stay 595.2 x 841.92 points.
    return QPageSize(ScanPdfWriter::PageSizePoints(pixels, resolution), QPageSize::Point, QString(),
        QPageSize::ExactMatch);
}

// Where the image goes on a page of the given size (device units).
QRectF TargetRect(const QSize& pixels, int resolution, const QSizeF& page)
{
    // With a resolution the page was computed from these same pixels, so filling it does not
    // distort the image.
    if (resolution > 0)
        return QRectF(QPointF(0, 0), page);
    // A square image on a page of 600 x 800 units becomes 600 x 600 and starts at y = 100.
    const QSizeF fitted = QSizeF(pixels).scaled(page, Qt::KeepAspectRatio);
    return QRectF(QPointF((page.width() - fitted.width()) / 2, (page.height() - fitted.height()) / 2), fitted);
}

} // namespace

QSizeF ScanPdfWriter::PageSizePoints(const QSize& pixels, int resolution)
{
    if (resolution > 0)
        return QSizeF(pixels.width() * 72.0 / resolution, pixels.height() * 72.0 / resolution);
    const QSizeF a4(210.0 * 72.0 / 25.4, 297.0 * 72.0 / 25.4);
    // A square image counts as upright, since only a width greater than the height turns the page.
    return pixels.width() > pixels.height() ? a4.transposed() : a4;
}

QSize ScanPdfWriter::StoredImageSize(const QSize& pixels)
{
    return LanczosResampler::FitInto(pixels, MaxSide, MaxSide);
}

QByteArray ScanPdfWriter::Render(const std::vector<ScanPage>& pages, QString* error)
{
    if (pages.empty()) {
        Fail(error, QStringLiteral("Es gibt keine Seiten."));
        return {};
    }
    for (const ScanPage& page : pages)
        if (page.image.isNull()) {
            Fail(error, QStringLiteral("Eine Seite ist leer."));
            return {};
        }

    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(QCoreApplication::applicationName());
        // The first page opens when the painter begins, so its layout must be set before that.
        // Portrait leaves width and height as given even for wide pages, and the empty margins
        // make the drawing area the whole sheet.
        writer.setPageLayout(QPageLayout(PageSizeOf(pages.front().image.size(), pages.front().resolution),
            QPageLayout::Portrait, QMarginsF()));
        // Declared after the writer, so on an early return the painter is destroyed before the
        // device it paints on.
        QPainter painter;
        if (!painter.begin(&writer)) {
            Fail(error, QStringLiteral("Das PDF konnte nicht angelegt werden."));
            return {};
        }
        // Without this hint Qt may store images in a PDF as lossy JPEG.
        painter.setRenderHint(QPainter::LosslessImageRendering);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const ScanPage& page = pages[i];
            if (i > 0) {
                // A layout applies to pages started after it, hence the change before newPage.
                writer.setPageLayout(QPageLayout(PageSizeOf(page.image.size(), page.resolution), QPageLayout::Portrait,
                    QMarginsF()));
                if (!writer.newPage()) {
                    Fail(error, QStringLiteral("Eine PDF-Seite konnte nicht angelegt werden."));
                    return {};
                }
            }
            const QSize stored = StoredImageSize(page.image.size());
            // Scale a copy: the dialog keeps the pages as scanned.
            const QImage image = stored == page.image.size() ? page.image : LanczosResampler::Resize(page.image, stored);
            if (image.isNull()) {
                Fail(error, QStringLiteral("Eine Seite konnte nicht verkleinert werden."));
                return {};
            }
            // Read anew for each page, because the device size follows the current layout.
            const QSizeF device(writer.width(), writer.height());
            // The rectangle comes from the scanned size, not the stored one, so a reduced copy
            // still covers the same paper area.
            painter.drawImage(TargetRect(page.image.size(), page.resolution, device), image);
        }
        if (!painter.end()) {
            Fail(error, QStringLiteral("Das PDF konnte nicht abgeschlossen werden."));
            return {};
        }
    }
    return pdf;
}

bool ScanPdfWriter::Write(const QString& path, const std::vector<ScanPage>& pages, QString* error)
{
    if (path.isEmpty())
        return Fail(error, QStringLiteral("Es gibt keinen Datenordner."));
    const QFileInfo target(path);
    if (target.isDir())
        return Fail(error, QStringLiteral("\"%1\" ist ein Ordner.").arg(path));
    if (!target.dir().exists())
        return Fail(error, QStringLiteral("Der Ordner \"%1\" fehlt.").arg(target.path()));
    // Collected locally so that the reason is passed on in one place, whether or not the caller
    // wants it.
    QString why;
    const QByteArray pdf = Render(pages, &why);
    if (pdf.isEmpty())
        return Fail(error, why);
    if (!WriteFileAtomically(path, pdf, &why, true))
        return Fail(error, why);
    return true;
}
