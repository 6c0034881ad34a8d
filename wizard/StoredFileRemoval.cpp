/*
 * Deletes stored files and folders and judges success by looking at the disk afterwards, not by
 * what the delete call returned. Single paths are deleted directly; groups go through
 * RemoveStoredAsOne, which moves everything aside before it deletes, so that a failure can still
 * be undone. Every way first asks Refused, whose rule is one function shared by the whole process.
 * Paths that are empty or already gone count as removed.
 */
#include "wizard/StoredFileRemoval.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/AtomicFile.h"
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
    // Built on first use and kept for the life of the process. While it is empty, Refused answers
    // false for every path.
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
    // QFileInfo::exists follows a link and is false when the target is missing. The second test
    // keeps such a dangling link from passing as deleted.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

bool RemoveStoredFile(const QString& path, QString* error)
{
    if (path.isEmpty() || !Exists(path))
        return true;
    // The result of remove is not used: the check below decides, which also covers a file that
    // something else deleted meanwhile.
    if (!Refused(path))
        QFile::remove(path);
    if (!Exists(path))
        return true;
    qCWarning(lcStoredRemoval).noquote() << "Stored file could not be deleted:" << path;
    if (error)
        *error = QStringLiteral("Die Datei konnte nicht gelöscht werden.");
    return false;
}

bool RemoveStoredAsOne(const QStringList& paths, QString* error, QString* failedPath)
{
    QStringList present;
    bool folder = false;
    for (const QString& path : paths) {
        // A path named twice is taken once; its second move would find nothing at the source and
        // fail the whole group.
        if (path.isEmpty() || !Exists(path) || present.contains(path))
            continue;
        present << path;
        // Only chooses between the two sentences for the user. A link to a folder counts as a
        // file.
        folder = folder || (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink());
    }
    const auto fail = [&](const QString& path, const QString& why) {
        qCWarning(lcStoredRemoval).noquote() << "Stored file or folder could not be deleted:" << path << why;
        if (error)
            *error = folder ? QStringLiteral("Der Ordner konnte nicht gelöscht werden.")
                            : QStringLiteral("Die Datei konnte nicht gelöscht werden.");
        if (failedPath)
            *failedPath = path;
        return false;
    };
    if (present.isEmpty())
        return true;
    // All paths are asked before the first move, so a refusal leaves nothing to undo.
    for (const QString& path : present)
        if (Refused(path))
            return fail(path, QString());
    // One rename each into a folder on the same file system; every rename can
    // be undone until the folder is deleted.
    const QString aside = VolumeImportJob::FreshWorkName(QStringLiteral("replaced-"));
    if (aside.isEmpty() || !EnsurePrivateDir(aside))
        return fail(present.first(), QStringLiteral("no folder in work"));
    std::vector<StoredPair::Step> steps;
    // The index keeps equal names apart: "a/x.dcm" and "b/x.dcm" become "0-x.dcm" and "1-x.dcm" in
    // the same folder.
    for (int i = 0; i < present.size(); ++i)
        steps.push_back({present[i], aside + QStringLiteral("/%1-").arg(i) + QFileInfo(present[i]).fileName(),
                         StoredPair::Step::Kind::MoveAside});
    // Has to be the last step: once the folder is deleted, no move can be taken back.
    steps.push_back({QString(), aside, StoredPair::Step::Kind::RemoveTree});
    QString why;
    StoredPair::Apply(steps, &why);
    // The original places decide the result: a single path still there makes the whole group fail.
    for (const QString& path : present) {
        if (Exists(path)) {
            // Only an empty folder: whatever could not go back stays for the next start to clear.
            QDir().rmdir(aside);
            return fail(path, why);
        }
    }
    return true;
}

bool RemoveStoredPair(const QString& path, const QString& sidePath, QString* error)
{
    return RemoveStoredAsOne({path, sidePath}, error);
}

bool RemoveStoredFolderPair(const QString& folder, const QString& sidePath, QString* error)
{
    return RemoveStoredAsOne({folder, sidePath}, error);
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
