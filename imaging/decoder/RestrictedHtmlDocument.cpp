/*
 * Holds a rich-text document whose resources come only from what was handed to it. Style sheets
 * have to be set before the HTML is, because Qt asks loadResource for them while parsing; names it
 * cannot serve collect in m_missing for the caller to fetch and try again. Once the text is in,
 * Pictures lists the images wanted, and SetPictures registers the decoded ones and rewrites each
 * image's format to point at them.
 */
#include "imaging/decoder/RestrictedHtmlDocument.h"

#include <QImage>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>
#include <vector>

namespace {

// Image fragments of the document in order: position, length, format.
struct ImageFragment {
    int position;
    int length;
    QTextImageFormat format;
};

// Neighbouring images with the same format share one fragment, so a length can exceed 1. The
// result is a snapshot, which lets SetPictures change formats while going through it.
std::vector<ImageFragment> ImageFragments(const QTextDocument& document)
{
    std::vector<ImageFragment> found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat())
                found.push_back({ fragment.position(), fragment.length(), format.toImageFormat() });
        }
    }
    return found;
}

// The size a picture's place is given in the document (0: none), CSS pixels.
QSizeF GivenSize(const QTextImageFormat& format)
{
    // An absent size and a negative one both become 0, which stands for no size given.
    const double width = format.hasProperty(QTextFormat::ImageWidth) ? std::max(0.0, format.width()) : 0.0;
    const double height = format.hasProperty(QTextFormat::ImageHeight) ? std::max(0.0, format.height()) : 0.0;
    return QSizeF(width, height);
}

QString PictureName(int index) { return QStringLiteral("tervan-picture:%1").arg(index); }

} // namespace

RestrictedHtmlDocument::RestrictedHtmlDocument(QObject* parent)
    : QTextDocument(parent)
{
}

void RestrictedHtmlDocument::SetStyleSheets(const QList<DocumentLayout::StyleSheet>& sheets)
{
    m_styleSheets.clear();
    // The misses belong to the previous set of sheets; a new parse records its own.
    m_missing.clear();
    for (const DocumentLayout::StyleSheet& sheet : sheets)
        m_styleSheets.insert(sheet.name, sheet.text);
}

QStringList RestrictedHtmlDocument::MissingStyleSheets() const
{
    QStringList names(m_missing.begin(), m_missing.end());
    // A QSet has no fixed order, so sorting before the cut keeps the same names each time.
    names.sort();
    return names.mid(0, DocumentLayout::MaxResources);
}

QList<DocumentLayout::ParseReply::Picture> RestrictedHtmlDocument::Pictures() const
{
    QList<DocumentLayout::ParseReply::Picture> pictures;
    QSet<QString> seen;
    for (const ImageFragment& f : ImageFragments(*this)) {
        const QSizeF given = GivenSize(f.format);
        const QString name = f.format.name();
        // The size is part of the key: one name used at 100×50 and again without a size gives two
        // entries. The name is filled in last, so a "%1" inside it is not taken for a placeholder.
        const QString key = QStringLiteral("%1|%2|%3").arg(given.width()).arg(given.height()).arg(name);
        if (name.size() > DocumentLayout::MaxNameChars || seen.contains(key))
            continue;
        // Checked after the duplicates are skipped, so repeats do not use up the limit.
        if (pictures.size() >= DocumentLayout::MaxResources)
            break;
        seen.insert(key);
        pictures.append({ name, given.width(), given.height() });
    }
    return pictures;
}

void RestrictedHtmlDocument::SetPictures(const DocumentLayout::PrintHtmlRequest& request)
{
    // Pixmaps, not images: the text layout would make a new pixmap of an
    // image at every place it is drawn, and the PDF would hold each anew.
    std::vector<QPixmap> pixmaps;
    pixmaps.reserve(std::size_t(request.pictures.size()));
    for (const DocumentLayout::PictureData& p : request.pictures) {
        // Only wraps the request's bytes, at 4 per pixel without row padding, so pixels must hold
        // width × height × 4 bytes.
        const QImage image(reinterpret_cast<const uchar*>(p.pixels.constData()), p.width, p.height, p.width * 4,
                           p.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        // A copy: the pixmap would otherwise point into the request's bytes.
        pixmaps.push_back(QPixmap::fromImage(image.copy()));
    }
    QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    const QPixmap blankPixmap = QPixmap::fromImage(blank);
    for (std::size_t i = 0; i < pixmaps.size(); ++i)
        addResource(QTextDocument::ImageResource, QUrl(PictureName(int(i))), pixmaps[i]);
    // Index -1 cannot clash with a real picture, as those count from 0.
    addResource(QTextDocument::ImageResource, QUrl(PictureName(-1)), blankPixmap);

    QHash<QString, DocumentLayout::PrintHtmlRequest::Use> uses;
    // If a name occurs twice, the later use replaces the earlier one.
    for (const auto& use : request.uses)
        uses.insert(use.name, use);
    QTextCursor cursor(this);
    for (const ImageFragment& f : ImageFragments(*this)) {
        QTextImageFormat format = f.format;
        const auto use = uses.constFind(f.format.name());
        // A negative index is treated like a name left out. Only the format's name changes here,
        // so the blank keeps whatever size the document gave.
        if (use == uses.constEnd() || use->picture < 0) {
            format.setName(PictureName(-1));
        } else {
            const QSizeF place = DocumentLayout::PlaceOf(GivenSize(f.format), QSizeF(use->width, use->height));
            // Uses with the same index share one registered pixmap, whatever their names were in
            // the document.
            format.setName(PictureName(use->picture));
            format.setWidth(place.width());
            format.setHeight(place.height());
        }
        // Selects the whole fragment. Changing its format leaves the text length alone, so the
        // positions collected earlier stay right.
        cursor.setPosition(f.position);
        cursor.setPosition(f.position + f.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
    }
}

// Qt comes here only for resources not already added, so the pictures registered by SetPictures
// never pass through it.
QVariant RestrictedHtmlDocument::loadResource(int type, const QUrl& name)
{
    // Never the base class: it would open files.
    if (type != QTextDocument::StyleSheetResource)
        return QVariant();
    // MissingStyleSheets reports this same text, so a sheet sent back under the reported name will
    // match.
    const QString key = name.toString();
    const auto sheet = m_styleSheets.constFind(key);
    // Presence decides, not content: a sheet sent with empty text is served and not reported as
    // missing.
    if (sheet != m_styleSheets.constEnd())
        return *sheet;
    m_missing.insert(key);
    return QVariant();
}
