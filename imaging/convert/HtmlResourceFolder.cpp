/*
 * Turns a resource name into the canonical path of a regular file below the HTML folder, or into
 * an empty string. The form of the name is checked first, without touching the disk; only then are
 * folder and file resolved and compared.
 */
#include "imaging/convert/HtmlResourceFolder.h"

#include <QDir>
#include <QFileInfo>

QString HtmlResourceFolder::Resolve(const QString& htmlFolder, const QUrl& name)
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
    // The added slash keeps neighbours out: "/a/docs2/x.png" starts with "/a/docs" but not with
    // "/a/docs/".
    if (resolved.isEmpty() || !resolved.startsWith(folder + QLatin1Char('/')))
        return QString();
    if (!QFileInfo(resolved).isFile())
        return QString();
    return resolved;
}
