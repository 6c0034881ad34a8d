/*
 * Lets the user pick or drop a DICOM volume, has it checked on a worker thread and hands chosen
 * slices to the owner's callback. ImportDVTFile starts the check in a fresh work folder,
 * OnCheckDone shows the copies found there, UseSlice requests the selected layer and OnLayerReady
 * passes it on. The folder and the open hand-overs belong to the current import. StopCheck has to
 * run before RemoveStagedCopies, because the worker may still be writing into that folder.
 */
#include "wizard/TfmBRQDVTKonstanzSelector.h"

#include "foundation/core/TNewTools.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/UiServices.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/view/ImageView.h"
#include "imaging/view/ThumbList.h"
#include "imaging/volume/TCheckDVTFileThread.h"
#include "wizard/PaintBox.h"
#include "wizard/VolumeLayerLoader.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QUuid>

#include <utility>

using BRQClient::_BRQ_BUTTON;
using namespace CanvasText;

namespace {

constexpr int kMenuWidth = 185;
constexpr int kMenuButtonHeight = 56;
// Also the first step of the moving caption: ThreadPaintTimerTimer finds its place by comparing
// whole texts, so a check has to start with exactly this one.
const QString kLoading = QStringLiteral("Daten werden geladen");
const QString kSelectFirst =
    QStringLiteral("Bitte klicken Sie erst auf die gewünschte Schicht, um sie auszuwählen.");

QFont Font(const QString& family, int size)
{
    QFont font(family);
    SetCanvasFontSize(font, size);
    return font;
}

_BRQ_BUTTON MenuButton(const QString& name, const QString& caption, const QString& hint)
{
    _BRQ_BUTTON button;
    button.Name = name;
    button.Caption = caption;
    button.Hint = hint;
    button.FontName = QStringLiteral("Segoe UI");
    button.FontNameActive = QStringLiteral("Segoe UI");
    button.FontSize = 14;
    button.FontSizeActive = 14;
    // The real place comes from LayoutMenuButtons, which gives every button in the list its
    // rectangle.
    button.Rect = HalfOpenRect::Hidden();
    return button;
}

QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    // Links that are not local files are skipped. If nothing is left, the drag is not accepted and
    // a drop does nothing.
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

} // namespace

TfmBRQDVTKonstanzSelector::TfmBRQDVTKonstanzSelector(QWidget* owner, LayerHandOver handOver)
    : QDialog(owner)
    , m_handOver(std::move(handOver))
{
    setObjectName(QStringLiteral("fmBRQDVTKonstanzSelector"));
    setWindowTitle(QStringLiteral("Datensatz Import"));
    setFont(Font(QStringLiteral("Segoe UI"), 9));
    resize(624, 441);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(0x383838));
    setPalette(palette);
    setAcceptDrops(true);

    m_pnMenu = new QWidget(this);
    m_pnMenu->setObjectName(QStringLiteral("pnMenu"));
    pbMenu = new PaintBox(m_pnMenu);
    pbMenu->setObjectName(QStringLiteral("pbMenu"));
    pbMenu->OnPaint = [this](QPainter& p) { pbMenuPaint(p); };
    pbMenu->OnMouseMove = [this](const QPoint& pos) { pbMenuMouseMove(pos); };
    pbMenu->OnMouseUp = [this](const QPoint& pos) { pbMenuMouseUp(pos); };

    m_pnImage = new QWidget(this);
    m_pnImage->setObjectName(QStringLiteral("pnImage"));
    pbImage = new PaintBox(m_pnImage);
    pbImage->setObjectName(QStringLiteral("pbImage"));
    pbImage->OnPaint = [this](QPainter& p) { pbImagePaint(p); };
    // Created after pbImage in the same parent, so it lies on top of it. It has to be hidden while
    // a check runs, or it would cover the caption painted below.
    imgMain = new ThumbList(m_pnImage);
    imgMain->setObjectName(QStringLiteral("imgMain"));

    ThreadPaintTimer = new QTimer(this);
    // Half a second per step: the four captions repeat every two seconds.
    ThreadPaintTimer->setInterval(500);
    connect(ThreadPaintTimer, &QTimer::timeout, this, [this] { ThreadPaintTimerTimer(); });

    _BRQ_BUTTON import = MenuButton(
        QStringLiteral("btImport"), QStringLiteral("Importieren"),
        QStringLiteral("Dateiimport - Hier können Sie eine Datei von Ihrem Computer auswählen.\nAlternativ können Sie "
                       "auch per Drag and Drop die gewünschte Datei aus einem Ordner in das Programm ziehen"));
    import.OnClick = [this](QObject*) { btImportClick(); };
    Buttons.AddButton(import);
    _BRQ_BUTTON mtf = MenuButton(
        QStringLiteral("btUseAsMTF"), QStringLiteral("Als Kontrastbild verwenden"),
        QStringLiteral("Klicken Sie hier, wenn Sie das aktuelle Schichtbild als Kontrastbild verwenden wollen"));
    mtf.OnClick = [this](QObject*) { btUseAsMTFClick(); };
    mtf.Visible = false; // until slices are shown
    Buttons.AddButton(mtf);
    _BRQ_BUTTON homogen = MenuButton(
        QStringLiteral("btUseAsHomogen"), QStringLiteral("Als Homogenbild verwenden"),
        QStringLiteral("Klicken Sie hier, wenn Sie das aktuelle Schichtbild als Homogenbild verwenden wollen"));
    homogen.OnClick = [this](QObject*) { btUseAsHomogenClick(); };
    homogen.Visible = false;
    Buttons.AddButton(homogen);

    // Kept outside the Buttons list on purpose: HideAllButtons does not reach it, so the user can
    // still cancel while a check runs.
    CancelButton = MenuButton(QStringLiteral("btCancel"), QStringLiteral("Abbrechen"),
                              QStringLiteral("Schließt den Import, ohne etwas zu übernehmen"));
    CancelButton.OnClick = [this](QObject*) { reject(); };

    m_layers = new VolumeLayerLoader(this);
    connect(m_layers, &VolumeLayerLoader::LayerReady, this,
            [this](int id, const VolumeLayer& layer) { OnLayerReady(id, layer); });

    // The display is a replaceable function; ShowHelp still sets the topic when it is empty, but
    // shows nothing.
    ShowErrorHelp = [](TfmBRQErrorHelp& help, bool modal) { help.ShowHelp(modal); };

    if (owner) {
        // The dialog is centred over the owner's window: with 624 x 441 its corner lies 312 to the
        // left of and 220 above the centre.
        const QRect frame = owner->window()->geometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
    }
    LayoutControls();
}

TfmBRQDVTKonstanzSelector::~TfmBRQDVTKonstanzSelector()
{
    // The check ends before anything it could report to goes away.
    StopCheck();
    // Deleted here and not left to the parent, so that no layer can arrive during the clean-up.
    // The null pointer makes RemoveStagedCopies skip its Cancel.
    delete m_layers;
    m_layers = nullptr;
    RemoveStagedCopies();
}

// ---------------------------------------------------------------- import

bool TfmBRQDVTKonstanzSelector::IsAcceptedPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    // Any existing folder is accepted; whether it holds a volume is found out by the check.
    if (info.isDir())
        return true;
    const QString name = info.fileName();
    if (name.toLower() == QLatin1String("dicomdir"))
        return true;
    // Only the part from the last dot on is judged: "IM.0001.dcm" is tested as ".dcm", and a name
    // without a dot as an empty extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return TNewTools::IsDicomFileName(dot < 0 ? QString() : name.mid(dot));
}

QString TfmBRQDVTKonstanzSelector::NewTargetFolder() const
{
    const QString dataDir = TNewTools().GetClientDataDir(true);
    if (dataDir.isEmpty())
        return QString();
    // Each import gets a name of its own, so the copies of two imports never mix. This method only
    // composes the path and does not create the folder.
    return dataDir + QStringLiteral("/work/dvt-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

int TfmBRQDVTKonstanzSelector::ImportDVTFile(const QString& path)
{
    // Refused before anything is stopped: a wrong path leaves a running check and the slices
    // already shown as they are. A return of 1 only means that a check has started; its result
    // comes through OnCheckDone.
    if (!IsAcceptedPath(path)) {
        const QString expected = QStringLiteral(
            "Erwartet wird eine DICOM-Schicht eines Volumens (Dateiendung .dcm, .dic oder keine), eine "
            "DICOMDIR-Datei oder ein Ordner mit den DICOM-Schichten.");
        const bool missing = path.isEmpty() || !QFileInfo::exists(path);
        ShowHelp(5, { path, missing ? QStringLiteral("Die Datei wurde nicht gefunden. ") + expected : expected },
                 true);
        return 0;
    }
    // Both steps still refer to the previous import, so they have to come before m_targetFolder
    // gets its new value.
    StopCheck();
    RemoveStagedCopies();
    imgMain->Clear();

    const QString target = NewTargetFolder();
    if (target.isEmpty()) {
        ShowHelp(9, { path }, false);
        return 0;
    }
    m_targetFolder = target;
    m_reportedSource.clear();

    m_thread = std::make_unique<TCheckDVTFileThread>();
    // Queued to this dialog's thread: the check never touches a widget.
    connect(m_thread.get(), &QThread::finished, this, &TfmBRQDVTKonstanzSelector::OnCheckDone,
            Qt::QueuedConnection);
    m_thread->SetFiles(path, m_targetFolder);
    // The hook gets the thread after its paths are set and before it runs, the last moment to
    // change it without racing the worker.
    if (PrepareCheck)
        PrepareCheck(*m_thread);
    m_thread->start();

    m_loadingCaption = kLoading;
    ThreadPaintTimer->start();
    imgMain->hide();
    // The two slice buttons are switched off before the states are saved. The later restore then
    // brings back the import button alone, also when the check fails.
    for (const char* name : { "btUseAsMTF", "btUseAsHomogen" }) {
        if (_BRQ_BUTTON* button = Buttons.FindButtonByName(QLatin1String(name)))
            button->Visible = false;
    }
    Buttons.SaveVisibleStates();
    Buttons.HideAllButtons();
    pbMenu->update();
    pbImage->update();
    return 1;
}

void TfmBRQDVTKonstanzSelector::OnCheckDone()
{
    // A finished call that was already queued when StopCheck dropped the thread finds nothing to
    // do here.
    if (!m_thread)
        return;
    // Ownership moves to this call, so m_thread is free again and the thread object goes away on
    // every return below. The wait is needed because finished is emitted just before the thread
    // really ends, and a running QThread must not be destroyed.
    std::unique_ptr<TCheckDVTFileThread> thread = std::move(m_thread);
    thread->wait();

    ThreadPaintTimer->stop();
    imgMain->show();
    m_loadingCaption.clear();
    Buttons.RestoreVisibleStates();
    pbImage->update();

    const int result = thread->Result();
    const QString source = thread->Source();
    // Each failure has its own help topic. A result without a case shows no message, which covers
    // the successful check as well.
    switch (result) {
    case TCheckDVTFileThread::LoadFailed:
        ShowHelp(6, { source }, false);
        break;
    case TCheckDVTFileThread::NoTagList:
        ShowHelp(7, { source }, false);
        break;
    case TCheckDVTFileThread::WrongModality:
        ShowHelp(8, { source, thread->Modality() }, false);
        break;
    case TCheckDVTFileThread::TargetFailed:
        ShowHelp(9, { source, thread->TargetFolder() }, false);
        break;
    case TCheckDVTFileThread::CopyFailed:
        ShowHelp(10, { source }, false);
        break;
    case TCheckDVTFileThread::NoVolumeSeries:
        ShowHelp(11, { source }, false);
        break;
    default:
        break;
    }

    if (result != TCheckDVTFileThread::Checked) {
        // Stopped or failed: the check removed what it made; nothing is shown.
        RemoveStagedCopies();
        pbMenu->update();
        return;
    }

    m_reportedSource = source;
    // The anonymised copies are shown, never the source files.
    QStringList copies;
    const QDir target(m_targetFolder);
    // Only the file name is taken from the worker's list and looked up in the work folder:
    // "D:/cd/slice01.dcm" is shown as "slice01.dcm" from there.
    for (const QString& file : thread->FileList())
        copies.append(target.filePath(QFileInfo(file).fileName()));
    ShowSlices(copies);
    // Has to follow RestoreVisibleStates, which would hide the two buttons again, as they were
    // saved as invisible.
    for (const char* name : { "btUseAsMTF", "btUseAsHomogen" }) {
        if (_BRQ_BUTTON* button = Buttons.FindButtonByName(QLatin1String(name)))
            button->Visible = true;
    }
    pbMenu->update();
    pbImage->update();
    imgMain->viewport()->update();
}

void TfmBRQDVTKonstanzSelector::ShowSlices(const QStringList& files)
{
    // A single file is taken as one that may hold many frames, so its frames are listed. Several
    // files count as one slice each.
    if (files.size() == 1)
        imgMain->SetFileFrames(files.first());
    else
        imgMain->SetFiles(files);
}

void TfmBRQDVTKonstanzSelector::StopCheck()
{
    // Without a running check nothing happens, so closing, done and the destructor can all call
    // this one after the other.
    if (!m_thread)
        return;
    // Disconnected first, so that the end of a stopped thread is not reported as the result of a
    // check.
    disconnect(m_thread.get(), nullptr, this, nullptr);
    m_thread->Terminate();
    m_thread->requestInterruption();
    // Blocks the window's thread until the worker has ended. Only then may the thread be destroyed
    // and its folder be deleted.
    m_thread->wait();
    m_thread.reset();
    ThreadPaintTimer->stop();
    m_loadingCaption.clear();
    // Takes back the HideAllButtons of ImportDVTFile, as OnCheckDone will not run for this check.
    Buttons.RestoreVisibleStates();
    imgMain->show();
    pbMenu->update();
    pbImage->update();
}

void TfmBRQDVTKonstanzSelector::RemoveStagedCopies()
{
    // Requests are cancelled and their ids forgotten before the files go. A layer that still
    // arrives finds no entry in OnLayerReady and is dropped.
    if (m_layers)
        m_layers->Cancel();
    m_handOvers.clear();
    if (m_targetFolder.isEmpty())
        return;
    // The list lets go of the copies before their folder is deleted.
    imgMain->Clear();
    // The folder may be missing, for instance when a failed check has already removed it.
    if (QFileInfo::exists(m_targetFolder))
        TNewTools().DeleteFolder(m_targetFolder);
    m_targetFolder.clear();
}

void TfmBRQDVTKonstanzSelector::done(int result)
{
    // Accepting and rejecting a QDialog both end here, so the copies are removed however the
    // dialog is left. Hand-overs still open at this point are lost.
    StopCheck();
    RemoveStagedCopies();
    QDialog::done(result);
}

void TfmBRQDVTKonstanzSelector::closeEvent(QCloseEvent* event)
{
    // The check is stopped ahead of the base handler, which rejects a visible dialog and so
    // reaches done.
    StopCheck();
    QDialog::closeEvent(event);
}

// ---------------------------------------------------------------- hand-over

bool TfmBRQDVTKonstanzSelector::HandOverPending() const
{
    return !m_handOvers.empty();
}

void TfmBRQDVTKonstanzSelector::btUseAsMTFClick()
{
    UseSlice(true);
}

void TfmBRQDVTKonstanzSelector::btUseAsHomogenClick()
{
    UseSlice(false);
}

void TfmBRQDVTKonstanzSelector::UseSlice(bool contrast)
{
    const int index = imgMain->SelectedIndex();
    if (index < 0) {
        UiServices::Current().Notify(this, kSelectFirst, QMessageBox::Information);
        return;
    }
    // The layer is loaded in the background. The id of the request remembers the role, true for
    // the contrast image, so several clicks in a row keep theirs apart.
    m_handOvers[m_layers->Request(imgMain->FileName(index), imgMain->Frame(index))] = contrast;
}

void TfmBRQDVTKonstanzSelector::OnLayerReady(int id, const VolumeLayer& layer)
{
    const auto pending = m_handOvers.find(id);
    if (pending == m_handOvers.end())
        return;
    const bool contrast = pending->second;
    // Removed before the callback runs, so HandOverPending no longer counts this layer while the
    // owner is handling it.
    m_handOvers.erase(pending);
    if (!layer.ok()) {
        ShowHelp(2, { layer.path, layer.error }, false);
        return;
    }
    // The view lives only for this call: the callback has to copy whatever it wants to keep from
    // the slice.
    ImageView slice;
    VolumeLayer copy = layer;
    VolumeLayerLoader::ShowIn(slice, std::move(copy));
    if (m_handOver)
        m_handOver(contrast, slice);
}

void TfmBRQDVTKonstanzSelector::ShowHelp(int topic, const QStringList& texts, bool modal)
{
    // A modal help gets a window of its own that is gone on return. The others share one window,
    // so a new topic replaces the previous one.
    if (modal) {
        TfmBRQErrorHelp help(this);
        help.SetTopic(topic, texts);
        if (ShowErrorHelp)
            ShowErrorHelp(help, true);
        return;
    }
    if (!m_errorHelp)
        m_errorHelp = new TfmBRQErrorHelp(this);
    m_errorHelp->SetTopic(topic, texts);
    if (ShowErrorHelp)
        ShowErrorHelp(*m_errorHelp, false);
}

// ---------------------------------------------------------------- menu

void TfmBRQDVTKonstanzSelector::btImportClick()
{
    // An empty list means that the choice was cancelled. Of several chosen files only the first is
    // imported.
    const QStringList chosen = UiServices::Current().OpenFiles(this, QString(), QStringLiteral("Alle Dateien (*)"));
    if (!chosen.isEmpty())
        ImportDVTFile(chosen.first());
}

void TfmBRQDVTKonstanzSelector::LayoutMenuButtons()
{
    int top = 8;
    for (_BRQ_BUTTON& button : Buttons.Buttons) {
        // Hidden buttons keep their slot, so nothing moves when they appear: the tops are 8, 72
        // and 136.
        button.Rect = HalfOpenRect(8, top, pbMenu->width() - 8, top + kMenuButtonHeight);
        top += kMenuButtonHeight + 8;
    }
    // Cancel hangs at the lower edge: with a height of 441 it reaches from 377 to 433.
    CancelButton.Rect = HalfOpenRect(8, pbMenu->height() - 8 - kMenuButtonHeight, pbMenu->width() - 8,
                                     pbMenu->height() - 8);
}

void TfmBRQDVTKonstanzSelector::pbMenuPaint(QPainter& p)
{
    LayoutMenuButtons();
    for (_BRQ_BUTTON& button : Buttons.Buttons)
        m_wrapper.DrawButton(&p, button);
    m_wrapper.DrawButton(&p, CancelButton);
}

void TfmBRQDVTKonstanzSelector::pbMenuMouseMove(const QPoint& pos)
{
    // The buttons of the list come first; Cancel has to be tested separately because it is not
    // part of it.
    const _BRQ_BUTTON* button = Buttons.FindButtonAt(pos.x(), pos.y());
    if (!button && CancelButton.Rect.Contains(pos.x(), pos.y()))
        button = &CancelButton;
    if (button) {
        pbMenu->setCursor(Qt::PointingHandCursor);
        QToolTip::showText(pbMenu->mapToGlobal(pos), button->Hint, pbMenu);
        return;
    }
    pbMenu->setCursor(Qt::ArrowCursor);
    QToolTip::hideText();
}

void TfmBRQDVTKonstanzSelector::pbMenuMouseUp(const QPoint& pos)
{
    // Handled first and followed by a return, since the click ends the dialog.
    if (CancelButton.Rect.Contains(pos.x(), pos.y())) {
        CancelButton.OnClick(pbMenu);
        return;
    }
    if (_BRQ_BUTTON* button = Buttons.FindButtonAt(pos.x(), pos.y(), true)) {
        const auto click = button->OnClick; // the handler changes the list's states
        click(pbMenu);
    }
}

// ---------------------------------------------------------------- painting

void TfmBRQDVTKonstanzSelector::ThreadPaintTimerTimer()
{
    static const QString steps[] = { kLoading, kLoading + QStringLiteral("."), kLoading + QStringLiteral(".."),
                                     kLoading + QStringLiteral("...") };
    for (int i = 0; i < 4; ++i) {
        if (m_loadingCaption == steps[i]) {
            m_loadingCaption = steps[(i + 1) % 4];
            // Without the break the next round would match the caption just set and run on to the
            // end, so the text would always be back at its first step. An empty caption matches
            // none and stays empty.
            break;
        }
    }
    pbImage->update();
}

void TfmBRQDVTKonstanzSelector::pbImagePaint(QPainter& p)
{
    const QRect client = pbImage->rect();
    m_wrapper.FillAndFrameRoundRect(&p, HalfOpenRect(8, 8, client.width() - 8, client.height() - 8), 0xFF4D4D4D,
                                    0xFF666666, 1.0f, 8);
    // Without a running check only the frame is painted.
    if (m_loadingCaption.isEmpty())
        return;
    p.setFont(Font(QStringLiteral("Segoe UI Semibold"), 14));
    p.setPen(Qt::white);
    HalfOpenRect measured(0, 0, client.width(), client.height());
    // The first pass only measures the wrapped text. With a height of 441 and a text 21 high the
    // second pass draws from 210 on, in the vertical middle.
    DrawText(p, m_loadingCaption, measured, DT_WORDBREAK | DT_CENTER | DT_NOPREFIX | DT_CALCRECT);
    const int top = (client.height() - measured.Height()) / 2;
    HalfOpenRect target(0, top, client.width(), top + measured.Height());
    DrawText(p, m_loadingCaption, target, DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
}

// ---------------------------------------------------------------- layout and drops

void TfmBRQDVTKonstanzSelector::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutControls();
}

void TfmBRQDVTKonstanzSelector::LayoutControls()
{
    const int w = width();
    const int h = height();
    m_pnMenu->setGeometry(0, 0, kMenuWidth, h);
    pbMenu->setGeometry(0, 0, kMenuWidth, h);
    // The panel is sized before its children, which read its width below. The limit to 0 keeps a
    // very narrow dialog from producing negative sizes.
    m_pnImage->setGeometry(kMenuWidth, 0, std::max(0, w - kMenuWidth), h);
    pbImage->setGeometry(0, 0, m_pnImage->width(), h);
    imgMain->setGeometry(8, 8, std::max(0, m_pnImage->width() - 16), std::max(0, h - 16));
    // Comes last because it reads the new size of pbMenu.
    LayoutMenuButtons();
}

void TfmBRQDVTKonstanzSelector::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers a drop only after the drag has been accepted here.
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TfmBRQDVTKonstanzSelector::dropEvent(QDropEvent* event)
{
    const QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // One volume per import: the first dropped file or folder. Started after
    // the drop has ended, so that a refusal's modal help does not hold the
    // drag source.
    const QString first = files.first();
    // The path is captured by value because the event is gone by then. With the dialog as context,
    // the call is dropped if the dialog is destroyed first.
    QMetaObject::invokeMethod(this, [this, first] { ImportDVTFile(first); }, Qt::QueuedConnection);
}
