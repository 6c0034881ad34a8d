/*
 * Runs one volume check on a worker thread and puts its result in place on the owner's thread.
 * Start gives the thread a fresh staging path, and the queued end signal leads to
 * OnThreadFinished, which fetches the side file and calls SwapIn. Start and Stop raise
 * m_generation so that late events of an earlier run are dropped. m_staging names the folder this
 * job still has to clean up and is cleared once that folder is moved or deleted.
 */
#include "wizard/VolumeImportJob.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/StoredPair.h"
#include "imaging/volume/TCheckDVTFileThread.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace {

bool Exists(const QString& path)
{
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to count
    // that name as taken too.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

VolumeImportJob::VolumeImportJob(QObject* parent)
    : QObject(parent)
{
}

VolumeImportJob::~VolumeImportJob()
{
    Stop();
}

QString VolumeImportJob::WorkFolder()
{
    const QString data = TNewTools().GetClientDataDir(true);
    // An empty data folder must stay empty, or the path would become "/work" at the file system's
    // root.
    return data.isEmpty() ? QString() : data + QStringLiteral("/work");
}

QString VolumeImportJob::FreshWorkName(const QString& prefix)
{
    const QString work = WorkFolder();
    if (work.isEmpty() || !EnsurePrivateDir(work))
        return QString();
    // Only the name is chosen here; the folder itself is not created.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = work + QLatin1Char('/') + prefix
            + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!Exists(name))
            return name;
    }
    return QString();
}

bool VolumeImportJob::Start(const QString& source, const QString& volumeFolder)
{
    // Must come before the fields are reset: Stop still needs the old m_staging to delete the
    // previous run's folder.
    Stop();
    m_finished.reset();
    m_storedFiles.clear();
    m_source = source;
    m_volumeFolder = volumeFolder;
    m_done = 0;
    m_total = 0;
    m_result = 0;
    m_staging = FreshWorkName(QStringLiteral("volume-"));
    if (m_staging.isEmpty() || volumeFolder.isEmpty()) {
        m_staging.clear();
        m_result = -4;
        return false;
    }

    // Both lambdas keep this number by value and compare it with the member when they run.
    const unsigned generation = ++m_generation;
    m_thread = std::make_unique<TCheckDVTFileThread>();
    m_thread->SetFiles(source, m_staging);
    // Queued: both arrive on this object's thread, and a stale one is told by its generation.
    connect(m_thread.get(), &TCheckDVTFileThread::ProgressChanged, this,
            [this, generation](int done, int total) {
                if (generation != m_generation || !m_thread)
                    return;
                m_done = done;
                m_total = total;
                emit ProgressChanged(done, total);
            },
            Qt::QueuedConnection);
    connect(m_thread.get(), &QThread::finished, this, [this, generation] { OnThreadFinished(generation); },
            Qt::QueuedConnection);
    m_thread->start();
    return true;
}

void VolumeImportJob::Stop()
{
    ++m_generation;
    if (m_thread) {
        // An event already queued can still arrive after the disconnect; the raised generation
        // rejects it. The wait has to precede the reset, since a QThread must not be destroyed
        // while it runs.
        m_thread->disconnect(this);
        m_thread->Terminate();
        m_thread->requestInterruption();
        m_thread->wait();
        m_thread.reset();
    }
    // The thread removes what it made when stopped; a check that ended with 1
    // just before the stop leaves its folder, which goes here.
    if (!m_staging.isEmpty() && Exists(m_staging))
        TNewTools().DeleteFolder(m_staging);
    m_staging.clear();
}

bool VolumeImportJob::IsRunning() const
{
    return m_thread != nullptr;
}

void VolumeImportJob::OnThreadFinished(unsigned generation)
{
    if (generation != m_generation || !m_thread)
        return;
    // QThread emits finished shortly before the thread has really ended, so it is joined first.
    // The move then makes IsRunning() false before the side file callback runs, while the findings
    // stay readable through Thread().
    m_thread->wait();
    m_finished = std::move(m_thread);
    m_result = m_finished->Result();
    if (m_result == 1) {
        QString sidePath;
        QByteArray sideBytes;
        QString error;
        // When the callback returns false, SwapIn is not called and the old volume stays
        // untouched. Without a callback sidePath stays empty and SwapIn adds no side file step.
        if (m_sideFile && !m_sideFile(*m_finished, &sidePath, &sideBytes))
            m_result = -4;
        else if (!SwapIn(sidePath, sideBytes, &error)) {
            qWarning("Tervan: the checked volume could not be put in place: %s", qUtf8Printable(error));
            m_result = -4;
        }
    }
    // After a successful swap the staging path is gone, as the folder itself was renamed; after a
    // failure it is deleted here.
    if (m_result != 1 && !m_staging.isEmpty() && Exists(m_staging))
        TNewTools().DeleteFolder(m_staging);
    m_staging.clear();
    if (m_result == 1) {
        const QDir target(m_volumeFolder);
        // Only the file name is kept from the check's path and set below the volume folder, in the
        // same order.
        for (const QString& file : m_finished->FileList())
            m_storedFiles.append(target.filePath(QFileInfo(file).fileName()));
    }
    // Comes last, so a connected slot sees the final result and file list and may call Start
    // again.
    emit Finished(m_result);
}

bool VolumeImportJob::SwapIn(const QString& sidePath, const QByteArray& sideBytes, QString* error)
{
    const QString parent = QFileInfo(m_volumeFolder).absolutePath();
    if (!EnsurePrivateDir(parent)) {
        *error = QStringLiteral("cannot create %1").arg(parent);
        return false;
    }
    // rename(2) and not a copy: the swap must be atomic and stay on one file system.
    using Kind = StoredPair::Step::Kind;
    // With an old volume and a side file the steps are MoveAside, Place, Replace, RemoveTree; a
    // first import without a side file has Place alone. The old folder must leave first because a
    // rename cannot replace a filled folder, and it is deleted last because a rollback needs it.
    std::vector<StoredPair::Step> steps;
    QString aside;
    if (Exists(m_volumeFolder)) {
        aside = FreshWorkName(QStringLiteral("replaced-"));
        if (aside.isEmpty()) {
            *error = QStringLiteral("no name for the old volume");
            return false;
        }
        steps.push_back({m_volumeFolder, aside, Kind::MoveAside});
    }
    steps.push_back({m_staging, m_volumeFolder, Kind::Place});
    if (!sidePath.isEmpty()) {
        // Staging the side file happens before any step is applied, so a failure here returns with
        // the volume folder unchanged.
        const QString staged = StoredPair::Stage(sidePath, sideBytes, error);
        if (staged.isEmpty())
            return false;
        steps.push_back({staged, sidePath, Kind::Replace});
    }
    if (!aside.isEmpty())
        steps.push_back({QString(), aside, Kind::RemoveTree});
    // A failed step puts the old volume back: the device folder ends as it began.
    return StoredPair::Apply(steps, error);
}

// Must not run during an import, whose staging folder matches "volume-*" and would be deleted.
void VolumeImportJob::RemoveLeftovers()
{
    const QString work = WorkFolder();
    if (work.isEmpty() || !QFileInfo(work).isDir())
        return;
    const QDir folder(work);
    for (const QString& name : folder.entryList({QStringLiteral("volume-*"), QStringLiteral("replaced-*")},
                                                QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString path = folder.filePath(name);
        // The listing also returns links to folders; they are skipped so that the contents of
        // their targets are not deleted.
        if (!QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
    }
}
