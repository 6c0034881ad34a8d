#include "wizard/StoredFileRemoval.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/GuardedDelete.h"
#include "foundation/platform/StoredPair.h"
#include "wizard/VolumeImportJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <utility>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcStoredRemoval, "tervan.wizard.removal")

std::function<bool(const QString&)>& Refusal()
{
    static std::function<bool(const QString&)> refuses;
    return refuses;
}

bool Refused(const QString& path)
{
    const auto& refuses = Refusal();
    return refuses && refuses(path);
}

bool Exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

bool RemoveStoredFile(const QString& path, QString* error)
{
    if (path.isEmpty() || !Exists(path))
        return true;
    if (!Refused(path))
        QFile::remove(path);
    if (!Exists(path))
        return true;
    qCWarning(lcStoredRemoval).noquote() << "Stored file could not be deleted:" << path;
    if (error)
        *error = QStringLiteral("Die Datei konnte nicht gelöscht werden.");
    return false;
}

bool RemoveStoredPair(const QString& path, const QString& sidePath, QString* error)
{
    std::vector<StoredPair::Step> steps;
    for (const QString& file : {path, sidePath}) {
        if (file.isEmpty() || !Exists(file))
            continue;
        if (Refused(file)) {
            qCWarning(lcStoredRemoval).noquote() << "Stored file could not be deleted:" << file;
            if (error)
                *error = QStringLiteral("Die Datei konnte nicht gelöscht werden.");
            return false;
        }
        steps.push_back({QString(), file});
    }
    QString why;
    if (!steps.empty() && !StoredPair::Apply(steps, &why))
        qCWarning(lcStoredRemoval).noquote() << "Stored pair could not be deleted:" << path << why;
    for (const QString& file : {path, sidePath})
        if (!file.isEmpty() && Exists(file)) {
            qCWarning(lcStoredRemoval).noquote() << "Stored file could not be deleted:" << file;
            if (error)
                *error = QStringLiteral("Die Datei konnte nicht gelöscht werden.");
            return false;
        }
    return true;
}

bool RemoveStoredFolderPair(const QString& folder, const QString& sidePath, QString* error)
{
    const auto fail = [&](const QString& path, const QString& sentence) {
        qCWarning(lcStoredRemoval).noquote() << "Stored folder or side file could not be deleted:" << path;
        if (error)
            *error = sentence;
        return false;
    };
    const QString folderSentence = QStringLiteral("Der Ordner konnte nicht gelöscht werden.");
    std::vector<StoredPair::Step> steps;
    QString aside;
    if (!folder.isEmpty() && Exists(folder)) {
        if (Refused(folder))
            return fail(folder, folderSentence);
        const QFileInfo info(folder);
        if (info.isSymLink() || !info.isDir()) {
            // A link loses only the link.
            steps.push_back({QString(), folder});
        } else {
            // Only a folder inside the client data folder is ever moved; the
            // aside folder lies on the same file system, so the move is one rename.
            const QString root = QDir(TNewTools().GetClientDataDir(true)).canonicalPath();
            if (root.isEmpty() || !info.canonicalFilePath().startsWith(root + QLatin1Char('/')))
                return fail(folder, folderSentence);
            aside = VolumeImportJob::FreshWorkName(QStringLiteral("replaced-"));
            if (aside.isEmpty())
                return fail(folder, folderSentence);
            steps.push_back({folder, aside, StoredPair::Step::Kind::MoveAside});
        }
    }
    if (!sidePath.isEmpty() && Exists(sidePath)) {
        if (Refused(sidePath))
            return fail(sidePath, QStringLiteral("Die Datei konnte nicht gelöscht werden."));
        steps.push_back({QString(), sidePath});
    }
    if (!aside.isEmpty())
        steps.push_back({QString(), aside, StoredPair::Step::Kind::RemoveTree});
    QString why;
    if (!steps.empty() && !StoredPair::Apply(steps, &why))
        qCWarning(lcStoredRemoval).noquote() << "Stored folder pair could not be deleted:" << folder << why;
    if (!folder.isEmpty() && Exists(folder))
        return fail(folder, folderSentence);
    if (!sidePath.isEmpty() && Exists(sidePath))
        return fail(sidePath, QStringLiteral("Die Datei konnte nicht gelöscht werden."));
    return true;
}

bool RemoveStoredFolder(const QString& path, QString* error)
{
    if (path.isEmpty() || !Exists(path))
        return true;
    QString why;
    if (!Refused(path))
        DeleteFolderGuardedCode(path, TNewTools().GetClientDataDir(false), &why);
    if (!Exists(path))
        return true;
    qCWarning(lcStoredRemoval).noquote() << "Stored folder could not be deleted:" << path << why;
    if (error)
        *error = QStringLiteral("Der Ordner konnte nicht gelöscht werden.");
    return false;
}

void SetStoredRemovalRefusalForTesting(std::function<bool(const QString& path)> refuses)
{
    Refusal() = std::move(refuses);
}
