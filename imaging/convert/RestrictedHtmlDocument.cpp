/*
 * A text document that takes pictures and style sheets only from below the HTML file's folder.
 * SetRestrictedHtml first lets Qt parse the text while picture requests go unanswered, then
 * gathers the picture names from the finished fragments, decodes the files through ImageLoader and
 * registers the results as resources. loadResource answers Qt's own requests: style sheets from
 * disk, pictures only from those already decoded. Both resolve names with ResolveResource, and
 * m_pictures, keyed by resolved path, carries the pictures from one to the other.
 */
#include "imaging/convert/RestrictedHtmlDocument.h"

#include "foundation/core/Windows1252.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/PixelBitmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QElapsedTimer>
#include <QSet>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextImageFormat>

namespace {

constexpr qint64 MaxResourceBytes = 64LL * 1024 * 1024;

} // namespace

RestrictedHtmlDocument::RestrictedHtmlDocument(const QString& htmlFolder, QObject* parent)
    : QTextDocument(parent), m_folder(htmlFolder)
{
}

ImagingResult RestrictedHtmlDocument::SetRestrictedHtml(const QString& html)
{
    // Pictures of a document set earlier must not answer for this one.
    m_pictures.clear();
    // While this is set, loadResource returns no picture; style sheets are still served, since
    // setHtml needs them while parsing.
    m_settling = true;
    setHtml(html);
    m_settling = false;
    QSet<QString> names;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                names.insert(format.toImageFormat().name());
        }
    }
    // Stands in for a picture that is refused, too large as a file or not decodable, so that each
    // name still gets a resource.
    QImage empty(1, 1, QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    // Every distinct file once, through the helper, within the document's budget.
    QElapsedTimer clock;
    clock.start();
    qint64 decodedBytes = 0;
    const auto overBudget = [] {
        return ImagingResult::Failure(ImagingCode::TooLarge,
                                      QStringLiteral("Die Bilder des Dokuments sind zusammen zu groß."));
    };
    for (const QString& name : names) {
        QImage picture = empty;
        const QString path = ResolveResource(m_folder, QUrl(name));
        if (!path.isEmpty() && QFileInfo(path).size() <= MaxResourceBytes) {
            // Two names can lead to one file, such as "a.png" and "./a.png"; the second finds the
            // decoded picture and costs no budget.
            auto known = m_pictures.constFind(path);
            if (known == m_pictures.constEnd()) {
                // Asked before a decode, so none starts once the time is used up, and again
                // afterwards, because a single picture can use up the rest.
                if (clock.elapsed() > PictureBudgetMs)
                    return overBudget();
                PixelBitmap bitmap;
                ImageParams params;
                ImageLoader::Options options;
                options.mode = ImageLoader::Mode::Display;
                const ImagingResult loaded = ImageLoader::Load(path, &bitmap, &params, options);
                // An unknown or damaged format only leaves its picture blank. Other failures end
                // the whole call, and TooLarge is reported as the document's budget.
                if (!loaded && loaded.code != ImagingCode::NotSupported && loaded.code != ImagingCode::FormatIncorrect)
                    return loaded.code == ImagingCode::TooLarge ? overBudget() : loaded;
                QImage decoded = loaded ? bitmap.ToQImage() : QImage();
                // Counts the decoded pixels and not the file's size, as a small file can unpack to
                // a large image. A null image adds 0.
                decodedBytes += decoded.sizeInBytes();
                if (decodedBytes > PictureBudgetBytes || clock.elapsed() > PictureBudgetMs)
                    return overBudget();
                // A file that could not be decoded is stored as the blank picture, so another name
                // for it does not try again.
                known = m_pictures.insert(path, decoded.isNull() ? empty : decoded);
            }
            picture = *known;
        }
        // The image handler looks names up as URLs, ":/..." as "qrc:/...".
        addResource(QTextDocument::ImageResource, QUrl(name), picture);
        if (name.startsWith(QLatin1String(":/")))
            addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("qrc") + name), picture);
    }
    return ImagingResult::Success();
}

QString RestrictedHtmlDocument::ResolveResource(const QString& htmlFolder, const QUrl& name)
{
    if (htmlFolder.isEmpty() || !name.isValid() || !name.scheme().isEmpty() || !name.host().isEmpty())
        return QString();
    // Decoded before the checks, so "%2e%2e/x.png" is seen as "../x.png" and refused.
    const QString relative = name.path(QUrl::FullyDecoded);
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QLatin1Char('\\'))
        || relative.contains(QChar(0)))
        return QString();
    // Whole path segments are compared, so a file named "a..b.png" is still allowed.
    for (const QString& part : relative.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return QString();
    }

    const QString folder = QFileInfo(htmlFolder).canonicalFilePath();
    if (folder.isEmpty())
        return QString();
    const QFileInfo file(QDir(folder).filePath(relative));
    // Resolves symbolic links: the file itself must lie below the folder.
    const QString resolved = file.canonicalFilePath();
    // A file that does not exist has an empty canonical path and ends here too.
    if (resolved.isEmpty() || !resolved.startsWith(folder + QLatin1Char('/')))
        return QString();
    if (!QFileInfo(resolved).isFile())
        return QString();
    return resolved;
}

QVariant RestrictedHtmlDocument::loadResource(int type, const QUrl& name)
{
    // Never the base class: it would open any local file.
    if (type != QTextDocument::ImageResource && type != QTextDocument::StyleSheetResource)
        return QVariant();
    const QString path = ResolveResource(m_folder, name);
    if (path.isEmpty())
        return QVariant();
    QFile file(path);
    // The size is checked before anything is read, so a huge file is not loaded into memory.
    if (file.size() > MaxResourceBytes || !file.open(QIODevice::ReadOnly))
        return QVariant();

    if (type == QTextDocument::StyleSheetResource)
        return DecodeUtf8OrWindows1252(file.readAll());

    // Pictures are settled by SetRestrictedHtml through the helper; nothing
    // decodes a user's picture here.
    const auto known = m_pictures.constFind(path);
    if (m_settling || known == m_pictures.constEnd())
        return QVariant();
    return *known;
}
