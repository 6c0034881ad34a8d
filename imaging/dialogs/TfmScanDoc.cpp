/*
 * Collects pages from a SANE scanner, lets the user turn them, and writes them into one PDF at
 * ResultPath. Acquisition is a chain of worker threads: Acquire opens the known device or first
 * lists the devices, and each finished signal starts the next step on the UI thread. m_busy keeps
 * a second acquisition from starting while a worker runs, and m_closing stops the chain while the
 * window closes. m_pages and the page list grow together, so m_currentPage is valid for both.
 * Closing goes through done, which stops the workers before it looks for unsaved pages.
 */
#include "imaging/dialogs/TfmScanDoc.h"

#include "foundation/core/TNewTools.h"
#include "foundation/core/TextHelpers.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/UiServices.h"
#include "imaging/dialogs/ScanImageView.h"
#include "imaging/dialogs/ScanPageList.h"
#include "imaging/dialogs/ScanPaintBox.h"
#include "imaging/dialogs/TfmScanOptions.h"
#include "imaging/dialogs/TfmScanSourceSelect.h"
#include "imaging/scan/SaneCapabilitiesThread.h"
#include "imaging/scan/SaneDeviceListThread.h"
#include "imaging/scan/SaneScanThread.h"
#include "imaging/scan/ScanPdfWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QTransform>
#include <QVBoxLayout>

namespace {

// Size of each button in the bottom bar, used by PlaceMenuButtons for both drawing and hit
// testing.
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 42;

const QString kSourceKind = QStringLiteral("SANE");

// The palette colour shows on a plain child widget only with autoFillBackground switched on.
void Paint(QWidget* widget, quint32 canvasColor)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(canvasColor));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QFont PointFont(const QString& family, int points, bool bold)
{
    QFont font(family);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// Restores the cursor however the scope is left.
struct WaitCursor {
    // Override cursors form a stack in Qt, so every push needs exactly one pop; that is why
    // copying is deleted.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

// Builds the window, the button bar and the replaceable dialog hooks, then prepares the result
// path. A missing folder does not stop the window from opening; the reason is kept and reported
// when saving.
TfmScanDoc::TfmScanDoc(QWidget* owner)
    : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Dokumentenscan"));
    resize(991, 568);
    Paint(this, 0x333333);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("Splitter1"));
    m_splitter->setChildrenCollapsible(false);
    m_imgMain = new ScanImageView(m_splitter);
    m_imgMain->setObjectName(QStringLiteral("imgMain"));
    m_pnLeft = new QWidget(m_splitter);
    m_pnLeft->setObjectName(QStringLiteral("pnLeft"));
    Paint(m_pnLeft, 0x333333);
    m_pnLeft->setMinimumWidth(185);
    auto* left = new QVBoxLayout(m_pnLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    m_pbScan = new ScanPaintBox(m_pnLeft);
    m_pbScan->setObjectName(QStringLiteral("pbScan"));
    m_pbScan->setFixedHeight(105);
    m_pbScan->setCursor(Qt::PointingHandCursor);
    left->addWidget(m_pbScan);
    auto* pagesRow = new QHBoxLayout;
    pagesRow->setContentsMargins(0, 0, 0, 0);
    m_imgPages = new ScanPageList(m_pnLeft);
    m_imgPages->setObjectName(QStringLiteral("imgPages"));
    m_imgPages->setFixedWidth(180);
    pagesRow->addWidget(m_imgPages);
    pagesRow->addStretch();
    left->addLayout(pagesRow, 1);
    m_splitter->addWidget(m_imgMain);
    m_splitter->addWidget(m_pnLeft);
    // Only the image view takes extra width when the window grows; the page column keeps its own.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setSizes({991 - 185, 185});
    root->addWidget(m_splitter, 1);

    m_lbStatus = new QLabel(this);
    m_lbStatus->setObjectName(QStringLiteral("lbStatus"));
    m_lbStatus->setTextFormat(Qt::PlainText); // device names come from drivers
    m_lbStatus->setContentsMargins(28, 8, 0, 8);
    QFont statusFont(QStringLiteral("Segoe UI Semibold"));
    statusFont.setPixelSize(13);
    statusFont.setBold(true);
    m_lbStatus->setFont(statusFont);
    QPalette statusPalette = m_lbStatus->palette();
    statusPalette.setColor(QPalette::WindowText, ColorFromCanvas(0xC0C0C0));
    m_lbStatus->setPalette(statusPalette);
    m_lbStatus->setText(QStringLiteral("Klicken Sie auf 'Neue Seite', um zu scannen"));
    root->addWidget(m_lbStatus);

    m_pnMenu = new QWidget(this);
    m_pnMenu->setObjectName(QStringLiteral("pnMenu"));
    m_pnMenu->setFixedHeight(64);
    Paint(m_pnMenu, 0x404040);
    auto* menuLayout = new QVBoxLayout(m_pnMenu);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    m_pbMenu = new ScanPaintBox(m_pnMenu);
    m_pbMenu->setObjectName(QStringLiteral("pbMenu"));
    menuLayout->addWidget(m_pbMenu);
    root->addWidget(m_pnMenu);

    m_pbScan->onPaint = [this](QPainter& p) { pbScanPaint(p); };
    m_pbScan->onMouseUp = [this](int, int) { pbScanClick(); };
    m_pbMenu->onPaint = [this](QPainter& p) { pbMenuPaint(p); };
    m_pbMenu->onMouseMove = [this](int x, int y) { pbMenuMouseMove(x, y); };
    m_pbMenu->onMouseUp = [this](int x, int y) { pbMenuMouseUp(x, y); };
    connect(m_imgPages, &ScanPageList::clicked, this, &TfmScanDoc::imgPagesMouseUp);

    // Serves as a template: the common look is set once, and the loop below overwrites id,
    // caption, font size and visibility for each button.
    BRQClient::_BRQ_BUTTON button;
    button.FillColor = 0xFF404040;
    button.FillColorActive = 0xFF262626;
    button.FrameColor = 0xFF4D4D4D;
    button.FrameColorActive = 0xFF4D4D4D;
    button.FontSize = 12;
    button.FontSizeActive = 12;
    button.SubFontSize = 8;
    button.FontColor = 0xC0C0C0;
    button.FontColorActive = 0xC0C0C0;
    button.FontName = QStringLiteral("Segoe UI");
    button.FontNameActive = QStringLiteral("Segoe UI");
    button.Active = false;
    button.Visible = true;
    button.TextFlags = CanvasText::DT_CENTER;
    // No place yet; PlaceMenuButtons works out the rectangles before each paint and hit test.
    button.Rect = HalfOpenRect::Hidden();
    // The ids are the link to PlaceMenuButtons and to the switch in pbMenuMouseUp. Number 1 starts
    // invisible; pbScan starts the same acquisition.
    const struct {
        int id;
        QString caption;
        int fontSize;
        bool visible;
    } bar[] = {
        {1, QStringLiteral("Scannen"), 12, false},
        {2, QStringLiteral("Fertig"), 12, true},
        {3, QStringLiteral("Abbrechen"), 12, true},
        {4, QString(QChar(0x21B6)), 32, true},
        {5, QString(QChar(0x2B0D)), 32, true},
        {6, QString(QChar(0x21B7)), 32, true},
    };
    for (const auto& b : bar) {
        button.Id = b.id;
        button.Caption = b.caption;
        button.FontSize = b.fontSize;
        button.FontSizeActive = b.fontSize;
        button.Visible = b.visible;
        m_buttons.AddButton(button);
    }
    m_painter.TextMargin = 8;

    // Both dialogs are reached through hooks that can be replaced. An empty hook is handled like a
    // cancelled dialog.
    ChooseSource = [](QWidget* parent, const std::vector<SaneDevice>& devices) {
        return TfmScanSourceSelect::Choose(parent, devices);
    };
    EditScanSettings = [](QWidget* parent, const QString& title, const SaneCapabilities& capabilities,
                           SaneScanSettings* settings) {
        return TfmScanOptions::Edit(parent, title, capabilities, settings);
    };

    TNewTools tools;
    const QString dataDir = tools.GetClientDataDir(true);
    if (dataDir.isEmpty()) {
        m_resultPathError = QStringLiteral("Es gibt keinen Datenordner.");
    } else {
        const QString folder = QDir(dataDir).filePath(QStringLiteral("scan"));
        // Set to the folder first and to a file name only once the folder exists. If that fails,
        // m_resultPathError is what keeps SaveToPDF from using this path.
        ResultPath = folder;
        // A new GUID for each window gives every document its own file, so an earlier scan is not
        // overwritten.
        if (EnsurePrivateDir(folder))
            ResultPath = QDir(folder).filePath(NewGuidText() + QStringLiteral(".pdf"));
        else
            m_resultPathError = QStringLiteral("Der Ordner \"%1\" konnte nicht angelegt werden.").arg(folder);
    }
}

TfmScanDoc::~TfmScanDoc()
{
    // Asked to stop first, so that the wait in the thread's destructor is not for the whole scan.
    if (m_scanThread)
        m_scanThread->Cancel();
    // The threads' destructors wait for them.
}

QWidget* TfmScanDoc::MenuBar() const
{
    return m_pbMenu;
}

QString TfmScanDoc::StatusText() const
{
    return m_lbStatus->text();
}

QImage TfmScanDoc::ShownImage() const
{
    return m_imgMain->Image();
}

// True while devices are listed, a device is opened or pages are scanned; IsScanning covers only
// the last of these.
bool TfmScanDoc::IsBusy() const
{
    return m_busy != Busy::None;
}

bool TfmScanDoc::IsScanning() const
{
    return m_busy == Busy::Scanning;
}

void TfmScanDoc::SetStatus(const QString& text)
{
    m_lbStatus->setText(text);
}

void TfmScanDoc::ShowMenu(bool visible)
{
    m_pnMenu->setVisible(visible);
}

// ---- button bar ----

void TfmScanDoc::PlaceMenuButtons()
{
    // Recomputed from the current size before every paint, move and release, so hit testing
    // matches a resized bar. With a bar 64 high the buttons start at (64 - 42) / 2 = 11.
    const int width = m_pbMenu->width();
    const int top = (m_pbMenu->height() - kButtonHeight) / 2;
    auto place = [&](BRQClient::_BRQ_BUTTON* b, int left) {
        b->Rect = b->Visible ? HalfOpenRect(left, top, left + kButtonWidth, top + kButtonHeight) : HalfOpenRect::Hidden();
    };
    auto byId = [this](int id) -> BRQClient::_BRQ_BUTTON* {
        for (auto& b : m_buttons.Buttons)
            if (b.Id == id)
                return &b;
        // place does not check for null, so ids 1 to 6 must all be in m_buttons.
        return nullptr;
    };
    BRQClient::_BRQ_BUTTON* b1 = byId(1);
    BRQClient::_BRQ_BUTTON* b2 = byId(2);
    BRQClient::_BRQ_BUTTON* b3 = byId(3);
    BRQClient::_BRQ_BUTTON* b4 = byId(4);
    BRQClient::_BRQ_BUTTON* b5 = byId(5);
    BRQClient::_BRQ_BUTTON* b6 = byId(6);
    place(b1, 28);
    place(b3, width - 28 - kButtonWidth);
    // Depends on b3 being placed already. For a width of 991, b3 starts at 991 - 28 - 75 = 888 and
    // ends at 963; b2 starts at 963 - 83 - 75 = 805 and ends at 880, leaving a gap of 8.
    place(b2, b3->VisibleRect().right - 83 - kButtonWidth);
    // b5 and b6 hang on this one, so the order of the calls counts. For a width of 991 the three
    // start at 379, 462 and 545.
    place(b4, (width - 233) / 2);
    place(b5, b4->VisibleRect().right + 8);
    place(b6, b5->VisibleRect().right + 8);
}

void TfmScanDoc::pbMenuPaint(QPainter& painter)
{
    PlaceMenuButtons();
    for (auto& button : m_buttons.Buttons)
        m_painter.DrawButton(&painter, button);
}

void TfmScanDoc::pbMenuMouseMove(int x, int y)
{
    PlaceMenuButtons();
    m_pbMenu->setCursor(m_buttons.FindButtonAt(x, y) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfmScanDoc::pbMenuMouseUp(int x, int y)
{
    // Placed again before the test, as the bar may have changed size since the last paint.
    PlaceMenuButtons();
    for (const auto& button : m_buttons.Buttons) {
        if (!button.Hit(x, y))
            continue;
        switch (button.Id) {
        case 1:
            Acquire(m_sourceKind, m_sourceName);
            break;
        case 2:
            // The window stays open when nothing was written, either because there are no pages or
            // because the write failed.
            if (SaveToPDF())
                done(mrOk);
            break;
        case 3:
            done(mrCancel);
            break;
        case 4:
            // Angles are counter-clockwise, so the 270 of button 6 is a quarter turn to the right.
            Turn(90);
            break;
        case 5:
            Turn(180);
            break;
        case 6:
            Turn(270);
            break;
        default:
            break;
        }
        // At most one button reacts to a release; the search ends at the first one hit.
        return;
    }
}

void TfmScanDoc::pbScanPaint(QPainter& painter)
{
    const QRect client = m_pbScan->rect();
    // QRect's right and bottom are inclusive, hence the + 1. A box of 185 by 105 gives a frame
    // from (8, 8) to (177, 97).
    const HalfOpenRect frame(client.left() + 8, client.top() + 8, client.right() + 1 - 8, client.bottom() + 1 - 8);
    m_painter.FillAndFrameRoundRectDC(&painter, frame, 0xFF4D4D4D, 0xFF666666, 1.0f, 8);
    painter.save();
    painter.setPen(ColorFromCanvas(0xC0C0C0));
    painter.setFont(PointFont(QStringLiteral("Segoe UI"), 12, true));
    HalfOpenRect all = HalfOpenRect::FromQRect(client);
    CanvasText::DrawText(painter, QStringLiteral("+"), all,
        CanvasText::DT_CENTER | CanvasText::DT_VCENTER | CanvasText::DT_SINGLELINE | CanvasText::DT_NOPREFIX);
    painter.setFont(PointFont(QStringLiteral("Segoe UI Semibold"), 10, false));
    const QString caption = QStringLiteral("Neue Seite");
    const quint32 flags = CanvasText::DT_CENTER | CanvasText::DT_WORDBREAK | CanvasText::DT_NOPREFIX;
    HalfOpenRect measure(0, 0, client.width(), client.height());
    // First pass only measures the wrapped caption, so that it can be set on the bottom edge. In a
    // box 105 high the bottom is 104 + 1 - 16 = 89, and a caption 18 high starts at 71.
    CanvasText::DrawText(painter, caption, measure, flags | CanvasText::DT_CALCRECT);
    const int bottom = client.bottom() + 1 - 16;
    HalfOpenRect text(0, bottom - measure.Height(), client.width(), bottom);
    CanvasText::DrawText(painter, caption, text, flags);
    painter.restore();
}

// ---- acquisition ----

void TfmScanDoc::pbScanClick()
{
    Acquire(m_sourceKind, m_sourceName);
}

// Entry point for the scan box, the menu and a freshly chosen device. Without a usable source it
// goes to the device choice, which calls back here with a name.
void TfmScanDoc::Acquire(const QString& kind, const QString& name)
{
    // Besides ignoring extra clicks, this protects the thread members: a new step replaces them
    // and would destroy a thread that is still running.
    if (IsBusy() || m_closing)
        return;
    if (name.isEmpty() || kind.isEmpty() || kind == QLatin1String("none")) {
        ChooseSourceStep();
        return;
    }
    // Opening the device tells whether it can be the source; it may be slow.
    m_busy = Busy::Opening;
    m_openThread = std::make_unique<SaneCapabilitiesThread>(name);
    // Connected before start, so even a very quick finish is noticed. The slot runs on the UI
    // thread, where this window lives.
    connect(m_openThread.get(), &QThread::finished, this, &TfmScanDoc::OnSourceOpened);
    m_openThread->start();
}

void TfmScanDoc::OnSourceOpened()
{
    // Cleared before any branch, since the worker is done and each way out below either ends the
    // chain or sets the next state itself.
    m_busy = Busy::None;
    if (!m_openThread)
        return;
    const QString name = m_openThread->DeviceName();
    const SaneCapabilities capabilities = m_openThread->Capabilities();
    const bool opened = m_openThread->Result().Ok();
    // While the window closes no further dialog or scan may start; idle still reports that the
    // step has ended.
    if (m_closing) {
        emit idle();
        return;
    }
    // A device that cannot be opened leads to a new choice. The remembered source is not changed
    // by the failed attempt.
    if (!opened) {
        ChooseSourceStep();
        return;
    }
    if (name != m_sourceName)
        m_settings = SaneScanSettings(); // settings belong to the device they were made for
    m_sourceKind = kSourceKind;
    m_sourceName = name;
    SetStatus(QStringLiteral("Aufnahme wird durchgeführt..."));
    // No page is current until the first new one arrives.
    m_imgPages->SetSelected(-1);
    m_currentPage = -1;
    ShowMenu(false);

    // Edited as a copy, so cancelling the dialog leaves the settings of the last scan untouched.
    SaneScanSettings settings = m_settings;
    if (!EditScanSettings || !EditScanSettings(this, m_sourceTitle.isEmpty() ? name : m_sourceTitle, capabilities, &settings)) {
        SetStatus(QStringLiteral("Aufnahme fehlgeschlagen"));
        ShowMenu(true);
        emit idle();
        return;
    }
    m_settings = settings;
    // Set before the thread starts, because the progress and finish handlers ignore signals in any
    // other state.
    m_busy = Busy::Scanning;
    m_scanThread = std::make_unique<SaneScanThread>(name, settings);
    // Emitted from the worker, these signals are queued for the UI thread. Pages can therefore
    // still be waiting when the thread has ended, which StopWorkers takes care of.
    connect(m_scanThread.get(), &SaneScanThread::pageScanned, this, &TfmScanDoc::imgPagesAcquireBitmap);
    connect(m_scanThread.get(), &SaneScanThread::progress, this, &TfmScanDoc::imgPagesProgress);
    connect(m_scanThread.get(), &QThread::finished, this, &TfmScanDoc::OnScanFinished);
    m_scanThread->start();
}

void TfmScanDoc::OnScanFinished()
{
    if (m_busy != Busy::Scanning || !m_scanThread)
        return;
    m_busy = Busy::None;
    // A failed scan does not remove anything: pages that arrived before the error stay and can be
    // saved.
    SetStatus(m_scanThread->Result().Ok() ? QStringLiteral("Aufnahme erfolgreich")
                                          : QStringLiteral("Aufnahme fehlgeschlagen"));
    ShowMenu(true);
    emit idle();
}

void TfmScanDoc::ChooseSourceStep()
{
    // Listing the devices may take time, so it runs on a worker and continues in OnDevicesListed.
    SetStatus(QStringLiteral("Geräte Auswahl..."));
    m_busy = Busy::Listing;
    m_listThread = std::make_unique<SaneDeviceListThread>();
    connect(m_listThread.get(), &QThread::finished, this, &TfmScanDoc::OnDevicesListed);
    m_listThread->start();
}

void TfmScanDoc::OnDevicesListed()
{
    m_busy = Busy::None;
    if (!m_listThread || m_closing) {
        emit idle();
        return;
    }
    // A copy owned by this call, so the device reference below stays valid whatever happens to the
    // thread.
    const std::vector<SaneDevice> devices = m_listThread->Devices();
    if (devices.empty()) {
        SetStatus(QStringLiteral("Kein Scanner gefunden."));
        emit idle();
        return;
    }
    const int chosen = ChooseSource ? ChooseSource(this, devices) : -1;
    // A negative number means nothing was chosen; the upper bound guards against a hook that
    // returns an index outside the list.
    if (chosen < 0 || chosen >= int(devices.size())) {
        emit idle(); // the status keeps "Geräte Auswahl..."
        return;
    }
    const SaneDevice& device = devices[std::size_t(chosen)];
    m_sourceTitle = device.DisplayName();
    SetStatus(m_sourceTitle + QStringLiteral(" ausgewählt"));
    // Back to the start of the chain, this time with a name, so the device is opened and checked
    // before it becomes the source.
    Acquire(kSourceKind, device.name);
}

void TfmScanDoc::imgPagesProgress(int percent)
{
    // Progress arriving outside a scan must not overwrite the status text shown then.
    if (m_busy != Busy::Scanning)
        return;
    SetStatus(QStringLiteral("Scannen ") + QString::number(percent) + QStringLiteral(" %"));
}

void TfmScanDoc::imgPagesAcquireBitmap(const QImage& page, int resolution)
{
    // A null image is dropped before anything is stored, so that m_pages and the page list stay
    // the same length.
    if (page.isNull())
        return;
    // The resolution is kept with the picture, since m_pages is all that the PDF writer is given
    // about the pages.
    m_pages.push_back({page, resolution});
    m_imgPages->Append(page);
    m_imgMain->SetImage(page);
    // The new page becomes the current one, so turning it changes the page.
    m_currentPage = int(m_pages.size()) - 1;
    m_imgPages->SetSelected(m_currentPage);
}

// ---- pages ----

void TfmScanDoc::imgPagesMouseUp(int index)
{
    // An index without a page clears the selection but leaves the last picture in the main view.
    if (index < 0 || index >= PageCount()) {
        m_imgPages->SetSelected(-1);
        m_currentPage = -1;
        return;
    }
    m_currentPage = index;
    m_imgPages->SetSelected(index);
    m_imgMain->SetImage(m_pages[std::size_t(index)].image);
}

// Works on the shown picture and writes the result back to the current page, so the PDF gets the
// turned version. With no current page only the view changes.
void TfmScanDoc::Turn(int degreesCounterClockwise)
{
    const QImage shown = m_imgMain->Image();
    if (shown.isNull())
        return;
    // QTransform turns clockwise for positive angles on screen.
    const QImage turned = shown.transformed(QTransform().rotate(-degreesCounterClockwise));
    // A quarter turn swaps width and height: 800 by 600 becomes 600 by 800.
    m_imgMain->SetImage(turned);
    if (m_currentPage >= 0 && m_currentPage < PageCount()) {
        m_pages[std::size_t(m_currentPage)].image = turned;
        m_imgPages->Replace(m_currentPage, turned);
    }
}

// ---- saving and closing ----

bool TfmScanDoc::SaveToPDF()
{
    // Nothing scanned means no file and no status text; the caller just keeps the window open.
    if (m_pages.empty())
        return false;
    // Without its folder the result path names the folder (or nothing):
    // never write the PDF over whatever is there.
    if (!m_resultPathError.isEmpty()) {
        SetStatus(QStringLiteral("Speichern fehlgeschlagen: ") + m_resultPathError);
        return false;
    }
    WaitCursor wait;
    QString why;
    if (!ScanPdfWriter::Write(ResultPath, m_pages, &why)) {
        SetStatus(QStringLiteral("Speichern fehlgeschlagen: ") + why);
        return false;
    }
    // Tells done that the pages are on disk, so it does not ask about unsaved pictures.
    m_saved = true;
    return true;
}

void TfmScanDoc::StopWorkers()
{
    // Only the scan is told to cancel. Listing and opening are simply waited for, and that blocks
    // the UI thread until they end.
    if (m_scanThread)
        m_scanThread->Cancel();
    for (QThread* thread : {static_cast<QThread*>(m_listThread.get()), static_cast<QThread*>(m_openThread.get()),
             static_cast<QThread*>(m_scanThread.get())})
        if (thread)
            thread->wait();
    // Take in the pages and the end of the acquisition that are still queued.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Esc and the window's close button arrive here and take the same way as "Abbrechen", including
// the question about unsaved pages.
void TfmScanDoc::reject()
{
    done(mrCancel);
}

void TfmScanDoc::done(int result)
{
    // Stopping the workers and asking the user can both deliver events, and one of them may call
    // done again; that second call is ignored.
    if (m_closing)
        return;
    m_closing = true;
    // Must come before the check below, because it can still deliver queued pages that count as
    // unsaved.
    StopWorkers();
    if (!m_pages.empty() && !m_saved) {
        const auto answer = UiServices::Current().Ask(this,
            QStringLiteral("Es sind noch ungespeicherte Bilder vorhanden.\nMöchten Sie trotzdem schließen?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Question);
        // Staying open makes the window usable again, with the menu shown in case a scan had
        // hidden it. A cancelled scan is not resumed.
        if (answer != QMessageBox::Yes) {
            m_closing = false;
            ShowMenu(true);
            return;
        }
    }
    QDialog::done(result);
    // Reset so that the same window can be shown and closed again.
    m_closing = false;
}
