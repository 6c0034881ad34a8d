#pragma once

#include "shell/ShellSeams.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class TBRQClientUploadThread;
class TBRQDownlDeviceThread;
class TBRQTestDeviceClass;
class TfmBRQClientMain;

// The main window's transfers: one upload thread per device sent, one
// download thread per submitted device whose side files are missing (three
// at most at once, the rest queued and started last in, first out). Progress
// messages move the device states; the termination handlers take over the
// results on the user interface thread.
class TBRQTransferControl : public QObject, public ITransferControl {
    Q_OBJECT
public:
    static constexpr int MaxRunningDownloads = 3;
    static inline const QString kReportFailedText = QStringLiteral(
        "Die Unterlagen wurden eingereicht, das Übertragungsprotokoll konnte aber nicht erstellt oder versendet "
        "werden.");

    explicit TBRQTransferControl(TfmBRQClientMain* owner);
    ~TBRQTransferControl() override;

    bool StartDeviceDownload(TBRQZyklusDeviceEntryClass* entry, int deviceNumber) override;
    void StartDeviceUpload(int deviceNumber) override;
    bool HandleProgressMessage(unsigned message, quint64 wParam, qint64 lParam) override;
    int UnfinishedUploadCount() const override;
    void TerminateAll() override;

    // True while an upload of the same device has not ended.
    bool IsUploadRunning(const TBRQZyklusDeviceEntryClass* entry) const;
    // The 7-Zip library the threads use (tests); empty for the system's.
    void SetArchiveLibraryPath(const QString& path) { m_libraryPath = path; }

    int UploadThreadCount() const { return int(m_uploads.size()); }
    // Transfer reports being rendered or uploaded.
    int PendingReportCount() const { return m_pendingReports; }
    // Transfer reports going up.
    int RunningReportUploads() const { return int(m_reportUploads.size()); }
    int RunningDownloadCount() const;
    // Device numbers of the started downloads, in start order, and of the queued ones.
    std::vector<int> StartedDownloads() const;
    std::vector<int> WaitingDownloads() const;

    // "work/<zyklusgeraetid>/Übertragungsprotokoll_<name> <serial>.pdf" below
    // the data folder; empty when the id cannot name a folder.
    static QString ReportFilePath(const QString& dataDir, const TBRQZyklusDeviceEntryClass& entry);

    // The notice of a failed restore: the device by name and serial number, and why.
    static QString DownloadFailedText(const TBRQDownlDeviceThread& thread);

private:
    template <typename Thread>
    struct Slot {
        std::unique_ptr<Thread> thread;
        bool ended = false; // the termination handler has run
    };

    void OnUploadThreadTerminate(TBRQClientUploadThread* thread);
    void OnDownloadThreadTerminate(TBRQDownlDeviceThread* thread);
    void StartDownload(std::unique_ptr<TBRQDownlDeviceThread> thread);
    void DeviceChanged(int deviceNumber);
    TBRQZyklusDeviceEntryClass* CycleEntryOf(const TBRQTestDeviceClass* device) const;
    void SendTransferReport(TBRQTestDeviceClass* device, TBRQZyklusDeviceEntryClass* entry);

    // What a report upload's worker has sent so far; read on this thread by the timer.
    struct ReportProgress {
        std::atomic<qint64> total {-1};
        std::atomic<qint64> sent {0};
        int shown = 0; // percent last handed to the overview
    };
    static int ReportPercent(const ReportProgress& progress);
    void ShowReportProgress(int deviceNumber, int percent);
    void ReportTick();
    void ReportEnded(int deviceNumber, const std::shared_ptr<ReportProgress>& progress);

    TfmBRQClientMain* m_owner;
    QString m_libraryPath;
    std::vector<Slot<TBRQClientUploadThread>> m_uploads;
    std::vector<Slot<TBRQDownlDeviceThread>> m_downloads;
    std::vector<std::unique_ptr<TBRQDownlDeviceThread>> m_waiting;
    int m_pendingReports = 0;
    std::map<int, std::shared_ptr<ReportProgress>> m_reportUploads; // by device number
    QTimer m_reportTimer;
};
