/*
 * Holds the checklist of one device and answers for its status and progress. The rubrics are
 * walked in one fixed order, and the first one that is not ready decides the item status, unless a
 * transfer or archive status held in Status takes precedence. The setters for upload, download,
 * pack and unpack write totals, positions and Status, which the progress methods read back; a
 * total has to arrive before positions are compared with it. BuildTestDevice creates the object
 * for a cycle entry, applies the known defects and then rechecks the items.
 */
#include "model/TBRQTestDeviceClass.h"

#include "model/SidecarJson.h"
#include "model/TestCheckScope.h"
#include "model/TBRQTest2DDeviceAbnahmeClass.h"
#include "model/TBRQTest2DDeviceKonstanzClass.h"
#include "model/TBRQTest3DDeviceAbnahmeClass.h"
#include "model/TBRQTest3DDeviceKonstanzClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestPatientImagesClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

#include <QLoggingCategory>

#include <limits>

namespace {

Q_LOGGING_CATEGORY(lcTestDevice, "tervan.model.testdevice")

} // namespace

// The entry is copied before anything else because IsDVT reads the copy, and its answer picks the
// 3D or the 2D rubrics. The rubrics receive this object while Rubriks is still empty, so their
// constructors can use the device facts but must not search for items through the device.
TBRQTestDeviceClass::TBRQTestDeviceClass(const TBRQZyklusDeviceEntryClass* entry)
    : EntryCopy(new TBRQZyklusDeviceEntryClass())
{
    EntryCopy->Assign(entry);
    if (IsDVT()) {
        AbnahmeRubrik = new TBRQTest3DDeviceAbnahmeClass(this, rkAbnahme3D);
        KonstanzRubrik = new TBRQTest3DDeviceKonstanzClass(this, rkKonstanz3D);
        PatientRubrik = new TBRQTestPatientImagesClass(this, rkPatient3D);
    } else {
        AbnahmeRubrik = new TBRQTest2DDeviceAbnahmeClass(this, rkAbnahme2D);
        KonstanzRubrik = new TBRQTest2DDeviceKonstanzClass(this, rkKonstanz2D);
        PatientRubrik = new TBRQTestPatientImagesClass(this, rkPatient2D);
    }
    Rubriks << AbnahmeRubrik << KonstanzRubrik << PatientRubrik;
}

TBRQTestDeviceClass::~TBRQTestDeviceClass()
{
    // Rubrics go before the entry copy, since their items reach the device facts through this
    // object.
    for (TBRQTestRubrikSubClass* rubrik : Rubriks)
        delete rubrik;
    Rubriks.clear();
    delete EntryCopy;
}

bool TBRQTestDeviceClass::IsDVT() const
{
    return EntryCopy && EntryCopy->IsDVT();
}

bool TBRQTestDeviceClass::IsIntraoralDevice() const
{
    return EntryCopy && EntryCopy->DeviceEntry.DeviceTypEntry.keynr == 10;
}

// On a DVT device the type picks the list: type 20 expects CT, PT or MR, type 24 expects PX, CR,
// DX or IO, and a type outside 19 to 26 accepts anything and leaves the list untouched. On other
// devices the type plays no part. Entries the caller left in the list count as expected too, so
// pass it empty.
bool TBRQTestDeviceClass::IsModalityExpected(int testType, const QString& modality, QStringList& expected) const
{
    if (IsDVT()) {
        if (testType >= 19 && testType <= 22)
            expected << QStringLiteral("CT") << QStringLiteral("PT") << QStringLiteral("MR");
        else if (testType >= 23 && testType <= 26)
            expected << QStringLiteral("PX") << QStringLiteral("CR") << QStringLiteral("DX") << QStringLiteral("IO");
        else
            return true;
    } else if (IsIntraoralDevice()) {
        expected << QStringLiteral("IO") << QStringLiteral("CR");
    } else {
        expected << QStringLiteral("PX") << QStringLiteral("CR") << QStringLiteral("DX");
    }
    return expected.contains(modality, Qt::CaseSensitive);
}

int TBRQTestDeviceClass::GetDeviceStatus()
{
    const TestCheckScope scope;
    // The range test relies on the numeric order of the enum: a status placed between these two
    // would also hide what the items say.
    if (Status >= dsEncrypting && Status <= dsUploadFailed)
        return Status;
    return GetItemStatus();
}

int TBRQTestDeviceClass::GetItemStatus()
{
    const TestCheckScope scope;
    // The order of Rubriks matters: with acceptance ready and constancy at dsErrors the answer is
    // dsErrors, whatever the patient images hold.
    for (TBRQTestRubrikSubClass* rubrik : Rubriks) {
        const int state = rubrik->RubrikState();
        if (state != dsReadyForUpload)
            return state;
    }
    return dsReadyForUpload;
}

void TBRQTestDeviceClass::GetItemProgress(int& done, int& total)
{
    const TestCheckScope scope;
    done = 0;
    total = 0;
    for (TBRQTestRubrikSubClass* rubrik : Rubriks) {
        int passed = 0;
        int count = 0;
        rubrik->CountPassed(passed, count);
        done += passed;
        total += count;
    }
}

QString TBRQTestDeviceClass::StatusText(int status)
{
    switch (status) {
    case dsNotStarted: return QStringLiteral("Nicht begonnnen");
    case dsReadyForUpload: return QStringLiteral("Bereit zum Hochladen");
    case dsInProgress: return QStringLiteral("In Bearbeitung");
    case dsErrors: return QStringLiteral("Fehler vorhanden");
    case dsEncrypting: return QStringLiteral("Wird verschlüsselt");
    case dsEncrypted: return QStringLiteral("Verschlüsselung abgeschlossen");
    case dsDecrypting: return QStringLiteral("Wird entschlüsselt");
    case dsUploading: return QStringLiteral("Wird hochgeladen");
    case dsDownloading: return QStringLiteral("Wird heruntergeladen");
    case dsSubmitted: return QStringLiteral("Unterlagen erfolgreich eingereicht");
    case dsUploadFailed: return QStringLiteral("Upload fehlgeschlagen");
    case dsCorrectionRequired: return QStringLiteral("Korrektur erforderlich");
    default: return QString();
    }
}

quint32 TBRQTestDeviceClass::StatusColor(int status)
{
    switch (status) {
    case dsNotStarted:
    case dsInProgress:
    case dsEncrypting:
    case dsDecrypting:
    case dsUploading:
    case dsDownloading: return 0xFF796A2Du;
    case dsReadyForUpload:
    case dsEncrypted:
    case dsSubmitted: return 0xFF3D5543u;
    case dsErrors:
    case dsUploadFailed:
    case dsCorrectionRequired: return 0xFF5C403Fu;
    default: return 0xFF000000u;
    }
}

QString TBRQTestDeviceClass::DeviceUploadStatusText()
{
    return StatusText(GetDeviceStatus());
}

quint32 TBRQTestDeviceClass::GetStatusColor()
{
    return StatusColor(GetDeviceStatus());
}

void TBRQTestDeviceClass::GetProgress64(qint64& done, qint64& total)
{
    const TestCheckScope scope;
    if (Status == dsUploading || Status == dsDownloading) {
        done = TransferPosition;
        total = TransferTotal;
        return;
    }
    // Once packing has ended with dsEncrypted, neither branch applies and the item counts are
    // shown again.
    if (Status == dsEncrypting || Status == dsDecrypting) {
        done = ArchivePosition;
        total = ArchiveTotal;
        return;
    }
    int passed = 0;
    int count = 0;
    GetItemProgress(passed, count);
    done = passed;
    total = count;
}

void TBRQTestDeviceClass::GetProgress(int& done, int& total)
{
    qint64 d = 0;
    qint64 t = 0;
    GetProgress64(d, t);
    constexpr qint64 limit = std::numeric_limits<int>::max();
    const qint64 largest = std::max({d < 0 ? -d : d, t < 0 ? -t : t});
    if (largest > limit) {
        // Divide both by the same factor so the bar shows the true ratio.
        const qint64 divisor = largest / limit + 1;
        // The added 1 makes up for the rounded-down division: for 5,000,000,000 bytes the quotient
        // is 2, which would still leave 2,500,000,000, while 3 gives 1,666,666,666 and fits.
        d /= divisor;
        t /= divisor;
    }
    done = int(d);
    total = int(t);
}

TBRQTestClass* TBRQTestDeviceClass::FindTestByType(int type) const
{
    for (TBRQTestRubrikSubClass* rubrik : Rubriks) {
        if (TBRQTestClass* item = rubrik->FindTestByType(type))
            return item;
    }
    return nullptr;
}

bool TBRQTestDeviceClass::AllDefectsCorrected() const
{
    for (TBRQTestRubrikSubClass* rubrik : Rubriks) {
        if (!rubrik->AllDefectsCorrected())
            return false;
    }
    return true;
}

void TBRQTestDeviceClass::RecheckAll()
{
    const TestCheckScope scope;
    for (TBRQTestRubrikSubClass* rubrik : Rubriks) {
        for (TBRQTestClass* item : rubrik->Items)
            item->Recheck();
    }
}

void TBRQTestDeviceClass::SetUploadTotal(qint64 total)
{
    TransferTotal = total;
}

void TBRQTestDeviceClass::SetUploadProgress(qint64 position)
{
    TransferPosition = position;
    // All bytes out is not yet accepted: only the server's answer submits
    // (the transfer control sets that when the upload thread ends).
    Status = dsUploading;
}

void TBRQTestDeviceClass::BeginDownload()
{
    SavedStatus = Status;
    m_downloadStatusSaved = true;
}

void TBRQTestDeviceClass::SetDownloadTotal(qint64 total)
{
    TransferTotal = total;
    // Only the status from before the download is worth restoring; a later
    // total would otherwise save "Wird heruntergeladen" itself.
    if (!m_downloadStatusSaved)
        BeginDownload();
}

void TBRQTestDeviceClass::SetDownloadProgress(qint64 position)
{
    TransferPosition = position;
    // The last position leaves Status as it is; RestoreStatus puts the earlier one back. With
    // dsReadyForUpload saved and a total of 100, position 40 sets dsDownloading and position 100
    // changes nothing.
    if (position < TransferTotal)
        Status = dsDownloading;
}

void TBRQTestDeviceClass::SetPackTotal(qint64 total)
{
    ArchiveTotal = total;
}

void TBRQTestDeviceClass::SetPackProgress(qint64 position)
{
    ArchivePosition = position;
    // A total of 0 counts as finished at once, because 0 is not below 0.
    Status = position < ArchiveTotal ? dsEncrypting : dsEncrypted;
}

void TBRQTestDeviceClass::SetUnpackTotal(qint64 total)
{
    ArchiveTotal = total;
}

void TBRQTestDeviceClass::SetUnpackProgress(qint64 position)
{
    ArchivePosition = position;
    if (position < ArchiveTotal)
        Status = dsDecrypting;
}

void TBRQTestDeviceClass::RestoreStatus()
{
    Status = SavedStatus;
    // Clearing the flag lets the next download save its own starting status.
    m_downloadStatusSaved = false;
}

// The entry's checklist is built here, beside the test device it creates.
void TBRQZyklusDeviceEntryClass::BuildTestDevice()
{
    // Dropped first, so an entry refused below is left without a checklist rather than with an
    // outdated one.
    TestDevice.reset();
    // Ids that cannot name a folder below the data folder get no checklist.
    const QString problem = DeviceFolderProblem();
    if (!problem.isEmpty()) {
        qCWarning(lcTestDevice, "Device %s gets no test device: %s", qUtf8Printable(zyklusgeraetid),
                  qUtf8Printable(problem));
        return;
    }
    auto device = std::make_shared<TBRQTestDeviceClass>(this);
    // Defects go in before the recheck, because an image's check reads the defect status to decide
    // where related documents may be found. Records whose type has no item on this device are
    // skipped.
    for (const BRQClient::_BRQ_MAENGEL_STRUCT_EX& record : mangelliste) {
        if (TBRQTestClass* item = device->FindTestByType(record.testtyp))
            item->ApplyDefect(record.Mangel);
    }
    device->RecheckAll();
    TestDevice = std::move(device);
}
