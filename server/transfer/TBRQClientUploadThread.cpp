/*
 * Runs one upload job on a worker thread: Execute either sends the whole device folder or, when
 * the entry has an open defect, lets UploadCorrections send one archive per corrected defect. Both
 * paths go through StampUploadDate, CreateVault and UploadVault in that order, because the date
 * must be in the side files before they are packed. The steps leave their failure in m_errorText,
 * and that text is also copied into m_entry, the thread's own copy of the entry. A stop request is
 * a flag that the progress callbacks and the pause before sending look at.
 */
#include "server/transfer/TBRQClientUploadThread.h"

#include "foundation/core/Clock.h"
#include "foundation/core/SharedConstants.h"
#include "foundation/core/TNewTools.h"
#include "foundation/core/TVexoLogFile.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "server/archive/SevenZipArchive.h"
#include "server/archive/SevenZipLibrary.h"
#include "server/rest/TBRQRestConnectionClass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <vector>

namespace {

QString Sender(const char* method)
{
    return QStringLiteral("TBRQClientUploadThread::") + QLatin1String(method);
}

QString WorkFolderOf(const QString& dataDir)
{
    return dataDir + QStringLiteral("/work");
}

} // namespace

// m_entry and m_praxis are created here and not replaced later, so the methods use them without a
// null check.
TBRQClientUploadThread::TBRQClientUploadThread(QObject* parent)
    : QThread(parent)
    , m_entry(std::make_unique<TBRQZyklusDeviceEntryClass>())
    , m_praxis(std::make_unique<TBRQPraxisInfoClass>())
    , m_poster(NextThreadKey())
    , m_log(QStringLiteral("TBRQClientUploadThread"))
{
}

TBRQClientUploadThread::~TBRQClientUploadThread()
{
    // An owner that drops a running thread still must not free its data under it.
    Terminate();
    // run() works on members of this class, which are destroyed as soon as this body ends. Waiting
    // in the base class would come too late. The wait lasts until the current step sees the flag
    // or finishes.
    wait();
}

// A null entry leaves the fresh one from the constructor in place. Nothing here is locked, so the
// call has to come before start().
void TBRQClientUploadThread::SetUploadData(QObject* window, const TBRQPraxisInfoClass* praxis, int deviceNumber,
                                           const TBRQZyklusDeviceEntryClass* entry)
{
    m_poster.SetTarget(window);
    m_deviceNumber = deviceNumber;
    m_praxis->Assign(praxis);
    if (entry)
        m_entry->Assign(entry);
}

void TBRQClientUploadThread::Terminate()
{
    // Nothing resets the flag, so a request made before start() takes effect at the first check,
    // and a stopped object cannot be used for another upload.
    m_terminate.store(true);
}

bool TBRQClientUploadThread::TerminateRequested() const
{
    return m_terminate.load();
}

void TBRQClientUploadThread::run()
{
    // Nothing may escape the thread: a failure becomes the error text.
    try {
        Execute();
    } catch (const std::exception& e) {
        // Taken back here because the exception may come after UploadVault has already set it, for
        // example while the image records are posted.
        m_uploaded = false;
        m_errorText = QString::fromLocal8Bit(e.what());
        SetStatusText(m_errorText);
        m_log.Write(Sender("Execute"), m_errorText, LogLevel::Exception);
    } catch (...) {
        m_uploaded = false;
        m_errorText = QStringLiteral("Unbekannter Fehler beim Hochladen.");
        SetStatusText(m_errorText);
        m_log.Write(Sender("Execute"), m_errorText, LogLevel::Exception);
    }
}

void TBRQClientUploadThread::SetStatusText(const QString& text)
{
    m_entry->UploadStatus.errortext = text;
}

QString TBRQClientUploadThread::DeviceFolder() const
{
    return m_entry->GetDeviceFolderPath(TNewTools().GetClientDataDir(true));
}

void TBRQClientUploadThread::Execute()
{
    // With an open defect only the corrections are sent. The folder of the whole device is neither
    // stamped nor packed on this path.
    if (m_entry->HasOpenDefect()) {
        UploadCorrections();
        return;
    }

    const QString sourceFolder = DeviceFolder();
    if (sourceFolder.isEmpty() || !QFileInfo(sourceFolder).isDir()) {
        m_errorText = kSourceMissingText;
        SetStatusText(m_errorText);
        return;
    }
    // The side files go into the archive with their upload date.
    StampUploadDate(sourceFolder);

    const QString workFolder = WorkFolderOf(TNewTools().GetClientDataDir(true));
    if (!QDir().mkpath(workFolder)) {
        m_errorText = kWorkFolderText;
        SetStatusText(m_errorText);
        return;
    }
    // CreateVault sets m_errorText on each of its failures but not the status text, so the caller
    // copies it over.
    const QString archivePath = CreateVault(sourceFolder, workFolder);
    if (archivePath.isEmpty()) {
        SetStatusText(m_errorText);
        return;
    }

    // A short pause in which the owner can still call the sending off.
    for (int round = 0; round < 250; ++round) {
        QThread::msleep(1);
        if (TerminateRequested()) {
            // A cancel in the pause is noted in the status text alone: m_uploaded stays false and
            // m_errorText is not touched.
            SetStatusText(kUserCancelText);
            return;
        }
    }

    // The id 0 stands for the device as a whole, while UploadMangelItem passes the id of its
    // defect. The marker goes straight into the upload status of the entry.
    if (UploadVault(archivePath, 0, m_entry->UploadStatus.status))
        PostImageInfos();
    // After an upload without any trouble m_errorText is empty, so this also wipes an older error
    // text that came along with the copied entry.
    SetStatusText(m_errorText);
}

void TBRQClientUploadThread::StampUploadDate(const QString& folder)
{
    if (!QFileInfo(folder).isDir()) {
        m_errorText = kSourceMissingText;
        return;
    }
    // Read once before the loop, so the side files of one upload all carry the same date. A file
    // that cannot be stamped is logged and the others still get their turn.
    const TDateTime now = Now();
    std::vector<QString> sideFiles;
    TNewTools().FindFiles(folder, QStringLiteral("json"), true, sideFiles);
    for (const QString& file : sideFiles) {
        if (!TBRQJSONClass::WriteJsonFileDate(file, QStringLiteral("upload_date"), true, now))
            m_log.Write(Sender("StampUploadDate"), QStringLiteral("Side file not stamped: ") + file, LogLevel::Warning);
    }
}

// Packs sourceFolder into workFolder and returns the path of the archive. An empty string means
// failure, with the reason in m_errorText.
QString TBRQClientUploadThread::CreateVault(const QString& sourceFolder, const QString& workFolder)
{
    QString libraryError;
    if (!SevenZipLibrary::Load(m_libraryPath.isEmpty() ? SevenZipLibrary::DefaultPath() : m_libraryPath, &libraryError)) {
        m_errorText = kVaultInitText;
        m_log.Error(Sender("CreateVault"), libraryError);
        return QString();
    }
    // The device id names the archive file.
    const QString nameProblem = TBRQZyklusDeviceEntryClass::FolderComponentProblem(m_entry->geraetid);
    if (!nameProblem.isEmpty()) {
        m_errorText = kVaultCreateText + nameProblem;
        return QString();
    }

    // One correction run can pack several archives with the same poster, so the throttle starts
    // afresh for each of them.
    m_poster.ResetThrottle();
    const QString archivePath = workFolder + QLatin1Char('/') + m_entry->geraetid + QStringLiteral(".vault");
    // An upload that was refused leaves its archive behind under the same name, since the name
    // depends only on the device id. The old file goes first, so packing starts from nothing.
    if (QFileInfo::exists(archivePath))
        QFile::remove(archivePath);

    const SevenZipArchive archive(m_libraryPath);
    const SevenZipResult result = archive.CreateArchive(
        sourceFolder, archivePath, m_praxis->stammid,
        [this](bool isTotal, quint64 value) { return OnArchiveProgress(isTotal, value); });
    if (!result.ok) {
        m_errorText = kVaultCreateText + result.errorText;
        m_log.Error(Sender("CreateVault"), m_errorText);
        return QString();
    }
    return archivePath;
}

// Called back while the archive is being packed. Returning false asks the packer to stop, and the
// failed result then leaves CreateVault through its error branch.
bool TBRQClientUploadThread::OnArchiveProgress(bool isTotal, quint64 value)
{
    if (TerminateRequested())
        return false;
    if (isTotal)
        m_poster.PostCryptTotal(static_cast<qint64>(value));
    else
        m_poster.PostCryptPosition(static_cast<qint64>(value));
    return true;
}

// Sends one finished archive. uploadedMarker is set to 1 only on success and otherwise keeps its
// value, so the caller's record does not change on a failure.
bool TBRQClientUploadThread::UploadVault(const QString& archivePath, int mangelId, int& uploadedMarker)
{
    TBRQRestConnectionClass connection;
    if (!connection.IsTokenValid()) {
        // Without a valid session nothing is sent; say why when the connection knows.
        if (!connection.LastErrorText().isEmpty()) {
            m_errorText = connection.LastErrorText();
            SetStatusText(m_errorText);
        }
        m_log.Error(Sender("UploadVault"), QStringLiteral("Token check failed: ") + connection.LastErrorText());
        return false;
    }

    // Called during the transfer. Setting abort is the way to stop it, and no progress is posted
    // for that call any more.
    const TSendDataEvent onSend = [this](TBRQRestConnectionClass*, qint64 contentLength, qint64 writeCount, bool& abort) {
        if (TerminateRequested()) {
            abort = true;
            return;
        }
        m_poster.PostTransfer(contentLength, writeCount);
    };
    const int status = connection.UploadDeviceZIP(archivePath, m_praxis.get(), onSend, mangelId, m_entry.get());
    // Only 201 counts as success. With 500, for example, the text becomes "Fehler beim Hochladen.
    // Code: 500" and the archive stays on disk until CreateVault next builds the same path.
    if (status == 201) {
        m_uploaded = true;
        uploadedMarker = 1;
        QFile::remove(archivePath);
        return true;
    }
    m_errorText = kUploadFailedText + QString::number(status);
    SetStatusText(m_errorText);
    return false;
}

// Runs after the device is uploaded, and its failures do not change m_uploaded. An entry can
// therefore count as uploaded although some image records were not accepted.
void TBRQClientUploadThread::PostImageInfos()
{
    TBRQRestConnectionClass connection;
    if (!connection.IsTokenValid()) {
        m_log.Error(Sender("PostImageInfos"),
                    QStringLiteral("Image records not sent, token check failed: ") + connection.LastErrorText());
        return;
    }
    const QString deviceFolder = DeviceFolder();
    if (deviceFolder.isEmpty() || !QFileInfo(deviceFolder).isDir()) {
        m_errorText = kSourceMissingText;
        return;
    }
    std::vector<QString> sideFiles;
    TNewTools().FindFiles(deviceFolder, QStringLiteral("json"), true, sideFiles);
    // A return of 0 means the record was not saved. It is logged and the loop goes on, so one bad
    // side file does not hold back the rest.
    for (const QString& file : sideFiles) {
        if (connection.SaveImageInfoFromFile(file) == 0)
            m_log.Error(Sender("PostImageInfos"),
                        QStringLiteral("Image record not saved for ") + file + QStringLiteral(": ")
                            + connection.LastErrorText());
    }
    m_entry->UploadStatus.registerdate = Now();
}

void TBRQClientUploadThread::UploadCorrections()
{
    // Has to run before TestDevice is read. If there is still no device, each matching record
    // below is logged and skipped.
    m_entry->BuildTestDevice();
    const TBRQTestDeviceClass* device = m_entry->TestDevice.get();

    int attempted = 0;
    int failed = 0;
    // Taken by reference, because UploadMangelItem writes the new state into the record itself.
    for (BRQClient::_BRQ_MAENGEL_STRUCT_EX& record : m_entry->mangelliste) {
        // Picks defects that are still open and whose correction has not been sent. A successful
        // upload changes corrected_by_praxis, so the same record no longer matches afterwards.
        if (record.Mangel.status != dfDefectFound || record.Mangel.corrected_by_praxis != dfCorrectedNotUploaded)
            continue;
        if (!device || !device->FindTestByType(record.testtyp)) {
            m_log.Error(Sender("UploadCorrections"),
                        QStringLiteral("No test item of type %1 for defect %2.").arg(record.testtyp).arg(record.Mangel.id));
            // Skipped before the counter, so a record without a test item is neither an attempt
            // nor a failure.
            continue;
        }
        ++attempted;
        if (!UploadMangelItem(record))
            ++failed;
    }

    // The device is through only when every correction it tried was accepted;
    // the text of a failed one stays as the error text.
    m_uploaded = attempted > 0 && failed == 0;
    if (attempted == 0)
        m_errorText = kNoCorrectionText;
    SetStatusText(m_errorText);
}

bool TBRQClientUploadThread::UploadMangelItem(BRQClient::_BRQ_MAENGEL_STRUCT_EX& record)
{
    TBRQTestDeviceClass* device = m_entry->TestDevice.get();
    TBRQTestClass* item = device ? device->FindTestByType(record.testtyp) : nullptr;
    if (!item)
        return false;

    // An item without a file path gets an empty folder here and leaves through the same branch as
    // a folder that is missing.
    const QString sourceFolder = item->FilePath.isEmpty() ? QString() : QFileInfo(item->FilePath).absolutePath();
    if (sourceFolder.isEmpty() || !QFileInfo(sourceFolder).isDir()) {
        m_errorText = kSourceMissingText;
        SetStatusText(m_errorText);
        return false;
    }
    StampUploadDate(sourceFolder);

    const QString dataDir = TNewTools().GetClientDataDir(true);
    // Each defect gets its own subfolder, because the archive name holds only the device id.
    // Defect 17 is packed under "work/17", apart from the other corrections of that device.
    const QString workFolder = WorkFolderOf(dataDir) + QLatin1Char('/') + QString::number(record.Mangel.id);
    // The data folder is tested before mkpath runs, since an empty one would turn the path into
    // "/work/17" at the root of the file system.
    if (dataDir.isEmpty() || !QDir().mkpath(workFolder)) {
        m_errorText = kWorkFolderText;
        SetStatusText(m_errorText);
        return false;
    }
    const QString archivePath = CreateVault(sourceFolder, workFolder);
    if (archivePath.isEmpty()) {
        SetStatusText(m_errorText);
        return false;
    }
    // On success this also sets correction_uploaded in the record to 1, through the reference.
    if (!UploadVault(archivePath, record.Mangel.id, record.Mangel.correction_uploaded))
        return false;

    m_entry->UploadStatus.registerdate = Now();
    // The state changes only after the server took the archive. The item then gets a copy of the
    // whole record, and that copy is what PostDefectUpload reports, so these lines must stay in
    // this order.
    record.Mangel.corrected_by_praxis = dfCorrectedUploaded;
    item->Mangel = record.Mangel;
    PostDefectUpload(item);
    return true;
}

// Reports a correction whose archive is already accepted. Failures are only logged, and the caller
// still counts the correction as sent.
void TBRQClientUploadThread::PostDefectUpload(TBRQTestClass* item)
{
    std::vector<QString> sideFiles;
    TNewTools().FindFiles(QFileInfo(item->FilePath).absolutePath(), QStringLiteral("json"), true, sideFiles);

    TBRQRestConnectionClass connection;
    if (!connection.IsTokenValid()) {
        m_log.Error(Sender("PostDefectUpload"),
                    QStringLiteral("Defect %1 not reported, token check failed: ").arg(item->Mangel.id)
                        + connection.LastErrorText());
        return;
    }
    for (const QString& file : sideFiles) {
        if (connection.SaveImageInfoFromFile(file) == 0)
            m_log.Error(Sender("PostDefectUpload"),
                        QStringLiteral("Image record not saved for ") + file + QStringLiteral(": ")
                            + connection.LastErrorText());
    }
    // Comes after the image records of the folder, and runs even if some of them were not saved.
    const int status = connection.UpdateMangelInfoStruct(item->Mangel);
    if (status != 200)
        m_log.Error(Sender("PostDefectUpload"),
                    QStringLiteral("Defect %1 not updated, status %2: ").arg(item->Mangel.id).arg(status)
                        + connection.LastErrorText());
}
