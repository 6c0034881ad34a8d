/*
 * Runs the upload and download threads for the main window, carries their progress into the device
 * models and settles the device when a thread ends. Each started thread sits in a slot that stays
 * listed after its end with a flag set, until TerminateAll clears the lists. Thread ends arrive as
 * queued calls on this object's thread, where the models are changed. A successful upload leads on
 * to the transfer report, which background tasks render and send. Downloads are limited in number,
 * and those above the limit wait unstarted.
 */
#include "shell/TBRQTransferControl.h"

#include "shell/FileNamePart.h"
#include "shell/TfmBRQClientMain.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/TNewTools.h"
#include "foundation/core/TVexoLogFile.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/UiServices.h"
#include "imaging/report/TfmReport.h"
#include "model/TBRQDeviceEntryClass.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include "server/transfer/TBRQClientUploadThread.h"
#include "server/transfer/TBRQDownlDeviceThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {

// Marks the slot of a thread whose termination handler runs; false when the
// thread is not listed or its handler already ran.
template <typename Slots, typename Thread>
bool MarkEnded(Slots& threads, const Thread* thread)
{
    // The slot is flagged and not removed, because the thread object is still read by the handler
    // afterwards. The flag takes it out of the running counts and the progress routing. The
    // pointer is only compared here, so one that is no longer listed does no harm.
    for (auto& slot : threads) {
        if (slot.thread.get() != thread)
            continue;
        if (slot.ended)
            return false;
        slot.ended = true;
        return true;
    }
    return false;
}

} // namespace

TBRQTransferControl::TBRQTransferControl(TfmBRQClientMain* owner)
    : m_owner(owner)
{
    // As often as the transfer threads report their progress.
    m_reportTimer.setInterval(250);
    connect(&m_reportTimer, &QTimer::timeout, this, &TBRQTransferControl::ReportTick);
}

TBRQTransferControl::~TBRQTransferControl()
{
    // Waits for the started threads, since the slots own them and a running QThread must not be
    // destroyed.
    TerminateAll();
}

// ---------------------------------------------------------------------------
// Uploads

bool TBRQTransferControl::IsUploadRunning(const TBRQZyklusDeviceEntryClass* entry) const
{
    if (!entry)
        return false;
    // Compared by geraetid and not by address, so it does not matter which entry object of the
    // device the caller holds.
    for (const auto& slot : m_uploads)
        if (!slot.ended && slot.thread->Entry() && slot.thread->Entry()->geraetid == entry->geraetid)
            return true;
    return false;
}

int TBRQTransferControl::UnfinishedUploadCount() const
{
    int count = 0;
    for (const auto& slot : m_uploads)
        if (!slot.ended)
            ++count;
    return count;
}

void TBRQTransferControl::StartDeviceUpload(int deviceNumber)
{
    TBRQTestDeviceClass* device = m_owner->FindDeviceByNumber(deviceNumber);
    if (!device || !device->EntryCopy || !m_owner->PraxisInfo())
        return;
    // A second send while the first runs is refused silently.
    if (IsUploadRunning(device->EntryCopy))
        return;
    // The archive is packed from the device's files: every page is stored
    // first. A page that could not be stored keeps the device here, named in
    // the error help, so nothing older than what the pages show goes out.
    if (!m_owner->SaveDeviceBeforeSending(m_owner->FindDeviceFrameByNumber(deviceNumber)))
        return;
    // The wait ran the event loop: a second confirmation may have started an
    // upload, or the session may have gone.
    device = m_owner->FindDeviceByNumber(deviceNumber);
    if (!device || !device->EntryCopy || !m_owner->PraxisInfo() || IsUploadRunning(device->EntryCopy))
        return;
    auto thread = std::make_unique<TBRQClientUploadThread>();
    thread->SetUploadData(m_owner, m_owner->PraxisInfo(), deviceNumber, device->EntryCopy);
    thread->SetArchiveLibraryPath(m_libraryPath);
    TBRQClientUploadThread* raw = thread.get();
    // Connected before the start, so that even a thread that ends at once is noticed. The queued
    // connection runs the handler on this object's thread and never inside the ending thread.
    connect(raw, &QThread::finished, this, [this, raw]() { OnUploadThreadTerminate(raw); }, Qt::QueuedConnection);
    // Listed before the start, so that progress messages and IsUploadRunning find the thread from
    // its first moment. The slot now owns it; raw still points to the same object.
    m_uploads.push_back({std::move(thread), false});
    raw->start();
    m_owner->ShowDevice(0);
    // Locks the pages while their files are being sent. OnUploadThreadTerminate unlocks them after
    // a failure only; after a success they stay locked.
    if (IDeviceFrame* frame = m_owner->FindDeviceFrameByNumber(deviceNumber))
        frame->SetReadOnly(true);
}

TBRQZyklusDeviceEntryClass* TBRQTransferControl::CycleEntryOf(const TBRQTestDeviceClass* device) const
{
    if (!device || !m_owner->PraxisInfo())
        return nullptr;
    // Matches by the address of the test device. The entry found belongs to the practice record
    // and is a different access path from the device's EntryCopy, which is why a finished upload
    // updates both.
    for (const auto& entry : m_owner->PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry)
        if (entry->TestDevice.get() == device)
            return entry.get();
    return nullptr;
}

void TBRQTransferControl::OnUploadThreadTerminate(TBRQClientUploadThread* thread)
{
    // A thread no longer listed (shut down) or already handled is left alone.
    if (!MarkEnded(m_uploads, thread))
        return;
    const int number = thread->DeviceNumber();
    TBRQTestDeviceClass* device = m_owner->FindDeviceByNumber(number);
    // The slot is already marked, so a device that has gone only means that nothing is left to
    // update.
    if (!device)
        return;
    IDeviceFrame* frame = m_owner->FindDeviceFrameByNumber(number);
    const TBRQZyklusDeviceEntryClass* copy = thread->Entry();
    // The status from the thread's entry goes in first, so that the 1 set below for a finished
    // upload has the last word.
    if (copy)
        device->ServerUploadStatus = copy->UploadStatus;
    if (thread->Uploaded())
        device->ServerUploadStatus.status = 1;
    // Taken over in both outcomes, so that the text of an earlier attempt does not stay behind.
    device->UploadErrorText = thread->ErrorText();

    // A failure ends here: pages open again, defects untouched and no report, so the user can
    // correct and send again.
    if (!thread->Uploaded()) {
        if (frame)
            frame->SetReadOnly(false);
        device->Status = dsUploadFailed;
        DeviceChanged(number);
        return;
    }

    device->Status = dsSubmitted;
    TBRQZyklusDeviceEntryClass* entry = CycleEntryOf(device);
    // A correction upload marked the defects it sent: the model takes them over,
    // so open defects and the report show what the server now has.
    if (copy) {
        for (const auto& record : copy->mangelliste) {
            if (entry)
                entry->UpdateDefect(record.Mangel);
            if (device->EntryCopy)
                device->EntryCopy->UpdateDefect(record.Mangel);
        }
    }
    DeviceChanged(number);
    m_owner->update();
    // The report needs the master data of the cycle entry; without that entry the device is still
    // marked as submitted, but no report is made.
    if (entry)
        SendTransferReport(device, entry);
}

// Builds the path from the data folder, the cycle id and the cleaned device texts. With "D:/data",
// an accepted id "17", text01 "A/B" and seriennr "5" it is
// "D:/data/work/17/Übertragungsprotokoll_A_B 5.pdf". The id is checked and not cleaned, because it
// names a folder; an id with a problem, or no data folder, gives an empty path.
QString TBRQTransferControl::ReportFilePath(const QString& dataDir, const TBRQZyklusDeviceEntryClass& entry)
{
    if (dataDir.isEmpty() || !TBRQZyklusDeviceEntryClass::FolderComponentProblem(entry.zyklusgeraetid).isEmpty())
        return QString();
    const TBRQDeviceEntryClass& master = entry.DeviceEntry;
    const QString folder = QDir(dataDir).filePath(QStringLiteral("work/") + entry.zyklusgeraetid);
    return QDir(folder).filePath(QStringLiteral("Übertragungsprotokoll_") + FileNamePart(master.DeviceNameEntry.text01)
                                 + QStringLiteral(" ") + FileNamePart(master.seriennr) + QStringLiteral(".pdf"));
}

// Works in a chain: the model is copied here, a first task renders the PDF, its callback opens the
// file and starts a second task, and that one uploads it. A failure at any stage is reported
// through fail and leaves the device submitted.
void TBRQTransferControl::SendTransferReport(TBRQTestDeviceClass* device, TBRQZyklusDeviceEntryClass* entry)
{
    TBRQRestConnectionClass* connection = m_owner->RestConnection();
    // The failure text outlives this call: the rendering and upload end later.
    auto fail = [this](const QString& why) {
        qWarning("Tervan: transfer report: %s", qUtf8Printable(why));
        // Fetched again and not captured, because this may run long after the call, when the owner
        // may have no connection any more.
        if (TBRQRestConnectionClass* connection = m_owner->RestConnection(); connection && connection->Log())
            connection->Log()->WriteLogEntry(QStringLiteral("TBRQTransferControl::SendTransferReport"), why, 3);
        UiServices::Current().Notify(m_owner, kReportFailedText, QMessageBox::Warning);
    };
    const QString file = ReportFilePath(TNewTools().GetClientDataDir(true), *entry);
    if (file.isEmpty()) {
        fail(QStringLiteral("no report folder for the device"));
        return;
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        fail(QStringLiteral("the report folder could not be created"));
        return;
    }
    // With the old report removed, the isFile check after rendering speaks for the new file and
    // not for a leftover of the same name.
    if (QFileInfo::exists(file))
        QFile::remove(file);

    // The model is read here; rendering, writing and the upload run on workers
    // with copies, so the window stays free on a slow line.
    TfmReport::Content content;
    {
        // Lives only for this block: the content is taken by value, and the form is gone before a
        // worker starts.
        TfmReport report(m_owner);
        report.SetReportData(m_owner->PraxisInfo(), device);
        content = report.PrepareContent();
    }
    // Shared pointers, because the copies travel through the callback of the first task into the
    // second and must last until the upload has ended.
    auto praxis = std::make_shared<TBRQPraxisInfoClass>();
    praxis->Assign(m_owner->PraxisInfo());
    auto master = std::make_shared<TBRQDeviceEntryClass>();
    master->Assign(&entry->DeviceEntry);
    // Address and presence of the connection are read here, on the window's thread; the workers
    // get plain values and never touch the owner's connection.
    const QString baseUrl = connection ? connection->BaseURL() : QString();
    const bool canSend = connection != nullptr;
    const int number = device->DeviceNumber;
    // Counted up once, after the early exits, and down once on whichever way the chain ends: file
    // not written, no connection, or upload finished. A new exit in the callbacks needs its own
    // decrement.
    ++m_pendingReports;
    // Rendering counts as done only when Render reports success and the file is really there.
    BackgroundTask::Run(
        this, [content, file] { return TfmReport::Render(content, file, nullptr) && QFileInfo(file).isFile(); },
        [this, fail, file, praxis, master, baseUrl, canSend, number](TaskResult<bool> written) {
            if (!written.ok || !written.value) {
                --m_pendingReports;
                fail(QStringLiteral("the report was not written: ") + file);
                return;
            }
            // The report lies in the work folder, which goes at shut-down; the device's
            // menu in the navigation shows it again at any time.
            UiServices::Current().OpenSavedFile(
                m_owner, file,
                QStringLiteral("Der Arbeitsordner wird beim Beenden des Programms geleert. Das Übertragungsprotokoll "
                               "können Sie jederzeit über das Menü des Geräts in der Navigation anzeigen "
                               "(\"Übertragungsprotokoll anzeigen\")."));
            // Checked after the file was opened, so that without a connection the user at least
            // sees the report.
            if (!canSend) {
                --m_pendingReports;
                fail(QStringLiteral("the report upload failed with 0"));
                return;
            }
            // The worker leaves its progress here; the overview row shows it (ReportTick).
            auto progress = std::make_shared<ReportProgress>();
            // One row per device number. A second report of the same device replaces the first
            // one's progress here, and ReportEnded tells them apart by the pointer.
            m_reportUploads[number] = progress;
            ShowReportProgress(number, 0);
            // One timer serves all running reports; ReportEnded stops it with the last one.
            if (!m_reportTimer.isActive())
                m_reportTimer.start();
            // Called during the upload on the worker, so it only stores into atomics and leaves
            // the window alone. The sent count is held between 0 and the total: 500 bytes with a
            // total of -1 are stored as 0.
            const auto onSend = [progress](TBRQRestConnectionClass*, qint64 contentLength, qint64 writeCount, bool&) {
                progress->total.store(contentLength);
                progress->sent.store(std::clamp<qint64>(writeCount, 0, std::max<qint64>(contentLength, 0)));
            };
            BackgroundTask::Run(
                this,
                [file, praxis, master, baseUrl, onSend] {
                    // A connection belongs to one thread: this one reads the stored session.
                    TBRQRestConnectionClass worker;
                    worker.IsTokenValid();
                    // An empty address leaves the worker's own in place.
                    if (!baseUrl.isEmpty())
                        worker.SetBaseURL(baseUrl);
                    return worker.UploadPraxisSendeBerichtAndSendMail(file, praxis.get(), onSend, master.get());
                },
                [this, fail, number, progress](TaskResult<int> result) {
                    // The count and the row are settled before the failure notice, so that neither
                    // depends on how long the notice stays open.
                    --m_pendingReports;
                    ReportEnded(number, progress);
                    // Only 201 counts as sent; another value or a result that is not ok is
                    // reported.
                    if (!result.ok || result.value != 201)
                        fail(QStringLiteral("the report upload failed with ") + QString::number(result.value));
                });
        });
}

int TBRQTransferControl::ReportPercent(const ReportProgress& progress)
{
    // An unknown or empty total gives 0, which also avoids dividing by zero. Otherwise the percent
    // is cut to a whole number: 3 of 8 bytes give 300 / 8 = 37. Total and sent are read one after
    // the other while the worker may be writing, so the clamp keeps a mismatched pair within 0 to
    // 100.
    const qint64 total = progress.total.load();
    if (total <= 0)
        return 0;
    return int(std::clamp<qint64>(progress.sent.load() * 100 / total, 0, 100));
}

void TBRQTransferControl::ShowReportProgress(int deviceNumber, int percent)
{
    if (IDevicesOverview* overview = m_owner->DevicesOverview())
        overview->ReportUploadProgress(deviceNumber, percent);
}

void TBRQTransferControl::ReportTick()
{
    for (auto& [number, progress] : m_reportUploads) {
        // The row is touched only when the whole percent moves: 371 and 379 of 1000 bytes are both
        // 37 and cause one update.
        const int percent = ReportPercent(*progress);
        if (percent == progress->shown)
            continue;
        progress->shown = percent;
        ShowReportProgress(number, percent);
    }
}

void TBRQTransferControl::ReportEnded(int deviceNumber, const std::shared_ptr<ReportProgress>& progress)
{
    const auto it = m_reportUploads.find(deviceNumber);
    // A later report of the same device has taken the row over.
    if (it == m_reportUploads.end() || it->second != progress)
        return;
    m_reportUploads.erase(it);
    // Sent after the entry is erased, so that no later tick can put a percent back into the row.
    ShowReportProgress(deviceNumber, -1);
    if (m_reportUploads.empty())
        m_reportTimer.stop();
}

// ---------------------------------------------------------------------------
// Downloads

int TBRQTransferControl::RunningDownloadCount() const
{
    // Counted by flag, because ended threads stay in the list and its size would soon exceed the
    // limit for good.
    int count = 0;
    for (const auto& slot : m_downloads)
        if (!slot.ended)
            ++count;
    return count;
}

std::vector<int> TBRQTransferControl::StartedDownloads() const
{
    std::vector<int> numbers;
    // Includes threads that have ended, in the order in which they were started.
    for (const auto& slot : m_downloads)
        numbers.push_back(slot.thread->DeviceNumber());
    return numbers;
}

std::vector<int> TBRQTransferControl::WaitingDownloads() const
{
    std::vector<int> numbers;
    // In queue order; the last number is the one that starts next.
    for (const auto& thread : m_waiting)
        numbers.push_back(thread->DeviceNumber());
    return numbers;
}

// True means that a thread was prepared and the device is now in its download state. False covers
// both a device that cannot be restored and one whose files are all there, so the caller can go on
// with the device at once.
bool TBRQTransferControl::StartDeviceDownload(TBRQZyklusDeviceEntryClass* entry, int deviceNumber)
{
    // Only a device with its checklist can be restored.
    if (!entry || !entry->TestDevice || !m_owner->PraxisInfo())
        return false;
    const QString folder = entry->GetDeviceFolderPath(TNewTools().GetClientDataDir(false));
    if (folder.isEmpty())
        return false;
    QStringList files;
    entry->GetTestJsonFiles(folder + QLatin1Char('/'), files);
    bool complete = true;
    for (const QString& file : files)
        complete = complete && QFileInfo::exists(file);
    // One missing file is enough for a download. An empty file list leaves the flag true, so
    // nothing is fetched for it.
    if (complete)
        return false;

    auto thread = std::make_unique<TBRQDownlDeviceThread>();
    // The thread keeps its own copy of the entry, so it can wait in the queue and run without
    // reading the model.
    thread->SetDownloadData(m_owner, folder, deviceNumber, entry, m_owner->PraxisInfo()->stammid);
    thread->SetArchiveLibraryPath(m_libraryPath);
    TBRQDownlDeviceThread* raw = thread.get();
    connect(raw, &QThread::finished, this, [this, raw]() { OnDownloadThreadTerminate(raw); }, Qt::QueuedConnection);
    // Done for a queued download as well. RestoreStatus in OnDownloadThreadTerminate is the
    // counterpart, so each thread prepared here has to reach that handler or the shut-down.
    entry->TestDevice->BeginDownload();
    if (RunningDownloadCount() < MaxRunningDownloads)
        StartDownload(std::move(thread));
    else
        m_waiting.push_back(std::move(thread));
    return true;
}

QString TBRQTransferControl::DownloadFailedText(const TBRQDownlDeviceThread& thread)
{
    const TBRQDeviceEntryClass* master = thread.Entry() ? &thread.Entry()->DeviceEntry : nullptr;
    // Trimmed, so that a missing serial number leaves no blank before the closing quote; without
    // an entry the name is empty.
    const QString device = master ? (master->DeviceNameEntry.text01 + QLatin1Char(' ') + master->seriennr).trimmed()
                                  : QString();
    QString reason = thread.ErrorText();
    // The thread's own explanation goes first; the result code only supplies a general sentence
    // when there is none.
    if (reason.isEmpty()) {
        switch (thread.Result()) {
        case TBRQDownlDeviceThread::DownloadFailed:
            reason = QStringLiteral("Das Archiv konnte nicht vom Server geladen werden.");
            break;
        case TBRQDownlDeviceThread::MarkerNotWritten:
            reason = QStringLiteral("Die Datei \"dl.dat\" konnte nicht geschrieben werden.");
            break;
        case TBRQDownlDeviceThread::UnpackFailed:
            reason = QStringLiteral("Das Archiv konnte nicht entpackt werden.");
            break;
        case TBRQDownlDeviceThread::WorkFolderFailed:
            reason = QStringLiteral("Der Arbeitsordner konnte nicht angelegt werden.");
            break;
        // The handler does not ask for a text after Restored or CancelledAfterDownload, so this
        // branch is only the fallback for codes not named above.
        default:
            reason = QStringLiteral("Die Übertragung wurde abgebrochen.");
            break;
        }
    }
    return QStringLiteral("Die Unterlagen des Geräts \"%1\" konnten nicht vom Server wiederhergestellt werden. "
                          "Das Gerät bleibt, wie es war.\n\n%2")
        .arg(device, reason);
}

void TBRQTransferControl::StartDownload(std::unique_ptr<TBRQDownlDeviceThread> thread)
{
    TBRQDownlDeviceThread* raw = thread.get();
    // The list must own the thread before it runs: MarkEnded ignores a thread it cannot find, and
    // the waiting downloads would then not move up.
    m_downloads.push_back({std::move(thread), false});
    raw->start();
}

void TBRQTransferControl::OnDownloadThreadTerminate(TBRQDownlDeviceThread* thread)
{
    // A thread no longer listed (shut down) or already handled is left alone.
    if (!MarkEnded(m_downloads, thread))
        return;
    const int number = thread->DeviceNumber();
    // Unlike after an upload, a missing device does not end the handler, because the next waiting
    // download still has to start.
    TBRQTestDeviceClass* device = m_owner->FindDeviceByNumber(number);
    IDeviceFrame* frame = m_owner->FindDeviceFrameByNumber(number);
    if (device && frame) {
        // Done whatever the result, and before the frame gets the device, so that pages built at
        // once show the rechecked state.
        device->RestoreStatus();
        device->RecheckAll();
        // Its pages are built when the frame is first needed.
        frame->AssignDevice(device);
        DeviceChanged(number);
    }
    // A failed restore leaves the device as it was; the user hears which and why.
    if (thread->Result() != TBRQDownlDeviceThread::Restored
        && thread->Result() != TBRQDownlDeviceThread::CancelledAfterDownload) {
        // A cancellation during download or unpacking comes back as DownloadFailed or UnpackFailed
        // and is reported too. At shut-down no notice appears, since TerminateAll cuts the
        // connection first.
        const QString text = DownloadFailedText(*thread);
        qWarning("Tervan: %s", qUtf8Printable(text));
        if (TBRQRestConnectionClass* connection = m_owner->RestConnection(); connection && connection->Log())
            connection->Log()->WriteLogEntry(QStringLiteral("TBRQTransferControl::OnDownloadThreadTerminate"), text, 3);
        UiServices::Current().Notify(m_owner, text, QMessageBox::Warning);
    }
    // Queued last, started first.
    if (!m_waiting.empty()) {
        // One end starts one thread, so the number running stays within the limit. With devices 4,
        // 5 and 6 waiting, 6 starts now and 5 after the next end.
        std::unique_ptr<TBRQDownlDeviceThread> next = std::move(m_waiting.back());
        m_waiting.pop_back();
        StartDownload(std::move(next));
    }
}

// ---------------------------------------------------------------------------
// Progress and shut-down

bool TBRQTransferControl::HandleProgressMessage(unsigned message, quint64 wParam, qint64 lParam)
{
    // The key in wParam names the sending thread. Ended slots are passed over, so a message that
    // arrives after the termination handler cannot change the settled device and is answered with
    // false.
    for (const auto& slot : m_uploads) {
        if (slot.ended || slot.thread->ThreadKey() != wParam)
            continue;
        const int number = slot.thread->DeviceNumber();
        TBRQTestDeviceClass* device = m_owner->FindDeviceByNumber(number);
        // The message did come from a transfer thread, so it counts as handled even though its
        // device is gone.
        if (!device)
            return true;
        switch (message) {
        // Returns without refreshing the row, because the poster sends the first position right
        // behind this total and that one refreshes it. The archive total comes alone and therefore
        // refreshes at once.
        case WM_TRANSFER_TOTAL: device->SetUploadTotal(lParam); return true;
        case WM_TRANSFER_POSITION: device->SetUploadProgress(lParam); break;
        case WM_CRYPT_TOTAL: device->SetPackTotal(lParam); break;
        case WM_CRYPT_POSITION: device->SetPackProgress(lParam); break;
        // A matching key alone is not enough; an unrelated message is left to the caller.
        default: return false;
        }
        DeviceChanged(number);
        return true;
    }
    // Downloads follow the same rules with their own setters; here the archive messages mean
    // unpacking instead of packing.
    for (const auto& slot : m_downloads) {
        if (slot.ended || slot.thread->ThreadKey() != wParam)
            continue;
        const int number = slot.thread->DeviceNumber();
        TBRQTestDeviceClass* device = m_owner->FindDeviceByNumber(number);
        if (!device)
            return true;
        switch (message) {
        case WM_TRANSFER_TOTAL: device->SetDownloadTotal(lParam); return true;
        case WM_TRANSFER_POSITION: device->SetDownloadProgress(lParam); break;
        case WM_CRYPT_TOTAL: device->SetUnpackTotal(lParam); break;
        case WM_CRYPT_POSITION: device->SetUnpackProgress(lParam); break;
        default: return false;
        }
        DeviceChanged(number);
        return true;
    }
    return false;
}

void TBRQTransferControl::DeviceChanged(int deviceNumber)
{
    if (IDevicesOverview* overview = m_owner->DevicesOverview())
        overview->DeviceChanged(deviceNumber);
}

void TBRQTransferControl::TerminateAll()
{
    // All threads are asked to stop before the first wait, so they wind down side by side and the
    // wait lasts about as long as the slowest one, not the sum. A second call finds empty lists
    // and does nothing.
    for (auto& slot : m_uploads) {
        // Cut off first, so that threads ending from now on neither show notices nor start waiting
        // downloads.
        disconnect(slot.thread.get(), nullptr, this, nullptr);
        slot.thread->Terminate();
    }
    for (auto& slot : m_downloads) {
        disconnect(slot.thread.get(), nullptr, this, nullptr);
        slot.thread->Terminate();
    }
    for (auto& slot : m_uploads)
        slot.thread->wait();
    for (auto& slot : m_downloads)
        slot.thread->wait();
    // Cleared only after the waits, because this deletes the thread objects.
    m_uploads.clear();
    m_downloads.clear();
    // Queued downloads were never started.
    m_waiting.clear();
}
