#include "wizard/StoredFileRemoval.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/GuardedDelete.h"
#include "foundation/platform/StoredPair.h"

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
