/*
 * Imports, shows, dates, checks and stores the image of one test. A new file goes from ImportFile
 * through a load thread to OnImageLoaded, where questions about modality, colour and duplicates
 * lead to AcceptImport or DeclineImport. A stored image arrives in two steps, first its header and
 * then its pixels. Three members hold this together: m_storedRequest makes late header answers
 * recognisable, m_keptSource names the DICOM file that stands for the shown pixels, and
 * m_beforeImport holds what a declined import gives back. CommitImage writes picture and side file
 * as a pair and continues from the stored file.
 */
#include "wizard/TfrmBRQDeviceKonstanzTest.h"

#include "foundation/core/Clock.h"
#include "foundation/core/SharedConstants.h"
#include "foundation/core/TNewTools.h"
#include "foundation/core/TextHelpers.h"
#include "foundation/platform/StoredPair.h"
#include "foundation/ui/UiServices.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/load/TLoadBitmapToImageEnThread.h"
#include "imaging/view/ImageView.h"
#include "model/SidecarJson.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestImageClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TestCheckScope.h"
#include "model/TestEnums.h"
#include "wizard/DefectUpdateSender.h"
#include "wizard/PaintBox.h"
#include "wizard/StoredFileRemoval.h"
#include "wizard/TestPageChecks.h"
#include "wizard/TfmBRQDVTKonstanzSelector.h"
#include "wizard/TfmKonstanzVolumeSelector.h"
#include "wizard/TfrmBRQTestCollectionSub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

using BRQClient::_BRQ_BUTTON;

namespace {

// The timer finds its next animation step by comparing the placeholder with this text, so both
// must start from the same string.
const QString kLoadingCaption = QStringLiteral("Daten werden geladen");

// Elements that describe pixels of another encoding or of several frames:
// a new object made from shown pixels must not carry them.
void RemoveForeignPixelDescription(DicomTagList& tags)
{
    // Group 0028 describes the pixel matrix, for example rows (0010), columns (0011) and the bit
    // layout (0100 to 0103). Left in place, these values would contradict the newly encoded
    // pixels.
    for (std::uint16_t element : {0x0002, 0x0004, 0x0006, 0x0008, 0x0009, 0x0010, 0x0011, 0x0100, 0x0101, 0x0102,
                                  0x0103, 0x0106, 0x0107, 0x1040, 0x1041, 0x2110, 0x2112, 0x2114})
        tags.DeleteTag(0x0028, element);
    // The shared and per-frame functional groups belong to a multi-frame object; the new one is
    // made from a single bitmap.
    tags.DeleteTag(0x5200, 0x9229);
    tags.DeleteTag(0x5200, 0x9230);
    // SOP class and SOP instance UID identify the old object, and a new object must not go under
    // the same identity.
    tags.DeleteTag(0x0008, 0x0016);
    tags.DeleteTag(0x0008, 0x0018);
    tags.DeleteTag(0x0008, 0x2112); // source image sequence
    // Group 0002 is the file meta header, which describes the encoding of the file the tags came
    // from.
    for (const DicomTagList::Key& key : tags.Keys())
        if (key.group == 0x0002)
            tags.DeleteTag(key.group, key.element);
}

// Covers window centre and width, rescale intercept, slope and type, and the lookup table
// sequences. On pixels that already are shown values, a viewer would otherwise apply these
// mappings a second time.
void RemoveWindowAndRescale(DicomTagList& tags)
{
    for (std::uint16_t element : {0x1050, 0x1051, 0x1052, 0x1053, 0x1054, 0x1055, 0x3000, 0x3010})
        tags.DeleteTag(0x0028, element);
}

} // namespace

TfrmBRQDeviceKonstanzTest::TfrmBRQDeviceKonstanzTest(QWidget* owner)
    : TfrmBRQTestSub(owner)
{
    LoadThreadPaintTimer = new QTimer(this);
    LoadThreadPaintTimer->setInterval(500);
    connect(LoadThreadPaintTimer, &QTimer::timeout, this, [this] { LoadThreadPaintTimerTimer(); });

    // The qualified name reaches the base class member, which the method of the same name hides
    // here. The cast relies on the page handed in being of this class.
    TfrmBRQTestSub::LoadStoredFile = [](TfrmBRQTestSub* page) {
        static_cast<TfrmBRQDeviceKonstanzTest*>(page)->LoadStoredFile();
    };
    SetModified(false);
    FileFilter = QStringLiteral("*.* (*.*);;DCM (*.dcm);;TIF (*.tiff *.tif);;JPEG (*.jpg *.jpeg);;BMP (*.bmp);;PNG (*.png)");

    if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(QStringLiteral("btZoomIn")))
        button->Hint = QStringLiteral("Zoom +\nHier können Sie die Ansicht des ausgewählten Bildes vergrößern.\nSie "
                                      "können auch das Scrollrad Ihrer Maus oder Touchpad-Gesten auf einem Laptop "
                                      "verwenden.");
    if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(QStringLiteral("btZoomOut")))
        button->Hint = QStringLiteral("Zoom -\nHier können Sie die Ansicht des ausgewählten Dokuments verkleinern.\nSie "
                                      "können dafür auch das Scrollrad Ihrer Maus oder Touchpad-Gesten auf einem "
                                      "Laptop nutzen.");
    if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(QStringLiteral("btImportDVT")))
        button->OnClick = [this](QObject*) { ImportDVTClick(); };

    imgPreview->SetMouseMode(ImageView::MouseMode::None);
    // Pixels changed from outside this page (a pasted bitmap, a crop) are a new
    // object: the kept DICOM source no longer matches them.
    connect(imgPreview, &ImageView::ImageChanged, this, [this] {
        // Changes made by the page itself run inside SetPreviewQuietly and are passed over here.
        if (m_settingPreview)
            return;
        // Without a kept source the next save encodes the bitmap in the preview instead of the
        // file it once came from.
        DropKeptSource();
        m_pendingStoredPath.clear();
        m_pixelsForDisplay = false;
        // A stored header still on its way must not land on these pixels.
        ++m_storedRequest;
        m_awaitingStoredHeader = false;
    });
}

TfrmBRQDeviceKonstanzTest::~TfrmBRQDeviceKonstanzTest()
{
    // The save's write still reads the kept source: it ends (and its side
    // file is written) before the page and its files go.
    FinishSaveBeforeDestruction();
    StopLoadThread();
    DropKeptSource();
    // The load thread has ended by now, so nothing reads the copy any more.
    if (!m_importCopy.isEmpty())
        QFile::remove(m_importCopy);
}

// ---------------------------------------------------------------- binding

void TfrmBRQDeviceKonstanzTest::LoadStoredFile()
{
    // Everything that belongs to the previous item ends first: the decode, the awaited header, a
    // waiting duplicate check and the kept source. Otherwise a late result would land on the item
    // bound now.
    StopLoadThread();
    // An answer for what the page showed before is dropped.
    ++m_storedRequest;
    m_awaitingStoredHeader = false;
    m_headerBeforeImport.reset();
    if (m_buttonsSaved)
        RestoreButtonStates();
    EndLoadingCaption();
    m_beforeImport.reset();
    m_awaitingDuplicateCheck = false;
    m_pendingStoredPath.clear();
    DropKeptSource();
    SetPreviewQuietly([this] { imgPreview->Clear(); });
    m_pixelsForDisplay = false;
    SourceFileName.clear();
    DetectedDate = 0;
    edDateTime->clear();

    TBRQTestClass* item = Test();
    // Without an item the page simply stays empty.
    if (!item) {
        return;
    }
    if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(QStringLiteral("btImportDVT")))
        button->Visible = item->Is3DImageType();
    // The side file's source name stays until a new import, so a later commit
    // (a note, a date) does not write it empty.
    SourceFileName = item->SourceFileName;

    const QString stored = StoredFilePath();
    // A patient volume is stored as a folder that has the file's name without its extension; all
    // other images are single files. A missing folder leaves the page empty without an error.
    if (item->RubrikKind() == rkPatient3D && !item->IsS2KImageType()) {
        const QString folder = TBRQTestClass::WithoutExtension(stored);
        if (!stored.isEmpty() && QFileInfo(folder).isDir())
            RequestStoredHeader({folder, true});
    } else if (!stored.isEmpty() && QFileInfo(stored).isFile()) {
        // The date is readable at once from the small side file, while the header answer comes
        // later.
        ShowSideFileDate(stored);
        RequestStoredHeader({stored, false});
    } else {
        ReadDicomImageDate();
    }
    pbImage->update();
}

void TfrmBRQDeviceKonstanzTest::RequestStoredHeader(const StoredHeaderReader::Source& source)
{
    // The answer carries the number that was current when it was asked for. If it was asked under
    // 7 and an import has raised the counter to 8, the answer is dropped. This method does not
    // raise the counter; whoever invalidates an older request does.
    const quint64 request = m_storedRequest;
    m_awaitingStoredHeader = true;
    // Remembered so that an import which interrupts the wait can ask for the same header again if
    // it fails or is declined.
    m_awaitedSource = source;
    BeginLoadingCaption();
    StoredHeaderReader::Instance().Request(source, this,
                                           [this, request, source](const StoredHeaderReader::Header& header) {
                                               // The page moved on (another item, an import, a delete).
                                               if (request != m_storedRequest)
                                                   return;
                                               m_awaitingStoredHeader = false;
                                               StoredHeaderArrived(source, header);
                                           });
}

void TfrmBRQDeviceKonstanzTest::StoredHeaderArrived(const StoredHeaderReader::Source& source,
                                                    const StoredHeaderReader::Header& header)
{
    EndLoadingCaption();
    // A volume folder without slices shows nothing, as an empty page.
    if (header.file.isEmpty()) {
        pbImage->update();
        emit LoadEnded();
        return;
    }
    const ImageParams& params = header.params;
    if (!header.result.ok() || params.width < 1 || params.height < 1) {
        // A header can be read without an error and still give no usable size. The result then has
        // no failure to describe, so the text for an empty image is used.
        const QString reason = header.result.ok() ? ImagingCodeText(ImagingCode::Empty) : header.result.ErrorText();
        TfmBRQErrorHelp* help = GetErrorHelp();
        // A volume is reported by its folder, a single image by the file that was read.
        if (source.volumeFolder)
            help->SetTopic(6, {source.path, reason});
        else
            help->SetTopic(1, {header.file, reason});
        help->ShowHelp(false);
        pbImage->update();
        NotifyChanged();
        emit LoadEnded();
        return;
    }
    // The tags must be in the preview before the date is read from them below. LoadEnded is not
    // emitted on this path yet: the pixel decode starts here, and OnImageLoaded emits it when that
    // ends.
    ShowStoredHeader(header.file, params);
    AsBinding([&] {
        if (source.volumeFolder)
            ImportSeries(header.slices);
        // A date the user typed meanwhile stays.
        else if (!IsModified())
            ReadStoredImageDate(source.path);
        StoredHeaderShown();
    });
    NotifyChanged();
    pbImage->update();
    pbImageInfo->update();
}

// An unreadable side file changes nothing. A readable one with date 0 clears the field, since no
// date is then the stored state.
void TfrmBRQDeviceKonstanzTest::ShowSideFileDate(const QString& stored)
{
    TDateTime sideDate = 0;
    QString source;
    if (!TBRQTestClass::ReadSidecarJson(TBRQTestClass::SidecarPath(stored), sideDate, source))
        return;
    if (sideDate > 0)
        edDateTime->setText(TestPageChecks::FormatShortDate(sideDate));
    else
        edDateTime->clear();
    if (TBRQTestClass* item = Test())
        item->SetDate(sideDate);
}

// Puts size and tags in place while the pixels are still being decoded. As long as
// m_pendingStoredPath is set, ImageWidth answers from the header, so checks and commits need not
// wait for the bitmap.
void TfrmBRQDeviceKonstanzTest::ShowStoredHeader(const QString& path, const ImageParams& params)
{
    SetPreviewQuietly([&] {
        imgPreview->Clear();
        imgPreview->SetParams(params);
    });
    m_pendingStoredPath = path;
    m_pixelsForDisplay = false;
    // Our own stored file: later commits re-encode its pixels, all frames.
    DropKeptSource();
    // This is the stored file itself, not a temporary copy. DropKeptSource deletes files inside
    // m_keptFolder and merely forgets a path outside it.
    m_keptSource = path;
    StartStoredDecode(path);
}

void TfrmBRQDeviceKonstanzTest::StartStoredDecode(const QString& path)
{
    StopLoadThread();
    LoadThread = new TLoadBitmapToImageEnThread;
    LoadThread->SetFileName(path, true);
    ConnectLoadThread();
    // Has to come after StopLoadThread, which resets the kind, and before the start, because
    // OnImageLoaded chooses its path by it.
    m_loadKind = LoadKind::Stored;
    LoadThread->start();
    BeginLoadingCaption();
}

void TfrmBRQDeviceKonstanzTest::ImportSeries(const QStringList&)
{
}

// ---------------------------------------------------------------- import

void TfrmBRQDeviceKonstanzTest::AcceptFiles(const QStringList& paths)
{
    // The first file with a usable name is imported and the rest of the list is ignored. The
    // extension is compared in lower case with its dot, so "Scan.TIF" is tested as ".tif", and a
    // name without a suffix is tested as an empty string.
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString name = info.fileName().toLower();
        const QString extension = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix().toLower();
        if (TNewTools::IsImageFileExtension(extension) || name == QLatin1String("dicomdir") ||
            TNewTools::IsDicomFileName(extension)) {
            ImportFile(path);
            return;
        }
    }
    if (!paths.isEmpty())
        UiServices::Current().Notify(this, QStringLiteral("Bitte importieren Sie ein gültiges Bildformat, oder DICOMDIR"),
                                     QMessageBox::Information);
}

// Returns true when a decode has been started or a volume selector was confirmed, not when the
// image has been accepted: that is decided later in OnImageLoaded. False means nothing usable was
// given, the user cancelled or the import failed.
bool TfrmBRQDeviceKonstanzTest::ImportFile(const QString& path)
{
    // What is stored now is decided before anything new comes in.
    WaitForPendingSave();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    TBRQTestClass* item = Test();

    TDateTime volumeDate = 0;
    // A volume does not go through the load thread. The user picks two layers, and each goes to
    // the page of its own test type, which may be this one.
    if (item && item->Is3DImageType() && IsVolumeFile(path, volumeDate)) {
        auto* selector = new TfmKonstanzVolumeSelector(this);
        if (!selector->LoadVolume(path, TestType())) {
            // An empty selector would leave the user guessing.
            delete selector;
            FailImport(path, QStringLiteral("Das Volumen konnte nicht geladen werden."));
            return false;
        }
        const int answer = selector->exec();
        if (answer == 2 || answer == 0) {
            delete selector;
            return false;
        }
        if (volumeDate > 0)
            edDateTime->setText(TestPageChecks::FormatShortDate(volumeDate));
        // Both pages get the same date text: the date of the volume if it has one, otherwise what
        // the field already held.
        const QString dateText = edDateTime->text();
        if (selector->imgKontrast && selector->imgKontrast->Bitmap().Width() > 2)
            if (TfrmBRQDeviceKonstanzTest* page = PairPage(true))
                page->TakeVolumeLayer(*selector->imgKontrast, dateText);
        if (selector->imgHomogen && selector->imgHomogen->Bitmap().Width() > 2)
            if (TfrmBRQDeviceKonstanzTest* page = PairPage(false))
                page->TakeVolumeLayer(*selector->imgHomogen, dateText);
        // The layers are read from the selector's own views, so it has to live until both pages
        // have taken theirs.
        delete selector;
        return true;
    }

    // A newer import replaces one still under way; the shown image stays until
    // the new one is accepted.
    if (m_awaitingDuplicateCheck && m_beforeImport) {
        // The waiting candidate is taken back before the next one comes in. Otherwise declining
        // the second import would bring back the first, which was never accepted. The copy is
        // needed because the member is reset before the restore.
        const ShownImage before = *m_beforeImport;
        m_beforeImport.reset();
        m_awaitingDuplicateCheck = false;
        RestoreShownImage(before);
        ClearStatusText();
    }
    // This may also stop a decode of the stored image, started at binding or by the restore just
    // above. Its path stays in m_pendingStoredPath, so FailImport or RestoreShownImage can start
    // it again.
    StopLoadThread();
    if (!m_importCopy.isEmpty()) {
        QFile::remove(m_importCopy);
        m_importCopy.clear();
    }
    // The stored header still awaited is asked again if this import is given back.
    if (m_awaitingStoredHeader) {
        m_headerBeforeImport = m_awaitedSource;
        ++m_storedRequest;
        m_awaitingStoredHeader = false;
    }

    QString loadPath = path;
    if (ImageLoader::IsDicomFile(path)) {
        // The stored file is made from this copy, so a source that goes away
        // before the page is left still stores.
        if (!m_keptFolder || !m_keptFolder->isValid())
            m_keptFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tervan-image-XXXXXX"));
        // Shared by all pages, so no two copies get the same name. QFile::copy refuses to
        // overwrite, and a repeated name would make the import fail.
        static int counter = 0;
        const QString copy = m_keptFolder->isValid()
                                 ? m_keptFolder->filePath(QStringLiteral("import-%1.dcm").arg(++counter))
                                 : QString();
        if (copy.isEmpty() || !QFile::copy(path, copy)) {
            FailImport(path, QStringLiteral("Die Datei konnte nicht gelesen werden."));
            return false;
        }
        // The copy takes over the permissions of its source. One taken from a read-only file could
        // otherwise resist being removed later.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        m_importCopy = copy;
        loadPath = copy;
    }

    LoadThread = new TLoadBitmapToImageEnThread;
    LoadThread->SetFileName(loadPath, true);
    ConnectLoadThread();
    m_loadKind = LoadKind::Import;
    // The user's own path, not the copy's: it becomes the source name on acceptance and is what an
    // error message shows.
    m_loadSource = path;
    LoadThread->start();

    BeginLoadingCaption();
    // The visible states have to be recorded before the bar is hidden.
    SaveButtonStates();
    ButtonBar.HideAllButtons();
    pbImage->update();
    return true;
}

void TfrmBRQDeviceKonstanzTest::ConnectLoadThread()
{
    // A stopped thread's end may already be queued: only the current one counts.
    QPointer<TLoadBitmapToImageEnThread> thread(LoadThread);
    // The pointer turns null when StopLoadThread deletes the thread, and the comparison rejects a
    // thread that has been replaced. The queued connection runs OnImageLoaded on the page's own
    // thread.
    connect(LoadThread, &QThread::finished, this, [this, thread] {
        if (thread && thread == LoadThread)
            OnImageLoaded();
    }, Qt::QueuedConnection);
}

// Blocks until the thread has ended. The member is cleared and the signals are cut first, so an
// end reported during the wait does not reach the page; the delete comes last because a running
// QThread must not be destroyed.
void TfrmBRQDeviceKonstanzTest::StopLoadThread()
{
    if (!LoadThread)
        return;
    TLoadBitmapToImageEnThread* thread = LoadThread;
    LoadThread = nullptr;
    disconnect(thread, nullptr, this, nullptr);
    thread->Terminate();
    thread->requestInterruption();
    thread->wait();
    delete thread;
    m_loadKind = LoadKind::None;
}

// The preview is hidden so that the caption painted on pbImage can be seen. EndLoadingCaption
// undoes both and has to run on every way out of a load.
void TfrmBRQDeviceKonstanzTest::BeginLoadingCaption()
{
    PlaceholderText = kLoadingCaption;
    LoadThreadPaintTimer->start();
    imgPreview->hide();
    pbImage->update();
}

void TfrmBRQDeviceKonstanzTest::EndLoadingCaption()
{
    LoadThreadPaintTimer->stop();
    imgPreview->show();
    PlaceholderText.clear();
    pbImage->update();
}

// Steps through none, one, two and three dots and starts again. A placeholder with any other text
// stays as it is.
void TfrmBRQDeviceKonstanzTest::LoadThreadPaintTimerTimer()
{
    if (PlaceholderText == kLoadingCaption)
        PlaceholderText = kLoadingCaption + QStringLiteral(".");
    else if (PlaceholderText == kLoadingCaption + QStringLiteral("."))
        PlaceholderText = kLoadingCaption + QStringLiteral("..");
    else if (PlaceholderText == kLoadingCaption + QStringLiteral(".."))
        PlaceholderText = kLoadingCaption + QStringLiteral("...");
    else if (PlaceholderText == kLoadingCaption + QStringLiteral("..."))
        PlaceholderText = kLoadingCaption;
    pbImage->update();
}

void TfrmBRQDeviceKonstanzTest::SaveButtonStates()
{
    // Saved once per run of loads: a second import during a load would save
    // the hidden bar and never give the buttons back.
    if (m_buttonsSaved)
        return;
    m_savedButtons.clear();
    // The states are kept by position, so the order of the bar must not change between saving and
    // restoring.
    for (const _BRQ_BUTTON& button : ButtonBar.Buttons)
        m_savedButtons.push_back(button.Visible);
    m_buttonsSaved = true;
}

// Does nothing when no states are saved, so callers may use it without knowing whether a load had
// hidden the bar.
void TfrmBRQDeviceKonstanzTest::RestoreButtonStates()
{
    if (!m_buttonsSaved)
        return;
    for (std::size_t i = 0; i < ButtonBar.Buttons.size() && i < m_savedButtons.size(); ++i)
        ButtonBar.Buttons[i].Visible = m_savedButtons[i];
    m_buttonsSaved = false;
}

// The other pages ask this before they compare images. A page that merely waits for its duplicate
// check does not count as loading; otherwise two waiting pages would block each other for good.
bool TfrmBRQDeviceKonstanzTest::IsLoading() const
{
    return LoadThread != nullptr || m_awaitingStoredHeader;
}

bool TfrmBRQDeviceKonstanzTest::IsImportPending() const
{
    return m_loadKind == LoadKind::Import || m_awaitingDuplicateCheck;
}

// Real pixels come first, then the header's width while the stored image is still being decoded,
// and 0 for an empty page.
int TfrmBRQDeviceKonstanzTest::ImageWidth() const
{
    if (!imgPreview->Bitmap().IsEmpty())
        return imgPreview->Bitmap().Width();
    if (!m_pendingStoredPath.isEmpty() && imgPreview->Params())
        return imgPreview->Params()->width;
    return 0;
}

// Puts back the previous flag rather than false, so a nested call does not end the quiet state of
// the outer one.
void TfrmBRQDeviceKonstanzTest::SetPreviewQuietly(const std::function<void()>& change)
{
    const bool before = m_settingPreview;
    m_settingPreview = true;
    change();
    m_settingPreview = before;
}

// ---------------------------------------------------------------- load ended

void TfrmBRQDeviceKonstanzTest::OnImageLoaded()
{
    // Thread and kind are taken out of the members first. The page no longer counts as loading
    // from here on, and a load started further down finds the members free.
    std::unique_ptr<TLoadBitmapToImageEnThread> thread(LoadThread);
    LoadThread = nullptr;
    const LoadKind kind = m_loadKind;
    m_loadKind = LoadKind::None;
    if (!thread)
        return;
    // The finished signal is emitted shortly before the thread has really ended, and deleting it
    // before that is not allowed.
    thread->wait();
    EndLoadingCaption();

    if (kind == LoadKind::Stored) {
        const QString path = m_pendingStoredPath;
        if (thread->LoadFailed() || thread->Bitmap().IsEmpty()) {
            // Without the path ImageWidth falls back to 0, so a stored image that cannot be
            // decoded is treated as missing.
            m_pendingStoredPath.clear();
            TfmBRQErrorHelp* help = GetErrorHelp();
            help->SetTopic(1, {path, thread->LoadResult().ErrorText()});
            help->ShowHelp(false);
        } else {
            SetPreviewQuietly([&] {
                imgPreview->SetBitmap(thread->TakeBitmap());
                // The header read at binding may already carry changes of the page.
                if (!imgPreview->HasParams() && thread->Params())
                    imgPreview->SetParams(*thread->Params());
            });
            m_pendingStoredPath.clear();
            // The preview now holds decoded pixels as shown. Should they ever be saved without a
            // kept source, PrepareDicomWrite leaves window and rescale out.
            m_pixelsForDisplay = true;
        }
        pbImage->update();
        NotifyChanged();
        emit LoadEnded();
        return;
    }

    if (IsReadOnly()) {
        DropImportOnReadOnlyPage();
        emit LoadEnded();
        return;
    }
    RestoreButtonStates();
    pbImage->update();
    if (thread->LoadFailed() || thread->Bitmap().Width() < 1 || thread->Bitmap().Height() < 1) {
        QString reason = thread->LoadResult().ErrorText();
        // A load can report success and still bring no pixels; the thread's placeholder text then
        // serves as the reason.
        if (thread->LoadResult().ok())
            reason = TLoadBitmapToImageEnThread::kPlaceholderText;
        FailImport(m_loadSource, reason);
        emit LoadEnded();
        return;
    }

    // Has to happen before the preview, the date and the kept source are overwritten below,
    // because DeclineImport restores from it.
    m_beforeImport = SaveShownImage();
    // A DICOM file with at most one frame can stand for its pixels and is saved from its own copy.
    // A multi-frame file or an ordinary picture is saved from the decoded bitmap, so its copy is
    // not needed any longer.
    const bool isDicomFrame = thread->Params() && thread->Params()->isDicom && thread->Params()->frameCount <= 1;
    SetPreviewQuietly([&] {
        imgPreview->SetBitmap(thread->TakeBitmap());
        if (thread->Params())
            imgPreview->SetParams(*thread->Params());
        else
            imgPreview->ClearParams();
    });
    m_pendingStoredPath.clear();
    m_pixelsForDisplay = true;
    // Only the candidate's own copy may stand for its pixels; the previous
    // source stays with the shown image until the candidate is accepted.
    m_keptSource = isDicomFrame ? m_importCopy : QString();
    if (!isDicomFrame && !m_importCopy.isEmpty()) {
        QFile::remove(m_importCopy);
    }
    // From here on a surviving copy belongs to m_keptSource alone, so later cleanup of import
    // copies cannot delete it.
    m_importCopy.clear();
    imgPreview->viewport()->update();

    ShowCheckingText();
    ReadDicomImageDate();
    if (GetEnteredDate() == 0)
        edDateTime->clear();

    // A no to the first question skips the second. Nothing is marked as modified yet, so declining
    // leaves no trace on the item.
    if (!AskModality() || !AskColour()) {
        DeclineImport();
        return;
    }
    ContinueImportChecks();
}

// Runs once after the two questions and again each time another page ends a load, until none is
// loading. Then the duplicate question decides.
void TfrmBRQDeviceKonstanzTest::ContinueImportChecks()
{
    if (SiblingsLoading()) {
        // The other pages' images are still decoded: compare once they are there.
        m_awaitingDuplicateCheck = true;
        // This can run several times for one import; the unique connection keeps a page from being
        // connected twice. Queued delivery lets the other page finish its own handling first.
        if (Container)
            for (TfrmBRQTestSub* other : Container->Pages())
                if (auto* page = qobject_cast<TfrmBRQDeviceKonstanzTest*>(other); page && page != this)
                    connect(page, &TfrmBRQDeviceKonstanzTest::LoadEnded, this,
                            &TfrmBRQDeviceKonstanzTest::SiblingLoadEnded,
                            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        return;
    }
    m_awaitingDuplicateCheck = false;
    // A page locked while it waited keeps what it showed before.
    if (IsReadOnly()) {
        DeclineImport();
        return;
    }
    if (!AskDuplicate()) {
        DeclineImport();
        return;
    }
    AcceptImport();
}

void TfrmBRQDeviceKonstanzTest::DropImportOnReadOnlyPage()
{
    // The device locked (an upload started) while the file loaded: the import
    // changes nothing, and the bar is the locked bar of the shown image, not
    // the one that was hidden for the load.
    if (!m_importCopy.isEmpty()) {
        QFile::remove(m_importCopy);
        m_importCopy.clear();
    }
    m_loadSource.clear();
    if (m_buttonsSaved)
        ChangeBarAsUnlocked([this] { RestoreButtonStates(); });
    // The import had stopped the decode of the stored image; it is started again so the page does
    // not stay without pixels.
    if (!m_pendingStoredPath.isEmpty() && !LoadThread)
        StartStoredDecode(m_pendingStoredPath);
    pbImage->update();
}

void TfrmBRQDeviceKonstanzTest::SiblingLoadEnded()
{
    // The connections remain after the decision, so later loads of other pages also arrive here
    // and are ignored.
    if (m_awaitingDuplicateCheck)
        ContinueImportChecks();
}

bool TfrmBRQDeviceKonstanzTest::SiblingsLoading() const
{
    if (!Container)
        return false;
    // Pages of other classes, such as document pages, hold no image to compare and are passed over
    // by the cast.
    for (TfrmBRQTestSub* other : Container->Pages())
        if (auto* page = qobject_cast<TfrmBRQDeviceKonstanzTest*>(other); page && page != this && page->IsLoading())
            return true;
    return false;
}

// Tag 0008,0060 is the modality. An image without it, like a plain picture file, passes without a
// question, and so does a page without an item.
bool TfrmBRQDeviceKonstanzTest::AskModality()
{
    TBRQTestClass* item = Test();
    const QString modality = GetDicomTag(0x0008, 0x0060, QString());
    if (!item || modality.isEmpty())
        return true;
    QStringList expected;
    if (item->CheckModality(modality, expected))
        return true;
    QString text = QStringLiteral("Die Art des Bildes - ") + ModalityDescription(modality) +
                   QStringLiteral(" - passt nicht zum Gerät.\nErwartete Modalitäten wären:\n");
    for (const QString& one : std::as_const(expected))
        text += QStringLiteral("\n- ") + ModalityDescription(one);
    text += QStringLiteral("\n\nWollen Sie das Bild trotzdem verwenden?");
    return UiServices::Current().Ask(this, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                                     QMessageBox::Question) == QMessageBox::Yes;
}

bool TfrmBRQDeviceKonstanzTest::AskColour()
{
    TBRQTestClass* item = Test();
    // Volume tests are exempt from the question about colour.
    if (!item || item->Is3DImageType() || !IsColourImage())
        return true;
    return UiServices::Current().Ask(this,
                                     QStringLiteral("Das Bild scheint kein Röntgenbild zu sein.\nWollen Sie das Bild "
                                                    "trotzdem verwenden?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                                     QMessageBox::Question) == QMessageBox::Yes;
}

bool TfrmBRQDeviceKonstanzTest::AskDuplicate()
{
    if (!Container)
        return true;
    // Returns the test type that already holds the same image, or 0 when there is none; the type
    // is needed to name the place in the question.
    const int type = Container->FindDuplicateImage(this);
    if (type == 0)
        return true;
    return UiServices::Current().Ask(this,
                                     QStringLiteral("Es scheint, als wäre dieses Bild bereits in ") +
                                         TBRQTestClass::GetTypeName(type) +
                                         QStringLiteral(" vorhanden.\nWollen Sie dieses Bild trotzdem importieren?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                                     QMessageBox::Question) == QMessageBox::Yes;
}

void TfrmBRQDeviceKonstanzTest::AcceptImport()
{
    // The previous image's temporary copy is no longer needed. It is removed only if it lies
    // inside the page's temporary folder, so a stored file stays. The added slash keeps a folder
    // whose name merely begins the same from matching.
    if (m_beforeImport && !m_beforeImport->keptSource.isEmpty() && m_beforeImport->keptSource != m_keptSource &&
        m_keptFolder && m_beforeImport->keptSource.startsWith(m_keptFolder->path() + QLatin1Char('/')))
        QFile::remove(m_beforeImport->keptSource);
    m_beforeImport.reset();
    // The header that was put aside belongs to the replaced image and is not asked for again.
    m_headerBeforeImport.reset();
    SourceFileName = m_loadSource;
    DetectFileDate();
    SetModified(true);
    pbImage->update();
    ClearStatusText();
    // Runs once the page is complete and marked as modified, and before LoadEnded wakes the pages
    // waiting for it.
    if (OnImageAccepted)
        OnImageAccepted();
    emit LoadEnded();
}

void TfrmBRQDeviceKonstanzTest::DeclineImport()
{
    if (m_beforeImport) {
        // Copied out and reset first, so the page no longer counts as holding a candidate while
        // the restore starts new loads.
        const ShownImage before = *m_beforeImport;
        m_beforeImport.reset();
        RestoreShownImage(before);
    }
    ClearStatusText();
    emit LoadEnded();
}

// Ends an import whose pixels never reached the preview. It removes the import copy, takes up
// again what the import had interrupted and then shows the reason.
void TfrmBRQDeviceKonstanzTest::FailImport(const QString& file, const QString& reason)
{
    if (!m_importCopy.isEmpty()) {
        QFile::remove(m_importCopy);
        m_importCopy.clear();
    }
    // The shown image was never touched; a stored image still waiting for
    // its pixels is decoded again, or its header asked again.
    if (!m_pendingStoredPath.isEmpty() && !LoadThread)
        StartStoredDecode(m_pendingStoredPath);
    if (m_headerBeforeImport) {
        // The member is cleared before the new request, so the same header is not asked for twice.
        const StoredHeaderReader::Source source = *m_headerBeforeImport;
        m_headerBeforeImport.reset();
        RequestStoredHeader(source);
    }
    TfmBRQErrorHelp* help = GetErrorHelp();
    help->SetTopic(2, {file, reason});
    help->ShowHelp(false);
}

TfrmBRQDeviceKonstanzTest::ShownImage TfrmBRQDeviceKonstanzTest::SaveShownImage() const
{
    ShownImage shown;
    shown.bitmap = imgPreview->SharedBitmap();
    if (imgPreview->Params())
        shown.params = *imgPreview->Params();
    shown.pendingStoredPath = m_pendingStoredPath;
    shown.sourceFileName = SourceFileName;
    shown.keptSource = m_keptSource;
    shown.detectedDate = DetectedDate;
    shown.dateText = edDateTime->text();
    // Reading the date of a candidate also writes it into the item, so the item's date has to be
    // kept along with the text field.
    shown.itemDate = Test() ? Test()->Date : 0;
    shown.modified = IsModified();
    shown.pixelsForDisplay = m_pixelsForDisplay;
    // Carries an interrupted header request along, so a declined import can resume it.
    shown.awaitedHeader = m_headerBeforeImport;
    return shown;
}

void TfrmBRQDeviceKonstanzTest::RestoreShownImage(const ShownImage& shown)
{
    // Here the kept source is the candidate's copy. It goes unless the restored image uses the
    // same file, and again only from the temporary folder.
    if (!m_keptSource.isEmpty() && m_keptSource != shown.keptSource && m_keptFolder &&
        m_keptSource.startsWith(m_keptFolder->path() + QLatin1Char('/')))
        QFile::remove(m_keptSource);
    SetPreviewQuietly([&] {
        imgPreview->SetBitmap(shown.bitmap);
        if (shown.params)
            imgPreview->SetParams(*shown.params);
        else
            imgPreview->ClearParams();
    });
    m_keptSource = shown.keptSource;
    m_pendingStoredPath = shown.pendingStoredPath;
    m_pixelsForDisplay = shown.pixelsForDisplay;
    SourceFileName = shown.sourceFileName;
    DetectedDate = shown.detectedDate;
    edDateTime->setText(shown.dateText);
    if (Test())
        Test()->Date = shown.itemDate;
    // Set after the fields, so the page ends with the recorded state whatever the assignments
    // before it have triggered.
    SetModified(shown.modified);
    // The restored image may have had a header and no pixels yet, in which case its decode starts
    // over.
    if (!m_pendingStoredPath.isEmpty())
        StartStoredDecode(m_pendingStoredPath);
    m_headerBeforeImport.reset();
    if (shown.awaitedHeader)
        RequestStoredHeader(*shown.awaitedHeader);
    pbImage->update();
    pbImageInfo->update();
}

// ---------------------------------------------------------------- tags and dates

QString TfrmBRQDeviceKonstanzTest::GetDicomTagFrom(const DicomTagList* tags, std::uint16_t group,
                                                   std::uint16_t element, const QString& def)
{
    // The default covers missing tags, the pair 0,0 and an absent element. An element that is
    // present but blank gives an empty string, not the default.
    if (!tags || (group == 0 && element == 0) || !tags->Contains(group, element))
        return def;
    return tags->GetTagText(group, element).trimmed();
}

QString TfrmBRQDeviceKonstanzTest::GetDicomTag(std::uint16_t group, std::uint16_t element, const QString& def) const
{
    const ImageParams* params = imgPreview->Params();
    return GetDicomTagFrom(params ? &params->tags : nullptr, group, element, def);
}

// Tries three sources and takes the first that gives a date: acquisition date (0008,0022) with its
// time, then the combined acquisition date and time (0008,002A), then study date and time. If none
// does, the field is cleared and the item gets 0.
void TfrmBRQDeviceKonstanzTest::ReadDicomImageDate()
{
    const QString acquisitionDate = GetDicomTag(0x0008, 0x0022, QString());
    TDateTime date = 0;
    // Date and time are joined into one string for the parser. A time without a date is not tried.
    if (!acquisitionDate.isEmpty())
        date = ParseCompactDateTime(acquisitionDate + GetDicomTag(0x0008, 0x0032, QString()));
    if (date == 0)
        date = ParseCompactDateTime(GetDicomTag(0x0008, 0x002A, QString()));
    if (date == 0)
        date = ParseCompactDateTime(GetDicomTag(0x0008, 0x0020, QString()) + GetDicomTag(0x0008, 0x0030, QString()));
    if (date > 0)
        edDateTime->setText(TestPageChecks::FormatShortDate(date));
    else
        edDateTime->clear();
    if (Test())
        Test()->SetDate(date);
    NotifyChanged();
}

void TfrmBRQDeviceKonstanzTest::ReadStoredImageDate(const QString& stored)
{
    ReadDicomImageDate();
    // The side file holds the date the user confirmed, changed or cleared; the
    // file's own tags keep only their time of day when they name the same day.
    TDateTime sideDate = 0;
    QString source;
    if (!TBRQTestClass::ReadSidecarJson(TBRQTestClass::SidecarPath(stored), sideDate, source))
        return;
    // The field was just filled from the tags, so this is the file's own date.
    const TDateTime shown = GetEnteredDate();
    // On the same day the side file adds nothing, and returning here keeps the time of day the
    // tags gave the item. A different or a cleared date in the side file wins.
    if (sideDate > 0 && shown > 0 && DayNumber(sideDate) == DayNumber(shown))
        return;
    TBRQTestClass* item = Test();
    if (sideDate > 0)
        edDateTime->setText(TestPageChecks::FormatShortDate(sideDate));
    else
        edDateTime->clear();
    if (item)
        item->SetDate(sideDate);
    NotifyChanged();
}

// ---------------------------------------------------------------- volume layers

TfrmBRQDeviceKonstanzTest* TfrmBRQDeviceKonstanzTest::PairPage(bool contrast) const
{
    // Finds the page for the contrast or homogeneity image that belongs to this test type. The
    // result is null without a container, for a type that has no such pair, or if the page found
    // is of another class.
    if (!Container)
        return nullptr;
    const int type = contrast ? TBRQTestClass::GetKontrastType(TestType()) : TBRQTestClass::GetHomogenType(TestType());
    if (type == 0)
        return nullptr;
    return qobject_cast<TfrmBRQDeviceKonstanzTest*>(Container->FindPageByType(type));
}

void TfrmBRQDeviceKonstanzTest::TakeVolumeLayer(const ImageView& layer, const QString& dateText)
{
    // An empty layer leaves the page exactly as it was, so this comes before anything is dropped.
    if (layer.Bitmap().Width() < 1)
        return;
    // The pair page may still be storing what it showed: that save ends first.
    WaitForPendingSave();
    StopLoadThread();
    EndLoadingCaption();
    RestoreButtonStates();
    // All that was under way on the page is given up: a waiting import, an awaited header and the
    // kept source. With no kept source the next save encodes the layer's bitmap.
    m_beforeImport.reset();
    m_awaitingDuplicateCheck = false;
    ++m_storedRequest;
    m_awaitingStoredHeader = false;
    m_headerBeforeImport.reset();
    DropKeptSource();
    m_pendingStoredPath.clear();
    SetPreviewQuietly([&] {
        imgPreview->SetBitmap(layer.Bitmap());
        // The page's old tags go: the layer's own describe it.
        if (layer.Params())
            imgPreview->SetParams(*layer.Params());
        else
            imgPreview->ClearParams();
    });
    // The layer holds its original grey values, so PrepareDicomWrite keeps window and rescale for
    // it where depth and parameters allow.
    m_pixelsForDisplay = false;
    imgPreview->viewport()->update();
    edDateTime->setText(dateText);
    // A layer is new content even when the date text did not change.
    SetModified(true);
    pbImage->update();
    NotifyChanged();
}

// The returned function uses this page, so it must not outlive it. ImportDVTClick keeps to that by
// deleting the dialog before it returns.
std::function<void(bool contrast, const ImageView& slice)> TfrmBRQDeviceKonstanzTest::MakeLayerHandOver()
{
    return [this](bool contrast, const ImageView& slice) {
        if (slice.Bitmap().Width() <= 2)
            return;
        // The volume's date, as the layer selector's caller takes it from the file.
        const ImageParams* params = slice.Params();
        // The study date comes first here and the acquisition date second. If neither gives a
        // date, the text already in the field is handed over with the layer.
        QString text = GetDicomTagFrom(params ? &params->tags : nullptr, 0x0008, 0x0020, QString());
        if (text.isEmpty())
            text = GetDicomTagFrom(params ? &params->tags : nullptr, 0x0008, 0x0022, QString());
        const TDateTime date = text.isEmpty() ? 0 : CompactToDateTimePadded(text);
        if (date > 0)
            edDateTime->setText(TestPageChecks::FormatShortDate(date));
        if (TfrmBRQDeviceKonstanzTest* page = PairPage(contrast))
            page->TakeVolumeLayer(slice, edDateTime->text());
    };
}

void TfrmBRQDeviceKonstanzTest::ImportDVTClick()
{
    auto* dialog = new TfmBRQDVTKonstanzSelector(this, MakeLayerHandOver());
    dialog->exec();
    delete dialog;
}

// ---------------------------------------------------------------- side file, delete, commit

int TfrmBRQDeviceKonstanzTest::WriteSidecarJson()
{
    return WriteSidecarStep(nullptr);
}

bool TfrmBRQDeviceKonstanzTest::DeleteItem()
{
    // A save still running could put the file back after it was deleted.
    WaitForPendingSave();
    const QString stored = StoredFilePath();
    // A file that stays: the page keeps showing it and the item stays as it is.
    if (!RemoveStoredFileOrExplain(stored))
        return false;
    StopLoadThread();
    EndLoadingCaption();
    RestoreButtonStates();
    m_beforeImport.reset();
    m_awaitingDuplicateCheck = false;
    // Makes a header answer still on its way for the deleted file count as outdated.
    ++m_storedRequest;
    m_awaitingStoredHeader = false;
    m_headerBeforeImport.reset();
    DropKeptSource();
    m_pendingStoredPath.clear();
    SetPreviewQuietly([this] { imgPreview->Clear(); });
    m_pixelsForDisplay = false;
    edDateTime->clear();
    DetectedDate = 0;
    if (!stored.isEmpty()) {
        const QString side = TBRQTestClass::SidecarPath(stored);
        if (QFileInfo(side).isFile())
            QFile::remove(side);
    }
    NotifyChanged();
    pbImage->update();
    pbImageInfo->update();
    WriteSidecarJson();
    // The deletion is already done on disk, so leaving the page has nothing more to store.
    SetModified(false);
    return true;
}

bool TfrmBRQDeviceKonstanzTest::KeepDicomSource(const QString& path)
{
    // Removes the previous temporary copy before the new path takes its place.
    DropKeptSource();
    m_keptSource = path;
    return true;
}

void TfrmBRQDeviceKonstanzTest::DropKeptSource()
{
    // A stored file can be the kept source too. It lies outside the temporary folder, so its path
    // is forgotten and the file stays.
    if (!m_keptSource.isEmpty() && m_keptFolder && m_keptSource.startsWith(m_keptFolder->path() + QLatin1Char('/')))
        QFile::remove(m_keptSource);
    m_keptSource.clear();
}

// Prepares a save without writing anything. The returned work holds copies of all it needs and
// touches no widget, so it can run on another thread. An empty work means that there is nothing to
// write, and the reason then says why.
PageSave::Work TfrmBRQDeviceKonstanzTest::PrepareDicomWrite(const QString& path, const QByteArray& sidecar,
                                                            const std::shared_ptr<StoredHeader>& header,
                                                            QString* reason)
{
    // The finished DICOM temporary is moved together with the side file.
    auto finished = std::make_shared<QString>();
    DicomWriter::Options options;
    options.transferSyntax = QString::fromLatin1(DicomWriter::Jpeg2000Lossless);
    // The writer gets a plain pointer to this string. The work below holds the shared pointer,
    // which keeps the string alive until the save is over.
    options.finishedTemporary = finished.get();
    const ImageParams* params = imgPreview->Params();
    DicomTagList tags = params ? params->tags : DicomTagList();
    const TDateTime date = GetEnteredDate();
    // The entered date goes into the acquisition date, the first place ReadDicomImageDate looks.
    // Without one the existing tag stays.
    if (date > 0)
        tags.SetTagString(0x0008, 0x0022, FormatDateTime(QStringLiteral("yyyyMMdd"), date));

    // What the encode needs is copied here; the encode itself (seconds for a
    // large picture) runs on a worker.
    std::function<ImagingResult()> encode;
    if (!m_keptSource.isEmpty()) {
        // The file's own pixels, losslessly: never the windowed preview.
        const QString source = m_keptSource;
        // Absolute paths are compared, so the same file written in two ways is still recognised.
        const bool sameFile = QFileInfo(source).absoluteFilePath() == QFileInfo(path).absoluteFilePath();
        encode = [source, path, tags, options, sameFile] {
            // The stored file itself with new tags (a changed date, patient
            // data): its pixel bytes are kept as they are when they are
            // already in the syntax we store, so nothing is decoded or encoded.
            if (sameFile) {
                const DicomPreflight::Result check = DicomPreflight::CheckFile(path);
                // DICOM pads a UID to an even length, usually with a null character. Without
                // trimming, a matching syntax would look different and the pixels would be encoded
                // again for nothing.
                QString syntax = check.transferSyntax;
                while (syntax.endsWith(QChar(0)) || syntax.endsWith(QLatin1Char(' ')))
                    syntax.chop(1);
                if (check.ok && check.hasPixelData && syntax == options.transferSyntax)
                    return DicomWriter::InjectTags(path, tags, options);
            }
            return DicomWriter::Transcode(source, path, tags, options);
        };
    } else {
        if (m_pendingStoredPath.isEmpty() && imgPreview->Bitmap().IsEmpty()) {
            if (reason)
                *reason = ImagingCodeText(ImagingCode::Empty);
            return {};
        }
        PixelBitmap bitmap = imgPreview->Bitmap();
        RemoveForeignPixelDescription(tags);
        int bitsStored = bitmap.BitCount() == 16 ? 16 : 8;
        bool invert = false;
        // Applies to decoded display pixels, to bitmaps without 16 bits and to pixels without
        // parameters. In none of these cases would the old window or rescale fit the values.
        if (m_pixelsForDisplay || bitmap.BitCount() != 16 || !params) {
            // Shown values: no window, no rescale, the pixels are what is seen.
            RemoveWindowAndRescale(tags);
            options.displayValues = bitmap.BitCount() == 16;
        } else {
            // Native values of a layer: its window and rescale still apply,
            // shifted like the loader shifted signed data.
            bitsStored = std::clamp(params->bitsPerSample, 9, 16);
            // Signed pixels were shifted when they were loaded, so the tag takes the intercept
            // held in the parameters, which goes with the values in the bitmap.
            if (params->signedOffset != 0)
                tags.SetTagString(0x0028, 0x1052, QString::number(params->rescaleIntercept, 'g', 12));
            // MONOCHROME1 shows low values bright, so the values are turned round. The window
            // centre has to be mirrored with them: with 12 bits the top is 4095 and a centre of
            // 1000 becomes 3095. The width stays.
            if (params->photometric == QLatin1String("MONOCHROME1")) {
                invert = true;
                const int top = (1 << bitsStored) - 1;
                if (params->windowWidth > 0)
                    tags.SetTagString(0x0028, 0x1050, QString::number(top - params->windowCenter, 'g', 12));
                // Lookup table and rescale refer to the values before the inversion and would be
                // wrong for the new ones.
                tags.DeleteTag(0x0028, 0x3010);
                tags.DeleteTag(0x0028, 0x1052);
                tags.DeleteTag(0x0028, 0x1053);
                tags.DeleteTag(0x0028, 0x1054);
            }
        }
        encode = [bitmap, invert, bitsStored, path, tags, options]() mutable {
            if (invert) {
                // With 12 bits a value of 100 becomes 3995. Anything above 4095 is first limited
                // to it and so becomes 0 instead of wrapping round.
                const int top = (1 << bitsStored) - 1;
                for (int y = 0; y < bitmap.Height(); ++y)
                    for (int x = 0; x < bitmap.Width(); ++x)
                        bitmap.SetGrayAt(x, y, std::uint16_t(top - std::min<int>(bitmap.GrayAt(x, y), top)));
            }
            return DicomWriter::Save(path, bitmap, bitsStored, tags, options);
        };
    }
    // The order keeps the old pair intact for as long as possible: encode into a temporary file,
    // read its header back, prepare the side file, and only then move both into place.
    return [encode = std::move(encode), finished, path, sidecar, header]() -> PageSave::Outcome {
        finished->clear();
        const ImagingResult result = encode();
        if (!result.ok())
            return {false, result.ErrorText()};
        // What the page takes over once stored, read here: the window's
        // thread reads nothing between the two files.
        header->ok = ImageLoader::ReadDicomHeader(*finished, &header->tags).ok();
        QString why;
        const QString side = SidecarJson::PathFor(path);
        const QString sideTemporary = StoredPair::Stage(side, sidecar, &why);
        if (sideTemporary.isEmpty()) {
            // Without a side file the picture must not be stored alone, so its finished temporary
            // is removed as well.
            QFile::remove(*finished);
            return {false, why};
        }
        if (!StoredPair::Apply({{*finished, path}, {sideTemporary, side}}, &why))
            return {false, why};
        return {true, QString()};
    };
}

int TfrmBRQDeviceKonstanzTest::Commit(bool force)
{
    // Leaving the page stores it in the background; a forced save (saving
    // all, closing) returns only when it is complete.
    return CommitImage(force, !force);
}

int TfrmBRQDeviceKonstanzTest::CommitImage(bool force, bool background, bool asItStands)
{
    // With asItStands a success is reported as nothing done; a failure still comes through.
    const auto outcome = [asItStands](int result) { return asItStands && result != crFailed ? crNothing : result; };
    // A save still running decides: its outcome is this commit's.
    if (IsSaving())
        return WaitForPendingSave();
    // An image still waiting for the other pages is decided now: the page is
    // being left, and it must not go out unasked.
    if (m_awaitingDuplicateCheck) {
        // Cleared before the question, because a message box keeps processing events and a page
        // that ends its load meanwhile would otherwise ask the same question again.
        m_awaitingDuplicateCheck = false;
        if (AskDuplicate())
            AcceptImport();
        else
            DeclineImport();
    }
    // Tested after the waiting import was decided, since accepting it is what marks the page as
    // modified.
    if (!IsModified())
        return crNothing;
    const QString stored = StoredFilePath();
    // A page without an image can still have a changed note or date, so the side file is written
    // alone.
    if (ImageWidth() <= 2)
        return outcome(FinishCommit());
    QString reason;
    PageSave::Work write;
    QByteArray sidecar;
    // Filled by the work on its thread and read by FinishImageSave afterwards; shared ownership
    // keeps it alive for both.
    auto header = std::make_shared<StoredHeader>();
    if (stored.isEmpty())
        reason = QStringLiteral("Der Speicherort liegt nicht im Geräteordner.");
    else if (!SidecarBytes(&sidecar))
        reason = QStringLiteral("Die Begleitdatei konnte nicht erstellt werden.");
    else
        write = PrepareDicomWrite(stored, sidecar, header, &reason);
    // A save that could not even be prepared ends in the same place as one that failed while
    // writing, so both report and keep changes alike.
    if (!write)
        return outcome(FinishImageSave(stored, {false, reason}, force, header));
    if (background)
        return StartBackgroundSave(std::move(write),
                                   [this, stored, force, outcome, header](const PageSave::Outcome& written) {
                                       return outcome(FinishImageSave(stored, written, force, header));
                                   });
    // The forced way runs the same work and the same ending, but waits for it here.
    return outcome(FinishImageSave(stored, PageSave::RunNow(std::move(write)), force, header));
}

int TfrmBRQDeviceKonstanzTest::FinishImageSave(const QString& stored, const PageSave::Outcome& written, bool force,
                                               const std::shared_ptr<StoredHeader>& header)
{
    // The modified flag stays set. A forced save shows no message of its own, so its caller has to
    // act on crFailed.
    if (!written.ok) {
        // The page keeps its changes: leaving it again tries once more.
        if (!force) {
            ShowStoredFileFailure(stored.isEmpty() ? SourceFileName : stored, written.reason);
        }
        return crFailed;
    }
    // Later commits (a changed date) start from what is stored now.
    if (header && header->ok) {
        // The stored image may still be waiting for its pixels; this is noted so that the pending
        // path can follow the file just written.
        const bool pending = !m_pendingStoredPath.isEmpty();
        if (imgPreview->Params()) {
            ImageParams params = *imgPreview->Params();
            params.tags = header->tags;
            SetPreviewQuietly([&] { imgPreview->SetParams(params); });
        }
        DropKeptSource();
        // The temporary copy is replaced by the stored file. If just the date changes next, source
        // and target are then the same file, and its tags can be replaced without encoding the
        // pixels again.
        m_keptSource = stored;
        if (pending)
            m_pendingStoredPath = stored;
    }
    // The side file landed with the picture.
    SidecarLanded();
    SetModified(false);
    ReportCorrectedDefect();
    return crSaved;
}

int TfrmBRQDeviceKonstanzTest::FinishCommit()
{
    const int result = WriteSidecarJson();
    // Any other result leaves the page modified, so the next commit tries again.
    if (result == 1) {
        SetModified(false);
        ReportCorrectedDefect();
    }
    return result;
}

// Acts only on an item with a found defect whose check now passes. The new status also ends the
// condition at the top, so a later save does not report the same correction twice.
void TfrmBRQDeviceKonstanzTest::ReportCorrectedDefect()
{
    TBRQTestClass* item = Test();
    if (!item || item->Mangel.status != dfDefectFound)
        return;
    if (!item->Check())
        return;
    item->Mangel.corrected_by_praxis = dfCorrectedNotUploaded;
    // The upload reads the entry copy: it must hold the correction whether or
    // not the server hears of it now.
    if (TBRQTestDeviceClass* device = item->TestDevice(); device && device->EntryCopy)
        device->EntryCopy->UpdateDefect(item->Mangel);
    // The server hears of it on a worker; a newer state replaces one still waiting.
    DefectUpdateSender::Instance().Send(item->Mangel);
}

// ---------------------------------------------------------------- validation

int TfrmBRQDeviceKonstanzTest::Validate()
{
    // The checks run from the basic to the specific, and the first one that fails gives the state:
    // image, date, future date, then the dates of related files.
    if (ImageWidth() < 2)
        return tsImageMissing;
    const TDateTime date = GetEnteredDate();
    if (date == 0)
        return tsNoDate;
    // Lives until the end of the method, so the file and date questions in ValidateDates are still
    // asked within this scope.
    const TestCheckScope scope;
    if (date > TestCheckScope::Now())
        return tsFutureDate;
    return ValidateDates(date);
}

int TfrmBRQDeviceKonstanzTest::ValidateDates(TDateTime imageDate)
{
    TBRQTestClass* item = Test();
    // Without an item there is nothing to compare with, and the date passes.
    if (!item)
        return tsPassed;
    const int type = item->TestType;
    // A corrected item may rely on files sent with the first submission.
    const auto locate = [item](int related) {
        QString path = item->GetTestFilePath(related, false);
        if (!path.isEmpty() && TestCheckScope::IsFile(path))
            return path;
        // The second lookup is limited to items with a found defect or a confirmed correction; for
        // all others a missing file counts as missing.
        if (item->Mangel.status == dfDefectFound || item->Mangel.status == dfCorrectionConfirmed) {
            path = item->GetTestFilePath(related, true);
            if (!path.isEmpty() && TestCheckScope::IsFile(path))
                return path;
        }
        return QString();
    };
    // An unreadable side file gives 0, which compares as earlier than any real date.
    const auto sideDate = [](const QString& stored) {
        TDateTime date = 0;
        QString source;
        if (!TBRQTestClass::ReadSidecarJson(TBRQTestClass::SidecarPath(stored), date, source))
            return TDateTime(0);
        return date;
    };
    // Most comparisons below go by whole days, so the time of day of an image does not matter.
    const int imageDay = DayNumber(imageDate);

    if (type == ttUraufnahme || type == ttAbnahmeKontrast || type == ttAbnahmeHomogen) {
        const QString report = locate(ttAbnahmeXray);
        if (report.isEmpty())
            return tsAbnahmeDocumentMissing;
        const TDateTime reportDate = sideDate(report);
        // The report may lie up to 7 days from the image; 8 days already fail. The line below then
        // tells whether the report came too long before the image or after it.
        if (DaysBetween(reportDate, imageDate) < 8)
            return tsPassed;
        return imageDate > reportDate ? tsAbnahmeDocBeforeReference : tsAbnahmeDocTooFar;
    }
    if (TBRQTestClass::IsKonstanzImageType(type)) {
        const TBRQTestDeviceClass* device = item->TestDevice();
        // A DVT device is measured against its contrast acceptance image, any other device against
        // the reference image.
        const QString reference = locate(device && device->IsDVT() ? ttAbnahmeKontrast : ttUraufnahme);
        const auto* image = dynamic_cast<const TBRQTestImageClass*>(item);
        if (reference.isEmpty()) {
            // A missing reference is tolerated only when the item is an image that says it needs
            // none. An existing one may be from the same day as the image but not from a later
            // one.
            if (!image || image->IsReferenceRequired())
                return tsReferenceImageMissing;
        } else if (DayNumber(sideDate(reference)) > imageDay) {
            return tsKonstanzBeforeReference;
        }
        const QString report = locate(TBRQTestImageClass::GetReportType(type));
        if (report.isEmpty())
            return tsDocumentMissing;
        // The report has to be from the day of the image or later.
        if (DayNumber(sideDate(report)) < imageDay)
            return tsKonstanzDocBeforeImage;
        _BRQ_FILE_TIME_STAMP first;
        _BRQ_FILE_TIME_STAMP second;
        // Two tests of the series must not share a day. A stamp without a date is skipped, and the
        // state returned names the type that already uses the day.
        item->GetSiblingStamps(first, second, false);
        for (const _BRQ_FILE_TIME_STAMP* sibling : {&first, &second})
            if (sibling->date > 0 && DayNumber(sibling->date) == imageDay)
                return TBRQTestClass::DateUsedState(sibling->testtyp);
        return tsPassed;
    }
    if (type >= ttPatient1 && type <= ttPatient4) {
        const int days = DaysBetween(imageDate, TestCheckScope::Today());
        // The larger limit has to be tested first, or the hint would hide the error: 100 days
        // pass, 101 give the hint and 181 the error.
        if (days > 180)
            return tsOlderThan3Months;
        if (days > 100)
            return tsOlderThan3MonthsHint;
    }
    return tsPassed;
}
