/*
 * Turns a loaded template into a PDF or into page images through one drawing routine, which
 * multiplies millimetres by a scale k, so both outputs share one layout. For the PDF, k comes from
 * the fixed resolution and the writer's margins shift the origin; for images, k comes from the
 * asked dpi and the painter is moved by the margin. Placeholders are resolved and pictures scaled
 * while a page is drawn, so the template itself stays unchanged.
 */
#include "imaging/report/ReportRenderer.h"

#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>

namespace {

constexpr double MmPerInch = 25.4;
constexpr int PdfResolution = 600;

QImage FittedPicture(const QImage& source, const QRectF& boxMm)
{
    // A null result tells DrawPage to leave the box empty; that covers unknown names as well as
    // boxes without area.
    if (source.isNull() || boxMm.width() <= 0 || boxMm.height() <= 0)
        return QImage();
    const double boxW = boxMm.width() / MmPerInch * ReportRenderer::PictureDpi;
    const double boxH = boxMm.height() / MmPerInch * ReportRenderer::PictureDpi;
    // A box 50.8 mm wide gives 50.8 / 25.4 * 300 = 600 pixels. The lower bound of 1 keeps a very
    // thin box from rounding to an empty size.
    const QSize target = QSize(std::max(1, int(std::lround(boxW))), std::max(1, int(std::lround(boxH))));
    QImage scaled = source.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // No alpha: Qt then embeds the picture as JPEG.
    return scaled.convertToFormat(QImage::Format_RGB32);
}

} // namespace

// The template is held by reference and must outlive the renderer; values and pictures are held as
// Qt's shared copies.
ReportRenderer::ReportRenderer(const ReportTemplate& layout, const QHash<QString, QString>& values,
                               const QHash<QString, QImage>& pictures)
    : m_layout(layout), m_values(values), m_pictures(pictures)
{
}

// Copies the text in stretches, with i at the first character not yet handled. In "a [b [c] d" the
// bracket at 2 meets another at 5 before the "]" at 7, so "a [b " is copied as it stands; the next
// round replaces "[c]" and the last one copies " d".
QString ReportRenderer::ResolvePlaceholders(const QString& text, const QHash<QString, QString>& values)
{
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('['), i);
        if (open < 0) {
            result += QStringView(text).mid(i);
            break;
        }
        // The search starts behind the "[", so a "]" ahead of it stays ordinary text.
        const qsizetype close = text.indexOf(QLatin1Char(']'), open + 1);
        const qsizetype nextOpen = text.indexOf(QLatin1Char('['), open + 1);
        // Without a "]" further on no placeholder can follow, so the rest is literal, brackets
        // included.
        if (close < 0) {
            result += QStringView(text).mid(i);
            break;
        }
        if (nextOpen >= 0 && nextOpen < close) {
            // "[" inside: the first one is literal.
            result += QStringView(text).mid(i, nextOpen - i);
            i = nextOpen;
            continue;
        }
        result += QStringView(text).mid(i, open - i);
        result += values.value(text.mid(open + 1, close - open - 1));
        i = close + 1;
    }
    return result;
}

void ReportRenderer::DrawPage(QPainter& painter, const ReportTemplate::Page& page, double k) const
{
    QPen pen(Qt::black);
    // Lines are 0.2 mm thick at any resolution, about 4.7 dots at 600 dpi.
    pen.setWidthF(0.2 * k);
    for (const ReportTemplate::Object& object : page.objects) {
        const QRectF box(object.x * k, object.y * k, object.w * k, object.h * k);
        switch (object.kind) {
        case ReportTemplate::Object::Kind::Line:
            painter.setPen(pen);
            // Drawn from its end points because a line's w and h may be negative, when it runs to
            // the left or upwards.
            painter.drawLine(QPointF(object.x * k, object.y * k),
                             QPointF((object.x + object.w) * k, (object.y + object.h) * k));
            break;
        case ReportTemplate::Object::Kind::Frame:
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box);
            break;
        case ReportTemplate::Object::Kind::Picture: {
            // The box is passed in millimetres, not in device units, since the embedded pixel
            // count must not depend on k.
            const QImage picture = FittedPicture(m_pictures.value(object.text), QRectF(object.x, object.y, object.w, object.h));
            if (picture.isNull())
                break; // an empty box
            // The aspect is already settled, so this converts pixels to device units. The space
            // left over is halved: a picture 100 wide in a box 140 wide starts 20 in.
            QSizeF size = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatio);
            const QRectF target(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2,
                                size.width(), size.height());
            painter.drawImage(target, picture);
            break;
        }
        case ReportTemplate::Object::Kind::Text: {
            const QString text = ResolvePlaceholders(object.text, m_values);
            if (text.isEmpty())
                break;
            QFont font(object.font);
            // Points are converted by the paint device's own resolution, not by k, so that
            // resolution has to match k.
            font.setPointSizeF(object.size);
            font.setBold(object.bold);
            font.setUnderline(object.underline);
            painter.setFont(font);
            painter.setPen(Qt::black);
            int flags = Qt::AlignTop | (object.alignRight ? Qt::AlignRight : Qt::AlignLeft);
            if (object.wrap)
                flags |= Qt::TextWordWrap;
            // The clip must end with this text; without save and restore it would cut off the
            // objects drawn next.
            painter.save();
            painter.setClipRect(box);
            painter.drawText(box, flags, text);
            painter.restore();
            break;
        }
        }
    }
}

bool ReportRenderer::WritePdf(QIODevice* device, QString* errorText) const
{
    if (m_layout.IsEmpty() || !device) {
        if (errorText)
            *errorText = QStringLiteral("Kein Bericht zum Ausgeben.");
        return false;
    }
    QPdfWriter writer(device);
    writer.setResolution(PdfResolution);
    writer.setCreator(QStringLiteral("Tervan"));
    writer.setTitle(QStringLiteral("Übertragungsprotokoll"));
    // With the margin in the page layout, the painter's origin is already the corner of the
    // printable area, so no translation is needed here. The layout is set before the painter
    // begins, as that opens the first page.
    const double margin = m_layout.MarginMm();
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(margin, margin, margin, margin), QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&writer)) {
        if (errorText)
            *errorText = QStringLiteral("Die PDF-Datei konnte nicht angelegt werden.");
        return false;
    }
    const double k = PdfResolution / MmPerInch;
    const QList<ReportTemplate::Page>& pages = m_layout.Pages();
    for (int i = 0; i < pages.size(); ++i) {
        // The first page is open since begin, so a new one is asked for from the second page on;
        // asking earlier would put a blank page in front.
        if (i > 0 && !writer.newPage())
            break;
        DrawPage(painter, pages[i], k);
    }
    if (!painter.end()) {
        if (errorText)
            *errorText = QStringLiteral("Die PDF-Datei konnte nicht geschrieben werden.");
        return false;
    }
    return true;
}

QList<QImage> ReportRenderer::RenderPages(double dpi) const
{
    QList<QImage> images;
    const double k = dpi / MmPerInch;
    // At 110 dpi an A4 page becomes 909 x 1286 pixels.
    const QSize size(int(std::lround(m_layout.PaperWidthMm() * k)), int(std::lround(m_layout.PaperHeightMm() * k)));
    for (const ReportTemplate::Page& page : m_layout.Pages()) {
        QImage image(size, QImage::Format_RGB32);
        if (image.isNull())
            break;
        // Gives the image the resolution that fonts are sized by; without it text would not grow
        // with k. 110 dpi is 110 / 0.0254, rounded to 4331 dots per metre.
        const int dotsPerMeter = int(std::lround(dpi / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // An image has no page margins, so the origin is moved to the corner from which the
        // template measures.
        painter.translate(m_layout.MarginMm() * k, m_layout.MarginMm() * k);
        DrawPage(painter, page, k);
        painter.end();
        images.append(image);
    }
    return images;
}
