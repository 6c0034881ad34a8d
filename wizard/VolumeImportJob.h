#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QByteArray>

#include <functional>
#include <memory>

class TCheckDVTFileThread;

// Imports one volume into its folder in the device folder without ever
// leaving a partial or un-anonymised copy there. The check thread copies and
// anonymises into a fresh staging folder below the client data folder's
// "work"; only on result 1 the job, on the owner's thread, moves the old
// volume folder aside into "work", renames the staging folder into its place,
// moves the volume's side file in and deletes the old folder (all renames on
// one file system, journalled as one pair, so a crash never leaves the new
// volume with the old side file). Any other result or a stop removes the
// staging folder and leaves the device folder as it was.
//
// One import at a time: Start while one runs stops it first, and only the
// last import reports Finished.
class VolumeImportJob : public QObject {
    Q_OBJECT
public:
    explicit VolumeImportJob(QObject* parent = nullptr);
    // Stops and awaits a running check.
    ~VolumeImportJob() override;

    // Asked on result 1, before anything in the device folder changes: the
    // side file that lands with the volume (its path and bytes). False makes
    // the import fail with -4. Without it the volume lands alone.
    using SideFile = std::function<bool(const TCheckDVTFileThread& check, QString* path, QByteArray* bytes)>;
    void SetSideFile(SideFile sideFile) { m_sideFile = std::move(sideFile); }

    // Removes staging and replaced folders a crash left in "work" (start-up,
    // after the journalled pairs were completed).
    static void RemoveLeftovers();

    // Starts the check of `source` for `volumeFolder`. False (nothing started,
    // Result() -4) when no staging folder name can be found below "work".
    bool Start(const QString& source, const QString& volumeFolder);
    // Stops a running check, awaits it and removes its staging folder; no
    // Finished follows. Returns once the thread has ended.
    void Stop();
    bool IsRunning() const;

    // Valid in and after Finished: the check's result (1 only when the new
    // volume is in place; -4 also when the swap failed).
    int Result() const { return m_result; }
    // The finished check's findings (tags, bitmap, dose, extents, ...); null
    // before the first Finished and after Stop.
    const TCheckDVTFileThread* Thread() const { return m_finished.get(); }
    // The stored copies in the volume folder, in slice order.
    QStringList StoredFiles() const { return m_storedFiles; }
    QString VolumeFolder() const { return m_volumeFolder; }
    QString Source() const { return m_source; }
    QString StagingFolder() const { return m_staging; }
    int ProgressDone() const { return m_done; }
    int ProgressTotal() const { return m_total; }

    // The staging and aside folders of this program live here.
    static QString WorkFolder();
    // A fresh, unused path in WorkFolder() (created) named prefix + a uuid;
    // empty when there is none.
    static QString FreshWorkName(const QString& prefix);

signals:
    void ProgressChanged(int done, int total);
    void Finished(int result);

private:
    void OnThreadFinished(unsigned generation);
    bool SwapIn(const QString& sidePath, const QByteArray& sideBytes, QString* error);

    std::unique_ptr<TCheckDVTFileThread> m_thread;
    std::unique_ptr<TCheckDVTFileThread> m_finished;
    unsigned m_generation = 0;
    int m_result = 0;
    int m_done = 0;
    int m_total = 0;
    QString m_source;
    QString m_volumeFolder;
    QString m_staging;
    QStringList m_storedFiles;
    SideFile m_sideFile;
};
