/*
 * Finds out whether an application is associated with a MIME type by gathering names from the
 * association files into two sets. HasHandlerFor takes the config and data folders from the
 * environment, lets each file add to one shared Associations value, and then looks for an added
 * name that was not removed. As the sets are compared only after the reading, the order of the
 * folders has no effect: a removal in one file cancels the name wherever it was added. Files that
 * cannot be opened add nothing.
 */
#include "foundation/platform/DesktopFileHandlers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMimeDatabase>
#include <QSet>
#include <QStringList>

namespace {

// An unset or empty variable gives the fallback. Relative entries are dropped, so "/a:b:/c" yields
// /a and /c, and a variable with nothing but relative entries yields an empty list.
QStringList FolderList(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    QStringList folders;
    for (const QString& folder : (value.isEmpty() ? fallback : value).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    return folders;
}

// A relative value is treated like an unset one and gives the folder below home.
QString HomeFolder(const char* variable, const QString& belowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + belowHome;
}

// The applications a key=value line of an association file names for mimeType.
QStringList NamedApplications(const QString& line, const QString& mimeType)
{
    const int equals = int(line.indexOf(QLatin1Char('=')));
    // The whole key must match. For image/png the line "image/png=a.desktop;b.desktop;" gives two
    // names, as the empty piece after the last semicolon is skipped.
    if (equals < 0 || line.left(equals).trimmed() != mimeType)
        return {};
    return line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

struct Associations {
    QSet<QString> added;
    QSet<QString> removed;
};

// Reads the sections of an association file that name applications for mimeType.
void ReadAssociationFile(const QString& path, const QString& mimeType, Associations& found)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QString section;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Holds for the lines up to the next header. Names that stand before the first header
            // or under a header not listed below are ignored.
            section = line;
            continue;
        }
        const QStringList apps = NamedApplications(line, mimeType);
        for (const QString& app : apps) {
            if (section == QLatin1String("[Removed Associations]"))
                found.removed.insert(app.trimmed());
            else if (section == QLatin1String("[Default Applications]") || section == QLatin1String("[Added Associations]")
                     || section == QLatin1String("[MIME Cache]"))
                found.added.insert(app.trimmed());
        }
    }
}

// Every .desktop entry below an applications folder whose MimeType line lists mimeType.
void ReadDesktopEntries(const QString& folder, const QString& mimeType, Associations& found)
{
    // Subfolders are searched too, because their names are part of an entry's id.
    QDirIterator it(folder, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("MimeType=")))
                continue;
            // The 9 skips "MimeType=". A file in a subfolder is recorded under its id, so
            // kde/view.desktop becomes kde-view.desktop; association files use that form, and a
            // removal would not match the plain path.
            if (line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(mimeType))
                found.added.insert(QDir(folder).relativeFilePath(file.fileName()).replace(QLatin1Char('/'), QLatin1Char('-')));
            // Only the first MimeType line of an entry counts.
            break;
        }
    }
}

} // namespace

bool DesktopFileHandlers::HasHandlerFor(const QString& mimeType)
{
    // An empty type would equal the empty key of a line such as "=x.desktop".
    if (mimeType.isEmpty())
        return false;
    Associations found;
    QStringList configFolders { HomeFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) };
    configFolders += FolderList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    QStringList dataFolders { HomeFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) };
    dataFolders += FolderList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));

    for (const QString& folder : configFolders)
        ReadAssociationFile(folder + QStringLiteral("/mimeapps.list"), mimeType, found);
    for (const QString& data : dataFolders) {
        const QString applications = data + QStringLiteral("/applications");
        ReadAssociationFile(applications + QStringLiteral("/mimeapps.list"), mimeType, found);
        ReadAssociationFile(applications + QStringLiteral("/defaults.list"), mimeType, found);
        // The cache sums up the folder's entries; without it, read the entries.
        if (QFile::exists(applications + QStringLiteral("/mimeinfo.cache")))
            ReadAssociationFile(applications + QStringLiteral("/mimeinfo.cache"), mimeType, found);
        else if (QDir(applications).exists())
            ReadDesktopEntries(applications, mimeType, found);
    }
    // One surviving name is enough: with a and b added and a removed, b gives true; with a alone
    // the answer is false.
    for (const QString& app : std::as_const(found.added))
        if (!found.removed.contains(app))
            return true;
    return false;
}

QString DesktopFileHandlers::MimeTypeOfFile(const QString& fileName)
{
    // Matching by extension looks at the name alone, so the file need not exist or be readable.
    return QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
}
