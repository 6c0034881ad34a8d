#pragma once

#include "model/TestEnums.h"
#include "model/_DEVICE_UPLOAD_STATUS.h"

#include <QList>
#include <QString>
#include <QStringList>

class TBRQTestClass;
class TBRQTestRubrikSubClass;
class TBRQTestPatientImagesClass;
class TBRQZyklusDeviceEntryClass;

// The checklist of one device: its own copy of the cycle's device entry, the
// acceptance, constancy and patient-image rubrics, the device status and the
// progress of a running transfer.
class TBRQTestDeviceClass {
public:
    explicit TBRQTestDeviceClass(const TBRQZyklusDeviceEntryClass* entry);
    virtual ~TBRQTestDeviceClass();

    TBRQTestDeviceClass(const TBRQTestDeviceClass&) = delete;
    TBRQTestDeviceClass& operator=(const TBRQTestDeviceClass&) = delete;

    // Device facts, all from the entry copy
    bool IsDVT() const;
    bool IsIntraoralDevice() const;
    // Appends the modalities expected for the type and tells whether the given
    // one (exact, case-sensitive) is among the list's entries.
    bool IsModalityExpected(int testType, const QString& modality, QStringList& expected) const;

    // Status and progress
    int GetDeviceStatus();
    // What the items give, whatever transfer runs.
    int GetItemStatus();
    void GetItemProgress(int& done, int& total);
    QString DeviceUploadStatusText();
    quint32 GetStatusColor(); // 0xAARRGGBB
    static QString StatusText(int status);
    static quint32 StatusColor(int status);
    // Bytes while sending or receiving, archive progress while packing or
    // unpacking, else passed items of all items. Values beyond the int range
    // are scaled down together, so the ratio stays.
    void GetProgress(int& done, int& total);
    void GetProgress64(qint64& done, qint64& total);

    TBRQTestClass* FindTestByType(int type) const;
    bool AllDefectsCorrected() const;
    void RecheckAll();

    // Transfer progress, fed by the main window from the transfer threads' messages.
    void SetUploadTotal(qint64 total);
    void SetUploadProgress(qint64 position);
    // Called when a download starts: keeps the status to put back at its end.
    void BeginDownload();
    void SetDownloadTotal(qint64 total);
    void SetDownloadProgress(qint64 position);
    void SetPackTotal(qint64 total);
    void SetPackProgress(qint64 position);
    void SetUnpackTotal(qint64 total);
    void SetUnpackProgress(qint64 position);
    void RestoreStatus();

    int Status = dsNotStarted;
    int SavedStatus = dsNotStarted;
    qint64 TransferTotal = 0;
    qint64 TransferPosition = 0;
    qint64 ArchiveTotal = 0;
    qint64 ArchivePosition = 0;
    int DeviceNumber = 0;
    BRQClient::_DEVICE_UPLOAD_STATUS ServerUploadStatus;
    QString UploadErrorText;
    TBRQZyklusDeviceEntryClass* EntryCopy = nullptr;
    TBRQTestRubrikSubClass* AbnahmeRubrik = nullptr;
    TBRQTestRubrikSubClass* KonstanzRubrik = nullptr;
    TBRQTestPatientImagesClass* PatientRubrik = nullptr;
    QList<TBRQTestRubrikSubClass*> Rubriks; // acceptance, constancy, patient images

private:
    bool m_downloadStatusSaved = false;
};
