/*
 * Converts an HTML file to an A4 PDF entirely within the calling process. The text is decoded and
 * parsed first without any pictures; the picture names found in it are then resolved against the
 * page's folder, decoded and registered with the document. Only after that is the document laid
 * out for the PDF writer and drawn page by page into memory. The finished bytes are stored at the
 * target last, so a failed print leaves the target untouched.
 */
#include "InProcessHtmlReference.h"

#include "imaging/convert/DocumentConverter.h"
#include "imaging/convert/HtmlResourceFolder.h"
#include "imaging/convert/HtmlTextDecoder.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/PixelBitmap.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>

namespace {

class ReferenceDocument : public QTextDocument {
public:
    explicit ReferenceDocument(const QString& folder)
        : m_folder(folder)
    {
    }

    // Parses with picture loading switched off, then collects the picture names from the finished
    // text. The set drops repeated names. Each name gets a registered picture, so the layout need
    // not load one itself.
    bool SetRestrictedHtml(const QString& html)
    {
        m_settling = true;
        setHtml(html);
        m_settling = false;
        QSet<QString> names;
        for (QTextBlock block = begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    names.insert(it.fragment().charFormat().toImageFormat().name());
        // A transparent pixel takes the place of a picture that cannot be resolved or decoded, so
        // one bad picture does not stop the conversion.
        QImage empty(1, 1, QImage::Format_ARGB32);
        empty.fill(Qt::transparent);
        for (const QString& name : names) {
            QImage picture = empty;
            const QString path = HtmlResourceFolder::Resolve(m_folder, QUrl(name));
            if (!path.isEmpty()) {
                // The key is the resolved path, so two names for one file decode it once. Failures
                // are stored as the empty picture and are not tried again.
                auto known = m_pictures.constFind(path);
                if (known == m_pictures.constEnd()) {
                    PixelBitmap bitmap;
                    ImageParams params;
                    ImageLoader::Options options;
                    options.mode = ImageLoader::Mode::Display;
                    const ImagingResult loaded = ImageLoader::Load(path, &bitmap, &params, options);
                    const QImage decoded = loaded ? bitmap.ToQImage() : QImage();
                    known = m_pictures.insert(path, decoded.isNull() ? empty : decoded);
                }
                picture = *known;
            }
            addResource(QTextDocument::ImageResource, QUrl(name), picture);
        }
        return true;
    }

protected:
    // Answers only from pictures already decoded and never reads a file. An unresolved name gives
    // an empty path, which is never a key, so it finds nothing.
    QVariant loadResource(int type, const QUrl& name) override
    {
        if (type != QTextDocument::ImageResource || m_settling)
            return QVariant();
        const auto known = m_pictures.constFind(HtmlResourceFolder::Resolve(m_folder, name));
        return known == m_pictures.constEnd() ? QVariant() : QVariant(*known);
    }

private:
    QString m_folder;
    QHash<QString, QImage> m_pictures;
    bool m_settling = false;
};

bool Print(QIODevice* target, QTextDocument& document)
{
    QPdfWriter writer(target);
    writer.setCreator(QStringLiteral("Tervan"));
    writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
    if (!writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                          QMarginsF(20.0, 20.0, 20.0, 20.0), QPageLayout::Millimeter)))
        return false;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    // Set before the page size, because the page is measured in the writer's units and text must
    // be measured for the same device.
    layout->setPaintDevice(&writer);
    const QSizeF page(writer.width(), writer.height());
    document.setPageSize(page);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    bool printed = true;
    // An empty document still gets one page.
    const int pages = std::max(1, document.pageCount());
    for (int i = 0; i < pages && printed; ++i) {
        if (i > 0)
            printed = writer.newPage();
        // Page i shows the strip that starts at i page heights. For i = 2 the drawing moves up by
        // two heights, and the clip, set after the move, is in document coordinates.
        const QRectF body(0, i * page.height(), page.width(), page.height());
        painter.save();
        painter.translate(0, -body.top());
        painter.setClipRect(body);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = body.adjusted(0, 0, 0, -1);
        context.palette.setColor(QPalette::Text, Qt::black);
        layout->draw(&painter, context);
        painter.restore();
    }
    // end() stands first so that it runs even when a page has failed.
    printed = painter.end() && printed;
    // The writer is destroyed on return while the document lives on in the caller, so the layout
    // must not keep a pointer to it.
    layout->setPaintDevice(nullptr);
    return printed;
}

} // namespace

ImagingResult InProcessHtmlToPdf(const QString& htmlPath, const QString& targetPath)
{
    QFile file(htmlPath);
    if (!file.open(QIODevice::ReadOnly))
        return ImagingResult::Failure(ImagingCode::ReadFailed);
    ReferenceDocument document(QFileInfo(htmlPath).absolutePath());
    // The page layout in Print already has margins of 20 mm; a document margin would add to them.
    document.setDocumentMargin(0);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(10.0);
    document.setDefaultFont(font);
    document.SetRestrictedHtml(DecodeHtmlText(file.readAll()));
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    if (!Print(&buffer, document))
        return ImagingResult::Failure(ImagingCode::WriteFailed);
    buffer.close();
    return DocumentConverter::StorePdf(pdf, targetPath);
}
