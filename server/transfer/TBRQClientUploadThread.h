#pragma once

#include "model/_BRQ_MAENGEL_STRUCT_EX.h"
#include "server/transfer/TransferProgressPoster.h"
#include "server/transfer/TransferThreadLog.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class TBRQPraxisInfoClass;
class TBRQTestClass;
class TBRQZyklusDeviceEntryClass;

// Submits one device: stamps its side files with the upload date, packs the
// device folder into the encrypted ".vault", uploads it and posts every side
// file as an image record. A device with an open defect instead has the
// folder of each corrected item packed and uploaded, and the defect reported
// as corrected.
//
// The owner creates the thread, calls SetUploadData once, connects to
// finished() and starts it; it may ask it to stop with Terminate(). The
// results (Uploaded, DeviceNumber, ErrorText and the upload members of
// Entry()) are read on the owner's thread once finished() arrived.
// Progress goes to the window as posted messages keyed by ThreadKey().
class TBRQClientUploadThread : public QThread {
    Q_OBJECT
public:
    static inline const QString kSourceMissingText = QStringLiteral("Quellverzeichnis nicht gefunden.");
    static inline const QString kWorkFolderText = QStringLiteral("Fehler beim Erstellen des Arbeitsverzeichnisses.");
    static inline const QString kVaultInitText = QStringLiteral("Fehler beim Initialisieren der Vault");
    static inline const QString kVaultCreateText = QStringLiteral("Fehler beim Erzeugen der Vault. ");
    static inline const QString kUploadFailedText = QStringLiteral("Fehler beim Hochladen. Code: ");
    static inline const QString kUserCancelText = QStringLiteral("User cancel");
    static inline const QString kNoCorrectionText =
        QStringLiteral("Es liegen keine korrigierten Mängel zum Hochladen vor.");

    explicit TBRQClientUploadThread(QObject* parent = nullptr);
    ~TBRQClientUploadThread() override;

    // Keeps the window and the number and takes deep copies of the practice
    // and the entry. Call once, before start().
    void SetUploadData(QObject* window, const TBRQPraxisInfoClass* praxis, int deviceNumber,
                       const TBRQZyklusDeviceEntryClass* entry);

    // Asks the thread to stop; it does so at its next progress report or
    // during the pause before sending. Safe from any thread, also before start.
    void Terminate();
    bool TerminateRequested() const;

    // Key of this thread object in the wParam of its messages.
    quint64 ThreadKey() const { return m_poster.Key(); }

    // Results, valid once the thread has finished.
    bool Uploaded() const { return m_uploaded; }
    int DeviceNumber() const { return m_deviceNumber; }
    QString ErrorText() const { return m_errorText; }
    const TBRQZyklusDeviceEntryClass* Entry() const { return m_entry.get(); }

    // The 7-Zip library to use (tests); empty for the system's.
    void SetArchiveLibraryPath(const QString& path) { m_libraryPath = path; }

protected:
    void run() override;

private:
    void Execute();
    void StampUploadDate(const QString& folder);
    QString CreateVault(const QString& sourceFolder, const QString& workFolder);
    bool UploadVault(const QString& archivePath, int mangelId, int& uploadedMarker);
    void PostImageInfos();
    void UploadCorrections();
    bool UploadMangelItem(BRQClient::_BRQ_MAENGEL_STRUCT_EX& record);
    void PostDefectUpload(TBRQTestClass* item);

    bool OnArchiveProgress(bool isTotal, quint64 value);
    void SetStatusText(const QString& text);
    QString DeviceFolder() const;

    std::unique_ptr<TBRQZyklusDeviceEntryClass> m_entry;
    std::unique_ptr<TBRQPraxisInfoClass> m_praxis;
    bool m_uploaded = false;
    int m_deviceNumber = 0;
    QString m_errorText;
    QString m_libraryPath;
    std::atomic<bool> m_terminate { false };
    TransferProgressPoster m_poster;
    TransferThreadLog m_log;
};
