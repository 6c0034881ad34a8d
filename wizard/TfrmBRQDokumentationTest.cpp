/*
 * Shows, imports, merges and stores the PDF report of one test item. Binding only notes the stored
 * path; the bytes are read when the page is shown or a caller needs them, and they reach the page
 * through ShowDocument, as imported pages do. Other formats are converted to PDF first, then
 * ImportPdf joins the new pages with the shown ones. Commit writes the PDF and its side file
 * together, or the side file alone when the pages are unchanged. Workers get copies or locals of a
 * waiting caller; the page's members are changed on the user interface thread.
 */
#include "wizard/TfrmBRQDokumentationTest.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/Clock.h"
#include "foundation/core/SharedConstants.h"
#include "foundation/core/UiThreadWork.h"
#include "foundation/core/Windows1252.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/StoredPair.h"
#include "foundation/settings/ClientSettingsIni.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/UiServices.h"
#include "imaging/convert/DocumentConverter.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/dialogs/TfmConvertProgress.h"
#include "imaging/dialogs/TfmScanDoc.h"
#include "imaging/pdf/PdfDecoderClient.h"
#include "imaging/pdf/PdfPages.h"
#include "imaging/view/ImageView.h"
#include "imaging/view/PdfDocumentView.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "wizard/DefectUpdateSender.h"
#include "wizard/PaintBox.h"
#include "wizard/StoredFileRemoval.h"
#include "wizard/TestPageChecks.h"

#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <climits>

using BRQClient::_BRQ_BUTTON;

namespace {

const QString kUnsupported =
    QStringLiteral("Bitte importieren Sie das Dokument in einem der folgenden Formate:\nPDF, TXT, RTF, DOCX, HTML");
const QString kImporting = QStringLiteral("Daten werden importiert...");
const QString kLoading = QStringLiteral("Daten werden geladen");

// The conversion used as long as SetConversion has not put another in place. What input means
// depends on kind: for Text and Rtf it is the decoded text itself, for Docx and Html the path of
// the file.
ImagingResult RunConverter(DocumentConverter& converter, TfrmBRQDokumentationTest::DocumentKind kind,
                           const QString& input, const QString& target)
{
    using Kind = TfrmBRQDokumentationTest::DocumentKind;
    // There is no default label, so a compiler can warn when a kind is added without a case; a
    // value outside the enum falls through to NotSupported.
    switch (kind) {
    case Kind::Text:
        return converter.ConvertTextToPDF(input, target);
    case Kind::Rtf:
        return converter.ConvertRTFToPDF(input, target);
    case Kind::Docx:
        return converter.ConvertDocxToPDF(input, target);
    case Kind::Html:
        return converter.ConvertHTMLToPDF(input, target);
    }
    return ImagingResult::Failure(ImagingCode::NotSupported);
}

// One replacement shared by all pages. It starts empty, and empty means RunConverter.
TfrmBRQDokumentationTest::Conversion& CurrentConversion()
{
    static TfrmBRQDokumentationTest::Conversion conversion;
    return conversion;
}

// The kind a file name asks for; nothing for a PDF or anything else.
bool KindOf(const QString& path, TfrmBRQDokumentationTest::DocumentKind* kind)
{
    using Kind = TfrmBRQDokumentationTest::DocumentKind;
    // Only the part after the last dot counts, in any case: "Bericht.v2.DOCX" gives docx. When the
    // result is false, *kind has not been written and must not be read.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("txt"))
        *kind = Kind::Text;
    else if (suffix == QLatin1String("rtf"))
        *kind = Kind::Rtf;
    else if (suffix == QLatin1String("docx"))
        *kind = Kind::Docx;
    else if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        *kind = Kind::Html;
    else
        return false;
    return true;
}

bool ReadFileBytes(const QString& path, QByteArray* bytes, QString* error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Die Datei konnte nicht geöffnet werden. ") + file.errorString();
        return false;
    }
    *bytes = file.readAll();
    // readAll has no error result of its own, so only the file's error state tells a broken read
    // from a complete one. After a failure *bytes may hold part of the file.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Die Datei konnte nicht gelesen werden. ") + file.errorString();
        return false;
    }
    return true;
}

} // namespace

// Lays the PDF view over the base's image view. The image view stays hidden but still gives the
// place to draw in and holds a small first page, so it must be kept in step with the document.
TfrmBRQDokumentationTest::TfrmBRQDokumentationTest(QWidget* owner)
    : TfrmBRQTestSub(owner)
{
    cbMonitorKonstanz.Name = QStringLiteral("cbMonitorKonstanz");
    cbMonitorKonstanz.Caption = QStringLiteral("Führen Sie die regelmäßige Monitorkonstanzprüfung durch?");
    cbMonitorKonstanz.Checked = false;
    // Hidden until LoadStored finds an item of the monitor acceptance type.
    cbMonitorKonstanz.Visible = false;
    cbMonitorKonstanz.BoxSize = 20;
    cbMonitorKonstanz.CaptionSpacing = 6;
    cbMonitorKonstanz.ControlSpacing = 8;
    cbMonitorKonstanz.FontSize = 10;

    MultiSelect = true;
    FileFilter = QStringLiteral("Unterstützte (*.pdf *.txt *.rtf *.PDF *.TXT *.RTF);;PDF (*.pdf *.PDF);;"
                                "Text (*.txt *.TXT);;Rich Text (*.rtf *.RTF)");

    // The document is shown by a PDF view over the image view's place.
    pdfPreview = new PdfDocumentView(pnImageHolder);
    pdfPreview->setObjectName(QStringLiteral("pdfPreview"));
    pdfPreview->setFrameShape(QFrame::NoFrame);
    pdfPreview->setGeometry(imgPreview->geometry());
    imgPreview->hide();
    imgPreview->installEventFilter(this);
    // A hidden view gets its move and resize events only when shown: the
    // holder's resize tells when the page laid the image view out anew.
    pnImageHolder->installEventFilter(this);
    edDateTime->installEventFilter(this);
    pdfPreview->viewport()->installEventFilter(this);

    if (_BRQ_BUTTON* scan = ButtonBar.FindButtonByName(QStringLiteral("btScan"))) {
        scan->Visible = true;
        scan->OnClick = [this](QObject*) { ScanClick(); };
    }
    // 0 is no zoom step: ZoomBy takes it as the 100 % command. 0.8 undoes 1.25, so a click in and
    // a click out lead from 1.0 over 1.25 back to 1.0.
    const std::pair<const char*, double> zooms[] = {{"btZoomIn", 1.25}, {"btZoomOut", 0.8}, {"btZoom100", 0}};
    for (const auto& [name, factor] : zooms)
        if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(QString::fromLatin1(name))) {
            // A plain local, because a lambda cannot capture a structured binding before C++20.
            const double f = factor;
            button->OnClick = [this, f](QObject*) { ZoomBy(f); };
        }

    // The base's handlers must be saved before the assignments below replace them; saved
    // afterwards, the new handlers would call themselves without end.
    m_basePaintInfo = pbImageInfo->OnPaint;
    m_baseInfoMouseMove = pbImageInfo->OnMouseMove;
    m_baseInfoMouseUp = pbImageInfo->OnMouseUp;
    // The base paints first, so that the check box lies on top of its drawing.
    pbImageInfo->OnPaint = [this](QPainter& p) {
        if (m_basePaintInfo)
            m_basePaintInfo(p);
        PaintCheckBox(p);
    };
    // The check box is asked first, and the base sees the mouse only where the box did not take
    // it.
    pbImageInfo->OnMouseMove = [this](const QPoint& pos) {
        if (!CheckBoxMouseMove(pos) && m_baseInfoMouseMove)
            m_baseInfoMouseMove(pos);
    };
    pbImageInfo->OnMouseUp = [this](const QPoint& pos) {
        if (!CheckBoxMouseUp(pos) && m_baseInfoMouseUp)
            m_baseInfoMouseUp(pos);
    };

    // The base runs this callable at the end of binding, which is how LoadStored gets called for
    // each newly bound item.
    TfrmBRQTestSub::LoadStoredFile = [this](TfrmBRQTestSub*) { LoadStored(); };
}

TfrmBRQDokumentationTest::~TfrmBRQDokumentationTest()
{
    // Comes first, because the end of a running save calls back into FinishDocumentSave and needs
    // the members that go away after this body.
    FinishSaveBeforeDestruction();
    imgPreview->removeEventFilter(this);
    pnImageHolder->removeEventFilter(this);
    edDateTime->removeEventFilter(this);
}

// Takes effect for all pages from the next conversion on; an empty Conversion brings RunConverter
// back.
void TfrmBRQDokumentationTest::SetConversion(Conversion conversion)
{
    CurrentConversion() = std::move(conversion);
}

bool TfrmBRQDokumentationTest::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgPreview && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        pdfPreview->setGeometry(imgPreview->geometry());
    } else if (watched == pnImageHolder && event->type() == QEvent::Resize) {
        // The image view is placed right after its holder.
        QMetaObject::invokeMethod(
            this, [this] { pdfPreview->setGeometry(imgPreview->geometry()); }, Qt::QueuedConnection);
    } else if (watched == pdfPreview->viewport() && event->type() == QEvent::Wheel
               && (static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier)) {
        m_keepFitted = false; // the user zooms: the zoom stays as chosen
    } else if (watched == pdfPreview->viewport() && event->type() == QEvent::Resize && m_keepFitted) {
        // Queued, so that the view has dealt with its own resize before the fit is computed. Both
        // conditions are tested again inside, as the user may have zoomed or the page may have
        // been emptied by then.
        QMetaObject::invokeMethod(
            this, [this] { if (m_keepFitted && m_pageCount > 0) FitPageWidth(); }, Qt::QueuedConnection);
    } else if (watched == edDateTime && event->type() == QEvent::FocusIn) {
        pbImageInfo->update();
        ShowHelpNote(edDateTime, QStringLiteral("Abnahme"), false, QStringLiteral("Hilfe zur Abnahme"));
    } else if (watched == edDateTime && event->type() == QEvent::FocusOut) {
        pbImageInfo->update();
        ShowHelpNote(nullptr, QString(), false, QString());
    }
    return TfrmBRQTestSub::eventFilter(watched, event);
}

// ---------------------------------------------------------------- binding

void TfrmBRQDokumentationTest::LoadStored()
{
    TBRQTestClass* item = Test();
    if (!item)
        return;
    cbMonitorKonstanz.Visible = item->TestType == ttAbnahmeMonitor;
    // Any other item type leaves the box unchecked, whatever the settings hold.
    cbMonitorKonstanz.Checked = cbMonitorKonstanz.Visible && ReadMonitorKonstanz();
    LayoutControls(); // the check box's caption takes room in the info area
    // Has to run before the new path is noted below, because it empties m_unreadStored too.
    ClearDocument();

    const QString stored = StoredFilePath();
    if (!stored.isEmpty() && QFileInfo(stored).isFile()) {
        // Start-up binds every page of every device: the date and source name
        // come from the side file, the PDF is read when the page is shown.
        m_unreadStored = stored;
        // A page already on screen gets no show event for the new item, so its document is read
        // here. On a failure ShowStored has already told the user why.
        if (isVisible() && !LoadPendingDocument())
            return;
        if (item->Date != 0)
            edDateTime->setText(TestPageChecks::FormatShortDate(item->Date));
        else
            edDateTime->clear();
        // The side file's source name survives rebinding even without a date,
        // so a later commit keeps it.
        SourceFileName = item->SourceFileName;
        NotifyChanged();
    }

    if (item->IsMonitorOrKonstanzReportType() && !IsReadOnly()) {
        if (_BRQ_BUTTON* copy = ButtonBar.FindButtonByName(QStringLiteral("btCopyFromSystem"))) {
            copy->Visible = true;
            copy->OnClick = [this](QObject*) { CopyFromSystemClick(); };
            if (item->TestType == ttAbnahmeMonitor)
                copy->Hint = QStringLiteral(
                    "Von Gerät kopieren\nKopieren Sie eine bereits importierte Abnahme von einem anderen Gerät.");
            else
                copy->Hint = QStringLiteral(
                    "Konstanz kopieren\nKopieren Sie eine bereits importierte Konstanzprüfung von einer anderen "
                    "Rubrik dieses Gerät.\n(z.B. Konstanzprüfung 1 nach Konstanzprüfung 2)");
        }
    }
    pbImage->update();
    pbImageInfo->update();
}

namespace {
// Counts reads as they start, the waited-for ones of LoadPendingDocument and the background ones
// of StartStoredLoad alike, whether or not they succeed later.
std::atomic<int> g_storedDocumentReads { 0 };
}

int TfrmBRQDokumentationTest::StoredDocumentReads()
{
    return g_storedDocumentReads.load();
}

// A hook that the background read of StartStoredLoad runs on the worker just before the file is
// opened. It must not touch widgets, and it should be set before a load starts. The waiting read
// in LoadPendingDocument does not call it.
std::function<void()>& TfrmBRQDokumentationTest::BeforeStoredRead()
{
    static std::function<void()> hook;
    return hook;
}

// Runs on a worker and uses no page state; all results travel in StoredRead. Without forView the
// sizes and the first page stay empty, and ShowDocument then loads the view from the bytes alone.
TfrmBRQDokumentationTest::StoredRead TfrmBRQDokumentationTest::ReadStored(const QString& path, bool forView)
{
    UiThreadWork::Note();
    StoredRead read;
    if (ReadFileBytes(path, &read.bytes, &read.error))
        read.pages = PdfPages::PageCount(read.bytes, &read.error);
    // The view's page sizes and the small first page for the checks: each
    // hands the whole file to the decoder helper, so the worker does it.
    if (forView && read.pages > 0 && PdfDecoderClient::PageSizes(read.bytes, &read.sizes) && !read.sizes.isEmpty())
        read.first = PdfDocumentView::RenderPageOf(read.bytes, 0, read.sizes.first(), 200);
    // Sizes are of use only with one entry per page. Three sizes for a document of four pages are
    // dropped together with the first page, and the view is loaded without them.
    if (read.sizes.size() != read.pages) {
        read.sizes.clear();
        read.first = QImage();
    }
    return read;
}

bool TfrmBRQDokumentationTest::ShowStored(const QString& stored, const StoredRead& read)
{
    QString error = read.error;
    // The page count is tested first, so ShowDocument is not called for an unreadable file and the
    // page keeps what it holds.
    if (read.pages < 1 || !ShowDocument(read.bytes, read.pages, &error, read.first, read.sizes)) {
        if (error.isEmpty())
            error = QStringLiteral("Das PDF-Dokument enthält keine Seiten.");
        TfmBRQErrorHelp* help = GetErrorHelp();
        help->SetTopic(1, {stored, error});
        help->ShowHelp(false);
        pbImage->update();
        pbImageInfo->update();
        return false;
    }
    m_documentIsStored = true;
    pbImage->update();
    pbImageInfo->update();
    return true;
}

// Makes sure that a noted stored document is in the page before someone works with it. True also
// means that nothing was waiting. A read that failed here is not repeated: its path is gone, and
// the next call gives true with no pages loaded.
bool TfrmBRQDokumentationTest::LoadPendingDocument()
{
    if (m_unreadStored.isEmpty())
        return true;
    if (m_storedLoad) {
        // Whatever needs the document now waits for the read under way
        // (painting goes on, input is held), so the stored pages are never passed over.
        const std::shared_ptr<StoredLoad> load = m_storedLoad;
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
        // The local load is a second owner of the shared state. The completion handler resets
        // m_storedLoad before it sets arrived, so waiting through the member would lose the
        // object.
        BackgroundTask::WaitUntil([&load] { return load->arrived; });
        QGuiApplication::restoreOverrideCursor();
        return load->shown;
    }
    const QString stored = m_unreadStored;
    // Taken away before the read, because painting goes on during the wait: another call or a show
    // event would otherwise find the path and start a second read.
    m_unreadStored.clear();
    ++g_storedDocumentReads;
    // Read on a worker (it asks the decoder helper); painting goes on, input is held.
    const auto read = BackgroundTask::RunAndWait([stored] { return ReadStored(stored, false); });
    return ShowStored(stored, read.ok ? read.value : StoredRead());
}

// Reads the noted document on a worker while the page shows a caption. Unlike in
// LoadPendingDocument the path stays in m_unreadStored until the answer comes, as the answer is
// checked against it; m_storedLoad marks the read as running.
void TfrmBRQDokumentationTest::StartStoredLoad()
{
    const QString stored = m_unreadStored;
    auto load = std::make_shared<StoredLoad>();
    m_storedLoad = load;
    ++g_storedDocumentReads;
    SetLoadingCaption(true);
    BackgroundTask::Run(
        this,
        [stored] {
            if (const std::function<void()> hook = BeforeStoredRead())
                hook();
            return ReadStored(stored, true);
        },
        [this, load, stored](TaskResult<StoredRead> task) {
            // Reset even when the answer will be dropped; otherwise a page bound to another file
            // would go on waiting for a read that is over.
            m_storedLoad.reset();
            SetLoadingCaption(false);
            // A page emptied or rebound meanwhile keeps what it has now.
            if (m_unreadStored == stored) {
                m_unreadStored.clear();
                StoredRead read = task.ok ? std::move(task.value) : StoredRead();
                if (!task.ok)
                    read.error = task.error;
                load->shown = ShowStored(stored, read);
                if (load->shown)
                    NotifyChanged();
            } else {
                // The answer is for a file the page no longer waits for. A caller held in
                // LoadPendingDocument may go on if nothing is noted now, but gets false if another
                // stored file is still unread.
                load->shown = m_unreadStored.isEmpty();
            }
            // Set last: the waiting caller goes on once it sees this, and shown and the document
            // have to be final by then.
            load->arrived = true;
        });
}

void TfrmBRQDokumentationTest::SetLoadingCaption(bool loading)
{
    // During an import the caption and the view's visibility belong to SetBusy; a read that ends
    // meanwhile must not bring the view back.
    if (m_busy)
        return;
    PlaceholderText = loading ? kLoading : QString();
    pdfPreview->setVisible(!loading);
    pbImage->update();
}

// Not a plain getter: it may block until the stored file has been read. If that read fails, the
// result is whatever the page holds, which can be empty.
const QByteArray& TfrmBRQDokumentationTest::Document()
{
    LoadPendingDocument();
    return m_document;
}

int TfrmBRQDokumentationTest::PageCount()
{
    LoadPendingDocument();
    return m_pageCount;
}

void TfrmBRQDokumentationTest::showEvent(QShowEvent* event)
{
    TfrmBRQTestSub::showEvent(event);
    // Hiding and showing the page during a read brings further show events; the test of
    // m_storedLoad keeps them from starting another read.
    if (!m_unreadStored.isEmpty() && !m_storedLoad)
        StartStoredLoad();
}

// ---------------------------------------------------------------- imports

void TfrmBRQDokumentationTest::AcceptFiles(const QStringList& paths)
{
    if (IsReadOnly())
        return;
    bool skipped = false;
    // The order of the paths is the order of the pages, as each import puts its pages behind those
    // already shown. For a.pdf, b.txt and c.png the pages of a come before those of b, and a
    // single notice after the loop covers c and any other unsupported file.
    for (const QString& path : paths) {
        DocumentKind kind;
        if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf"))
            ImportFile(path);
        else if (KindOf(path, &kind))
            ConvertToPdf(kind, path);
        else
            skipped = true;
    }
    if (skipped)
        UiServices::Current().Notify(this, kUnsupported, QMessageBox::Information);
}

bool TfrmBRQDokumentationTest::ImportFile(const QString& path)
{
    // Refused while an import runs, because both would start from the same shown pages and the
    // later result would drop the pages of the earlier one.
    if (path.isEmpty() || !QFileInfo::exists(path) || m_busy)
        return false;
    // The document being stored is what new pages join: its save ends first.
    WaitForPendingSave();
    DocumentKind kind;
    if (KindOf(path, &kind))
        return ConvertToPdf(kind, path);
    // Whatever KindOf does not know is tried as a PDF; if it is none, the failure is shown by
    // ImportPdf.
    return ImportPdf(path, path);
}

// path is the file that is read, sourceName the one the user chose. They differ after a
// conversion, where the side file's source name and the detected date must come from the user's
// document and not from the work file.
bool TfrmBRQDokumentationTest::ImportPdf(const QString& path, const QString& sourceName)
{
    // New pages join the stored ones, never replace them unseen: a stored
    // document that cannot be read stops the merge and stays as it is.
    const bool storedShown = LoadPendingDocument();
    const QString stored = StoredFilePath();
    // The second condition catches a stored document whose read failed earlier:
    // LoadPendingDocument then gives true because nothing is noted any more, but there are no
    // pages while the file still exists. Going on would replace it with the new pages alone.
    if (!storedShown || (m_pageCount <= 0 && !stored.isEmpty() && QFileInfo(stored).isFile())) {
        ShowStoredFileFailure(stored.isEmpty() ? sourceName : stored,
                              QStringLiteral("Das gespeicherte PDF-Dokument konnte nicht gelesen werden. Die neuen "
                                             "Seiten wurden nicht hinzugefügt, das gespeicherte Dokument bleibt "
                                             "unverändert."));
        return false;
    }
    // Each return below has to end this with SetBusy(false), or later imports are refused. The one
    // exception is the return for a page that no longer exists.
    SetBusy(true);
    // Reading, normalising and merging a large scan takes seconds: it runs on a
    // worker behind the progress dialog, with copies of what the page shows.
    struct Merge {
        QByteArray merged;
        // Stays at -1 until the incoming pages are counted; anything below 1 is reported as a
        // document that could not be loaded.
        int added = -1;
        int expected = 0;
        PdfPages::Result result;
        QString error;
        QImage first;
        QList<QSizeF> sizes;
        TDateTime detected = 0;
    };
    Merge merge;
    const QByteArray shown = m_document;
    const int shownPages = m_pageCount;
    std::atomic<bool> cancelled { false };
    // Events are handled while the progress dialog is up, so the page can be deleted meanwhile.
    // self is null then, and no member may be touched.
    QPointer<TfrmBRQDokumentationTest> self(this);
    // The work uses locals of this method by reference and therefore relies on Run not returning
    // before the work has ended.
    TfmConvertProgress::Run(
        this,
        [&merge, &path, &sourceName, &shown, shownPages] {
            UiThreadWork::Note();
            QByteArray incoming;
            if (ReadFileBytes(path, &incoming, &merge.error)) {
                // Decrypted and rewritten once, so every later merge reads plain qpdf output.
                const PdfPages::Result normalised = PdfPages::Normalise(&incoming);
                if (normalised)
                    merge.added = PdfPages::PageCount(incoming, &merge.error);
                else
                    merge.error = normalised.errorText;
            }
            if (merge.added < 1)
                return false;
            // Built aside: the shown pages change only when the whole merge worked.
            merge.result.ok = true;
            if (shownPages == 0) {
                merge.merged = incoming;
            } else if (PdfPages::HasAcroForm(shown)) {
                // A form keeps its fields: the new pages go after its last page.
                merge.merged = shown;
                merge.result = PdfPages::InsertBytes(&merge.merged, incoming, INT_MAX);
            } else {
                // The earlier pages come first.
                merge.merged = incoming;
                // Putting the shown pages in front gives the same order as the branch above. With
                // 3 shown and 2 new pages the shown ones are 1 to 3 and the new ones 4 and 5; only
                // the file that serves as the base of the merge differs.
                merge.result = PdfPages::InsertBytes(&merge.merged, shown, 0);
            }
            // For 3 shown and 2 added pages 5 are expected. A merged file with any other count is
            // turned into a failure, so a document that lost pages never replaces the shown one.
            merge.expected = shownPages + merge.added;
            if (merge.result && PdfPages::PageCount(merge.merged, &merge.error) != merge.expected) {
                merge.result.ok = false;
                merge.result.errorText = merge.error.isEmpty()
                    ? QStringLiteral("Die Seiten konnten nicht zusammengefügt werden.")
                    : merge.error;
            }
            // The small first page for the checks: decoding a scan takes a while.
            if (merge.result && PdfDecoderClient::PageSizes(merge.merged, &merge.sizes) && !merge.sizes.isEmpty())
                merge.first = PdfDocumentView::RenderPageOf(merge.merged, 0, merge.sizes.first(), 200);
            // Each of these hands the whole file to the decoder helper.
            merge.detected = TestPageChecks::DetectFileDate(sourceName);
            return true;
        },
        [&cancelled] { cancelled = true; });
    if (!self)
        return false;
    if (cancelled) {
        // The merge cannot stop halfway; its result is dropped.
        SetBusy(false);
        return false;
    }
    QString error = merge.error;
    const int added = merge.added;
    if (added < 1) {
        SetBusy(false);
        ShowImportError(path, error.isEmpty() ? QStringLiteral("Das PDF-Dokument enthält keine Seiten.") : error);
        return false;
    }
    const QByteArray merged = merge.merged;
    const PdfPages::Result result = merge.result;
    const int expected = merge.expected;
    // When the view refuses the merged file, ShowDocument has given it the earlier document back,
    // so the error leaves the page as it was before the import.
    if (!result || !ShowDocument(merged, expected, &error, merge.first, merge.sizes)) {
        SetBusy(false);
        ShowImportError(path, result ? error : result.errorText);
        return false;
    }

    // The date has to be entered anew for the changed document: Validate gives tsNoDate until
    // then. ImportCopiedFile fills the field after this method returns.
    edDateTime->clear();
    SetModified(true);
    SetBusy(false);
    SourceFileName = sourceName;
    DetectedDate = merge.detected;
    NotifyChanged();
    pbImage->update();
    pbImageInfo->update();
    return true;
}

// Makes pdf the page's document, or changes no member when the view cannot load it. With empty
// sizes the view is loaded from the bytes alone.
bool TfrmBRQDokumentationTest::ShowDocument(const QByteArray& pdf, int pageCount, QString* error,
                                            const QImage& renderedFirst, const QList<QSizeF>& sizes)
{
    const bool loaded = sizes.isEmpty() ? pdfPreview->LoadFromData(pdf) : pdfPreview->LoadFromData(pdf, sizes);
    if (!loaded) {
        // The view is empty now: give it back what it showed.
        if (m_pageCount > 0)
            pdfPreview->LoadFromData(m_document);
        *error = QStringLiteral("Das PDF-Dokument kann nicht angezeigt werden.");
        return false;
    }
    // Must be noted before the page count is set below. Only the first document is fitted to the
    // width; pages added to a shown one leave the chosen zoom alone.
    const bool wasEmpty = m_pageCount == 0;
    // The bytes are taken to differ from the file on disk, which makes Commit write them.
    // ShowStored sets the flag again once it has shown a stored file.
    m_documentIsStored = false;
    m_document = pdf;
    m_pageCount = pageCount;
    if (wasEmpty) {
        m_keepFitted = true;
        FitPageWidth();
    }
    // The base's checks look at the image view: it holds the first page small.
    const QImage& first = renderedFirst; // rendered on the worker that read the document
    // Without a rendered page a 2 x 2 image is used, so that the image view is not empty while a
    // document is shown.
    imgPreview->SetImage(first.isNull() ? QImage(2, 2, QImage::Format_RGB32) : first);
    imgPreview->ClearParams();
    return true;
}

// Empties the view and what is held in memory; the stored file, the date field and the source name
// are left to the caller. Emptying m_unreadStored also makes a background read under way drop its
// answer.
void TfrmBRQDokumentationTest::ClearDocument()
{
    pdfPreview->Clear();
    m_document.clear();
    m_pageCount = 0;
    m_unreadStored.clear();
    m_documentIsStored = false;
    m_keepFitted = false;
    imgPreview->Clear();
    imgPreview->ClearParams();
}

void TfrmBRQDokumentationTest::ShowImportError(const QString& path, const QString& reason)
{
    TfmBRQErrorHelp* help = GetErrorHelp();
    help->SetTopic(TfmBRQErrorHelp::DocumentNotLoaded, {path, reason});
    help->ShowHelp(false);
}

void TfrmBRQDokumentationTest::SetBusy(bool busy)
{
    m_busy = busy;
    PlaceholderText = busy ? kImporting : QString();
    pdfPreview->setVisible(!busy);
    // repaint draws at once, where update would wait for the event loop; the caption is on screen
    // before the caller goes on with its work.
    pbImage->repaint();
}

bool TfrmBRQDokumentationTest::ConvertToPdf(DocumentKind kind, const QString& sourcePath)
{
    // Tested here as well because AcceptFiles calls this method directly and not through
    // ImportFile.
    if (m_busy || sourcePath.isEmpty() || !QFileInfo(sourcePath).isFile())
        return false;
    const QString dataDir = TBRQTestClass::ClientDataFolder();
    const QString work = dataDir.isEmpty() ? QString() : dataDir + QStringLiteral("/work");
    if (work.isEmpty() || !EnsurePrivateDir(work)) {
        ShowImportError(sourcePath, QStringLiteral("Der Arbeitsordner konnte nicht angelegt werden."));
        return false;
    }
    const QString target = work + QStringLiteral("/convert.pdf");
    // All conversions write to this one name. If the old file stayed, a conversion that wrote
    // nothing could pass off the pages of the previous document as the new one.
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        ShowImportError(sourcePath, QStringLiteral("Die alte Umwandlung konnte nicht entfernt werden: ") + target);
        return false;
    }

    QString input = sourcePath;
    if (kind == DocumentKind::Text || kind == DocumentKind::Rtf) {
        QByteArray bytes;
        QString error;
        if (!ReadFileBytes(sourcePath, &bytes, &error)) {
            ShowImportError(sourcePath, error);
            return false;
        }
        // From here on input holds the text and no longer a path, as the converter expects it for
        // these two kinds.
        input = DecodeUtf8OrWindows1252(bytes);
    }

    // The window keeps painting while the converter works on a worker.
    SetBusy(true);
    QPointer<TfrmBRQDokumentationTest> self(this);
    DocumentConverter converter;
    // A copy, so that the worker does not reach into the replacement all pages share.
    const Conversion conversion = CurrentConversion() ? CurrentConversion() : Conversion(RunConverter);
    // Starts as Cancelled, so that a run that never gets as far as the conversion ends quietly,
    // like one the user stopped.
    ImagingResult result = ImagingResult::Failure(ImagingCode::Cancelled);
    TfmConvertProgress::Run(
        this,
        [&] {
            result = conversion(converter, kind, input, target);
            return result.ok();
        },
        [&converter] { converter.RequestCancel(); });
    if (!self)
        return false;
    SetBusy(false);
    if (!result.ok()) {
        if (result.code != ImagingCode::Cancelled)
            ShowImportError(sourcePath, result.ErrorText());
        return false;
    }
    // The side file names the user's document, not the work file.
    return ImportPdf(target, sourcePath);
}

void TfrmBRQDokumentationTest::ScanClick()
{
    if (IsReadOnly() || m_busy)
        return;
    TfmScanDoc dialog(this);
    // A finished scan is imported like any chosen file, so its pages join the document already
    // shown.
    if (dialog.exec() == 1 && !dialog.ResultPath.isEmpty())
        ImportFile(dialog.ResultPath);
}

// ---------------------------------------------------------------- copy sources

QList<_BRQ_FILE_TIME_STAMP> TfrmBRQDokumentationTest::CopySources() const
{
    QList<_BRQ_FILE_TIME_STAMP> sources;
    const TBRQTestClass* item = Test();
    if (!item)
        return sources;
    if (item->TestType == ttAbnahmeMonitor) {
        if (!DeviceCopySources)
            return sources;
        for (const DeviceCopySource& device : DeviceCopySources(this)) {
            if (!QFileInfo(device.path).isFile())
                continue;
            _BRQ_FILE_TIME_STAMP stamp;
            // The tag is the place in the returned list, not the place among the devices: if the
            // second of three devices has no file, the other two get 0 and 1.
            stamp.tag = int(sources.size());
            stamp.path = device.path;
            stamp.date = device.date;
            sources << stamp;
        }
    } else if (item->TestType >= ttKonstanzReport1 && item->TestType <= ttKonstanzReport3) {
        _BRQ_FILE_TIME_STAMP first;
        _BRQ_FILE_TIME_STAMP second;
        item->GetSiblingStamps(first, second, false);
        for (_BRQ_FILE_TIME_STAMP stamp : {first, second}) {
            if (stamp.path.isEmpty() || !QFileInfo(stamp.path).isFile())
                continue;
            stamp.tag = int(sources.size());
            sources << stamp;
        }
    }
    return sources;
}

// Gives the existing monitor acceptance report of each device in the practice except own; with own
// null no device is left out. The caption is the name with the serial number in brackets, such as
// "Raum 2(4711)".
QList<TfrmBRQDokumentationTest::DeviceCopySource>
TfrmBRQDokumentationTest::MonitorReportsOfOtherDevices(const TBRQPraxisInfoClass& praxis, const TBRQTestDeviceClass* own)
{
    QList<DeviceCopySource> sources;
    for (const auto& entry : praxis.ZyklusEntry.ZyklusgeraetEntry) {
        if (!entry || !entry->TestDevice || entry->TestDevice.get() == own)
            continue;
        const TBRQTestClass* report = entry->TestDevice->FindTestByType(ttAbnahmeMonitor);
        if (!report || report->FilePath.isEmpty() || !QFileInfo(report->FilePath).isFile())
            continue;
        DeviceCopySource source;
        source.caption = entry->DeviceEntry.DeviceNameEntry.text01 + QLatin1Char('(') + entry->DeviceEntry.seriennr +
                         QLatin1Char(')');
        source.path = report->FilePath;
        source.date = report->Date;
        sources << source;
    }
    return sources;
}

void TfrmBRQDokumentationTest::SetCopyPractice(const TBRQPraxisInfoClass* praxis)
{
    if (!praxis) {
        DeviceCopySources = nullptr;
        return;
    }
    // Keeps the bare pointer and reads the practice anew on each call, so later changes are seen.
    // praxis must outlive this callable or be taken away by a call with null.
    DeviceCopySources = [praxis](const TfrmBRQDokumentationTest* page) {
        const TBRQTestClass* item = page->Test();
        return MonitorReportsOfOtherDevices(*praxis, item ? item->TestDevice() : nullptr);
    };
}

void TfrmBRQDokumentationTest::CopyFromSystemClick()
{
    const TBRQTestClass* item = Test();
    if (!item || IsReadOnly())
        return;
    if (!m_copyMenu)
        m_copyMenu = new QMenu(this);
    // Filled again on each click, because files and devices may have changed since the last one.
    m_copyMenu->clear();
    const QList<_BRQ_FILE_TIME_STAMP> sources = CopySources();
    QList<DeviceCopySource> devices;
    if (item->TestType == ttAbnahmeMonitor && DeviceCopySources)
        devices = DeviceCopySources(this);
    for (const _BRQ_FILE_TIME_STAMP& source : sources) {
        // The type name serves for reports of the same device. A stamp carries no device name, so
        // for other devices the caption is found by comparing paths.
        QString caption = TBRQTestClass::GetTypeName(source.testtyp);
        for (const DeviceCopySource& device : std::as_const(devices))
            if (device.path == source.path)
                caption = device.caption;
        QAction* action = m_copyMenu->addAction(caption);
        action->setData(source.tag);
        // Copied into the handler: popup returns at once, and the list is gone when the user picks
        // an entry.
        const QString path = source.path;
        const TDateTime date = source.date;
        connect(action, &QAction::triggered, this, [this, path, date] { ImportCopiedFile(path, date); });
    }
    if (!m_copyMenu->isEmpty())
        m_copyMenu->popup(QCursor::pos());
}

bool TfrmBRQDokumentationTest::ImportCopiedFile(const QString& path, TDateTime date)
{
    // A failed import must not touch the date: that would mark the old document modified.
    if (!ImportFile(path))
        return false;
    // Has to follow the import, which empties the date field.
    if (date != 0)
        edDateTime->setText(TestPageChecks::FormatShortDate(date));
    else
        edDateTime->clear();
    return true;
}

// ---------------------------------------------------------------- storing

int TfrmBRQDokumentationTest::Validate()
{
    // A stored document that is noted but unread counts as present, so the check does not force a
    // read. The first failed test decides: without document and date the result is
    // tsDocumentMissing.
    if (m_pageCount < 1 && m_unreadStored.isEmpty())
        return tsDocumentMissing;
    const TDateTime date = GetEnteredDate();
    if (date == 0)
        return tsNoDate;
    if (date > Now())
        return tsFutureDate;
    return tsPassed;
}

int TfrmBRQDokumentationTest::WriteSidecarJson()
{
    const int result = WriteSidecarStep(nullptr);
    // The monitor answer is kept only after the side file was written, and only for the item type
    // that shows the box.
    if (result == 1 && cbMonitorKonstanz.Visible)
        WriteMonitorKonstanz();
    return result;
}

QString TfrmBRQDokumentationTest::MonitorKonstanzKey() const
{
    const TBRQTestClass* item = Test();
    const TBRQZyklusDeviceEntryClass* entry = item ? item->Entry() : nullptr;
    if (!entry || entry->zyklusgeraetid.isEmpty())
        return QString();
    // For device id "D17" and a type with the number 5 the key is "D17_5", so each device and type
    // has its own answer. Without an id the key is empty; reading then gives false and writing
    // does nothing.
    return entry->zyklusgeraetid + QLatin1Char('_') + QString::number(item->TestType);
}

bool TfrmBRQDokumentationTest::ReadMonitorKonstanz() const
{
    const QString key = MonitorKonstanzKey();
    return !key.isEmpty() && ClientSettingsIni::ReadBool(QStringLiteral("MonitorKonstanz"), key, false);
}

void TfrmBRQDokumentationTest::WriteMonitorKonstanz()
{
    // The server reads the side files: the practice's own answer stays in the
    // client's settings.
    const QString key = MonitorKonstanzKey();
    if (!key.isEmpty()
        && !ClientSettingsIni::WriteBool(QStringLiteral("MonitorKonstanz"), key, cbMonitorKonstanz.Checked))
        qWarning("Monitor constancy answer not kept in the settings for %s", qUtf8Printable(key));
}

// Stores what has changed. Without force the write goes on in the background and its outcome is
// handled by FinishDocumentSave later; with force the call waits for the write, and a failure of
// the PDF write is only returned, not shown.
int TfrmBRQDokumentationTest::Commit(bool force)
{
    // A save still running decides: its outcome is this commit's.
    if (IsSaving())
        return WaitForPendingSave();
    if (!IsModified())
        return crNothing;
    const QString stored = StoredFilePath();
    // A changed date alone leaves the stored PDF as it is (read or not): only
    // the side file is written.
    const bool documentUnchanged = !stored.isEmpty() && QFileInfo(stored).isFile()
        && ((!m_unreadStored.isEmpty() && m_unreadStored == stored) || m_documentIsStored);
    // The noted path is not the one to be stored under, or its file has gone. The pages have to be
    // in memory before they can be written.
    if (!m_unreadStored.isEmpty() && !documentUnchanged)
        LoadPendingDocument();
    // With no pages there is nothing to write as a PDF, and empty bytes must not replace a stored
    // one; only the side file is updated.
    if (m_pageCount <= 0 || documentUnchanged)
        return FinishCommit();
    QString error;
    if (stored.isEmpty())
        error = QStringLiteral("Der Speicherort liegt nicht im Geräteordner.");
    else if (!EnsurePrivateDir(QFileInfo(stored).absolutePath()))
        error = QStringLiteral("Der Ordner konnte nicht angelegt werden.");
    // Errors found before any write take the same way out as a failed write, so they are shown and
    // returned alike.
    if (!error.isEmpty())
        return FinishDocumentSave(stored, {false, error}, force);
    // The side file lands with the PDF: both are complete before either
    // replaces what is stored.
    QByteArray sidecar;
    if (!SidecarBytes(&sidecar))
        return FinishDocumentSave(stored, {false, QStringLiteral("Die Begleitdatei konnte nicht erstellt werden.")},
                                  force);
    // Tens of megabytes of a scan: written on a worker from the shown bytes
    // (shared, not copied).
    PageSave::Work write = [stored, document = m_document, sidecar]() -> PageSave::Outcome {
        QString reason;
        const QString side = SidecarJson::PathFor(stored);
        const QString pdfTemporary = StoredPair::Stage(stored, document, &reason);
        if (pdfTemporary.isEmpty())
            return {false, reason};
        const QString sideTemporary = StoredPair::Stage(side, sidecar, &reason);
        if (sideTemporary.isEmpty()) {
            // Nothing stored has been touched yet; the staged PDF is removed because no pair can
            // be formed from it.
            QFile::remove(pdfTemporary);
            return {false, reason};
        }
        const bool saved = StoredPair::Apply({{pdfTemporary, stored}, {sideTemporary, side}}, &reason);
        return {saved, reason};
    };
    if (!force)
        return StartBackgroundSave(std::move(write), [this, stored](const PageSave::Outcome& written) {
            return FinishDocumentSave(stored, written, false);
        });
    return FinishDocumentSave(stored, PageSave::RunNow(std::move(write)), force);
}

// The common end of a document save, whether it ran in the background, was waited for or failed
// before it began. The modified flag is cleared only on success, since Commit does nothing for an
// unmodified page.
int TfrmBRQDokumentationTest::FinishDocumentSave(const QString& stored, const PageSave::Outcome& written, bool force)
{
    if (!written.ok) {
        // The page keeps its changes: leaving it again tries once more.
        if (!force) {
            ShowStoredFileFailure(stored.isEmpty() ? SourceFileName : stored, written.reason);
        }
        return crFailed;
    }
    // Page and disk agree now, so a later change of the date alone is stored without writing the
    // PDF again.
    m_documentIsStored = true;
    // The side file landed with the PDF.
    SidecarLanded();
    SetModified(false);
    ReportCorrectedDefect();
    return crSaved;
}

// The way out for a commit that leaves the PDF alone. Any result but crSaved keeps the page
// modified, so the next commit tries again.
int TfrmBRQDokumentationTest::FinishCommit()
{
    const int result = WriteSidecarJson();
    if (result == crSaved) {
        SetModified(false);
        ReportCorrectedDefect();
    }
    return result;
}

void TfrmBRQDokumentationTest::ReportCorrectedDefect()
{
    TBRQTestClass* item = Test();
    // A defect counts as corrected only if it is recorded as found, the file is there and the
    // item's own check agrees.
    if (!item || item->Mangel.status != dfDefectFound || !QFileInfo(item->FilePath).isFile() || !item->Check())
        return;
    // Set before the two calls below, which both take the defect from the item and have to find
    // the new state in it.
    item->Mangel.corrected_by_praxis = dfCorrectedNotUploaded;
    // The upload reads the entry copy, so it learns of the correction even offline.
    if (TBRQTestDeviceClass* device = item->TestDevice(); device && device->EntryCopy)
        device->EntryCopy->UpdateDefect(item->Mangel);
    // The server hears of it on a worker; a newer state replaces one still waiting.
    DefectUpdateSender::Instance().Send(item->Mangel);
}

bool TfrmBRQDokumentationTest::DeleteItem()
{
    // A write still running could put the files back after they were removed.
    WaitForPendingSave();
    const QString stored = StoredFilePath();
    if (!stored.isEmpty()) {
        // The PDF, its side file and its ".dat" go together.
        if (!RemoveStoredFileOrExplain(stored, {TBRQTestClass::WithoutExtension(stored) + QStringLiteral(".dat")}))
            return false;
    }
    // Held back so that the view does not draw the steps in between while it is emptied.
    pdfPreview->setUpdatesEnabled(false);
    ClearDocument();
    edDateTime->clear();
    DetectedDate = 0;
    pdfPreview->setUpdatesEnabled(true);
    NotifyChanged();
    pbImage->update();
    pbImageInfo->update();
    WriteSidecarJson();
    // Comes after the date field was emptied, since a change of that field marks the page
    // modified.
    SetModified(false);
    return true;
}

// ---------------------------------------------------------------- painting

void TfrmBRQDokumentationTest::PaintCheckBox(QPainter& p)
{
    if (!cbMonitorKonstanz.Visible)
        return;
    const QRect date = edDateTime->geometry();
    // DetectedDateTop repeats this sum and has to change with it. For a date field at x 10 with a
    // width of 100 the box starts at 166 and, with a size of 20, ends at 186.
    const int left = date.x() + date.width() + 56;
    cbMonitorKonstanz.Rect = HalfOpenRect(left, date.y(), left + cbMonitorKonstanz.BoxSize,
                                          date.y() + cbMonitorKonstanz.BoxSize);
    m_drawing.DrawCheckBox(&p, cbMonitorKonstanz);
}

// Lets the PDF view follow at once, as the hidden image view gets no move or resize event that
// eventFilter could react to.
void TfrmBRQDokumentationTest::ImageViewPlaced()
{
    if (pdfPreview)
        pdfPreview->setGeometry(imgPreview->geometry());
}

// Moves the detected date below the check box's caption, which may wrap onto several lines. With
// the date field at y 12, a box of 20 and a caption that ends at 52, the result is max(52, 32) + 8
// = 60, or the base's value if that is lower down.
int TfrmBRQDokumentationTest::DetectedDateTop() const
{
    const int below = TfrmBRQTestSub::DetectedDateTop();
    if (!cbMonitorKonstanz.Visible)
        return below;
    // Where DrawCheckBox lays the caption out: right of the box, wrapped at the area's edge.
    const QRect date = edDateTime->geometry();
    const int left = date.x() + date.width() + 56 + cbMonitorKonstanz.BoxSize + cbMonitorKonstanz.CaptionSpacing;
    // Leaves the caption a width of at least one pixel when the info area is narrower than the
    // place where it starts.
    const int right = std::max(left + 1, pbImageInfo->width() - 8);
    QFont font = pbImageInfo->font();
    CanvasText::SetCanvasFontSize(font, cbMonitorKonstanz.FontSize);
    // The height of 1 is only a start: DT_CALCRECT extends the rectangle downwards to fit the
    // wrapped text, and bottom is read from the result.
    const HalfOpenRect caption = CanvasText::MeasureText(font, cbMonitorKonstanz.Caption,
                                                         HalfOpenRect(left, date.y(), right, date.y() + 1),
                                                         CanvasText::DT_WORDBREAK | CanvasText::DT_CALCRECT,
                                                         pbImageInfo);
    return std::max(below, std::max(caption.bottom, date.y() + cbMonitorKonstanz.BoxSize) + 8);
}

// True tells the caller that the box has taken the move, and the base's handler is then left out.
bool TfrmBRQDokumentationTest::CheckBoxMouseMove(const QPoint& pos)
{
    if (!cbMonitorKonstanz.Hit(pos.x(), pos.y()))
        return false;
    pbImageInfo->setCursor(Qt::PointingHandCursor);
    return true;
}

bool TfrmBRQDokumentationTest::CheckBoxMouseUp(const QPoint& pos)
{
    // On a read-only page the click is not taken here and goes on to the base's handler.
    if (!cbMonitorKonstanz.Hit(pos.x(), pos.y()) || IsReadOnly())
        return false;
    cbMonitorKonstanz.Checked = !cbMonitorKonstanz.Checked;
    pbImageInfo->update();
    SetModified(true);
    NotifyChanged();
    return true;
}

// The page's width is measured at the current zoom, so the fitting zoom follows by proportion. At
// zoom 0.5 with a page 400 wide and a viewport of 816, 800 are available and the result is 0.5 *
// 800 / 400 = 1.0. Without a page or without room it is 1.0 as well.
double TfrmBRQDokumentationTest::FitZoom() const
{
    const double width = pdfPreview->PageRect(0).width();
    const int available = pdfPreview->viewport()->width() - 16;
    if (width <= 0 || available <= 0)
        return 1.0;
    return std::clamp(pdfPreview->Zoom() * available / width, PdfDocumentView::MinZoom, PdfDocumentView::MaxZoom);
}

void TfrmBRQDokumentationTest::FitPageWidth()
{
    // Shrinks a wide page but never enlarges a small one: a fit of 0.7 is used, a fit of 1.6
    // becomes 1.0.
    pdfPreview->SetZoom(std::min(FitZoom(), 1.0));
}

// The image view's zoom rules: zooming out stops at the width that fits, and
// "100%" first fits the page, then shows it at 100 %.
void TfrmBRQDokumentationTest::ZoomBy(double factor)
{
    // From now on a resize of the viewport no longer fits the page again.
    m_keepFitted = false;
    const double zoom = pdfPreview->Zoom();
    const double fit = FitZoom();
    // With a fit of 0.6, zooming out from 0.7 would give 0.56 and stops at 0.6. From 0.5, already
    // below the fit, the inner min keeps 0.5, so zooming out never enlarges. The 100 % command
    // leads from 0.5 to 0.6 and on the next click to 1.0; the margin of 0.001 lets a zoom that
    // equals the fit except for rounding count as fitted.
    if (factor > 1)
        pdfPreview->SetZoom(std::min(zoom * factor, PdfDocumentView::MaxZoom));
    else if (factor > 0)
        pdfPreview->SetZoom(std::max(zoom * factor, std::min(fit, zoom)));
    else if (zoom < fit - 0.001)
        pdfPreview->SetZoom(fit);
    else if (zoom < 1.0)
        pdfPreview->SetZoom(1.0);
}
