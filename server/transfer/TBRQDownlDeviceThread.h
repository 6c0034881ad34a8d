#pragma once

#include "model/_BRQ_MAENGEL_STRUCT_EX.h"
#include "server/transfer/TransferProgressPoster.h"
#include "server/transfer/TransferThreadLog.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class TBRQRestConnectionClass;
class TBRQZyklusDeviceEntryClass;

// Restores one submitted device: fetches the device archive from the server
// into "work", unpacks it with the practice id as password and leaves the
// marker "dl.dat" in the target folder. The archive is unpacked into a
// staging folder beside it and its files are moved into the target folder
// only when the whole archive came out intact.
//
// The owner calls SetDownloadData once, connects to finished(), starts it and
// reads Result() and DeviceNumber() once finished() arrived. Terminate() asks
// it to stop at its next progress report or between its steps.
class TBRQDownlDeviceThread : public QThread {
    Q_OBJECT
public:
    enum ResultCode {
        Restored = 0,
        DownloadFailed = -1,     // no archive: token, link or download failed or was cancelled
        CancelledAfterDownload = -2,
        MarkerNotWritten = -3,   // unpacked, but "dl.dat" could not be written
        UnpackFailed = -4,       // unpacking failed or was cancelled; nothing moved into the target
        WorkFolderFailed = -5,   // no "work" folder (or no data folder)
    };

    explicit TBRQDownlDeviceThread(QObject* parent = nullptr);
    ~TBRQDownlDeviceThread() override;

    // Keeps window, folder, number and practice id and takes a deep copy of
    // the entry without its defect records. Call once, before start().
    void SetDownloadData(QObject* window, const QString& targetFolder, int deviceNumber,
                         const TBRQZyklusDeviceEntryClass* entry, const QString& praxisId);

    void Terminate();
    bool TerminateRequested() const;

    quint64 ThreadKey() const { return m_poster.Key(); }

    int Result() const { return m_result; }
    // Why the restore failed, in German, when the failing step said so; empty otherwise.
    QString ErrorText() const { return m_errorText; }
    int DeviceNumber() const { return m_deviceNumber; }
    QString TargetFolder() const { return m_targetFolder; }
    const TBRQZyklusDeviceEntryClass* Entry() const { return m_entry.get(); }

    void SetArchiveLibraryPath(const QString& path) { m_libraryPath = path; }

protected:
    void run() override;

private:
    void Execute();
    bool DownloadVault(const QString& archivePath);
    bool ExtractVault(const QString& archivePath, const QString& workFolder);
    bool OnArchiveProgress(bool isTotal, quint64 value);

    QString m_targetFolder;
    QString m_praxisId;
    int m_result = Restored;
    QString m_errorText;
    std::unique_ptr<TBRQRestConnectionClass> m_connection;
    std::unique_ptr<TBRQZyklusDeviceEntryClass> m_entry;
    BRQClient::_BRQ_MAENGEL_STRUCT_EX m_mangel;
    int m_deviceNumber = 0;
    QString m_libraryPath;
    std::atomic<bool> m_terminate { false };
    TransferProgressPoster m_poster;
    TransferThreadLog m_log;
};
