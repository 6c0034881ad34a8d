#include "imaging/convert/RestrictedHtmlDocument.h"

#include "foundation/core/Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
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

void RestrictedHtmlDocument::SetRestrictedHtml(const QString& html)
{
    setHtml(html);
    QSet<QString> names;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                names.insert(format.toImageFormat().name());
        }
    }
    QImage empty(1, 1, QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    for (const QString& name : names) {
        const QVariant image = loadResource(QTextDocument::ImageResource, QUrl(name));
        const QVariant settled = image.isValid() ? image : QVariant(empty);
        // The image handler looks names up as URLs, ":/..." as "qrc:/...".
        addResource(QTextDocument::ImageResource, QUrl(name), settled);
        if (name.startsWith(QLatin1String(":/")))
            addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("qrc") + name), settled);
    }
}

QString RestrictedHtmlDocument::ResolveResource(const QString& htmlFolder, const QUrl& name)
{
    if (htmlFolder.isEmpty() || !name.isValid() || !name.scheme().isEmpty() || !name.host().isEmpty())
        return QString();
    const QString relative = name.path(QUrl::FullyDecoded);
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QLatin1Char('\\'))
        || relative.contains(QChar(0)))
        return QString();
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
    if (file.size() > MaxResourceBytes || !file.open(QIODevice::ReadOnly))
        return QVariant();

    if (type == QTextDocument::StyleSheetResource)
        return DecodeUtf8OrWindows1252(file.readAll());

    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return QVariant();
    return image;
}
