/*
 * Lets the user pick two slices of a volume file, one for each view on the right, and ends with 1
 * for OK or 2 for cancel. LoadVolume reads the frame count on a worker and parks the path; the
 * thumbnails are listed once the window has painted. A button or a double-click leads to
 * TakeSelectedLayer, which asks VolumeLayerLoader for the full slice and notes the request number
 * for the view. OnLayerReady matches the answer by that number, fills the view or shows the error
 * help, and UpdateOkButton then decides whether OK is visible.
 */
#include "wizard/TfmKonstanzVolumeSelector.h"

#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/UiServices.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/io/ImageLoader.h"
#include "foundation/core/BackgroundTask.h"
#include "imaging/view/ImageView.h"
#include "imaging/view/ThumbList.h"
#include "wizard/PaintBox.h"
#include "wizard/VolumeLayerLoader.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QToolTip>

using BRQClient::_BRQ_BUTTON;
using namespace CanvasText;

namespace {

constexpr int kBarHeight = 105;
constexpr int kRightWidth = 390;
constexpr int kViewLeft = 136;
constexpr int kViewWidth = 225;
constexpr int kViewHeight = 161;
constexpr int kKontrastTop = 16;
// Leaves 6 pixels below the contrast view, which ends at 16 + 161 = 177.
constexpr int kHomogenTop = 183;
// imgHomogen keeps its distance to the panel's bottom edge at the minimum size.
constexpr int kHomogenBottomGap = 608 - 2 * kBarHeight - (kHomogenTop + kViewHeight);

const QString kSelectFirst =
    QStringLiteral("Bitte klicken Sie erst auf die gewünschte Schicht, um sie auszuwählen.");

// The palette colour alone would not be painted for a child widget; the auto-fill flag makes Qt
// fill it.
void SetBackground(QWidget* widget, quint32 colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(colour));
    widget->setPalette(palette);
}

QFont Font(int size, bool bold)
{
    QFont font(QStringLiteral("Segoe UI"));
    SetCanvasFontSize(font, size);
    font.setBold(bold);
    return font;
}

// The rectangle starts as hidden and gets its place from LayoutButtons, so a new button has to be
// given a position there too.
_BRQ_BUTTON ButtonTemplate(const QString& name, const QString& caption, int fontSize)
{
    _BRQ_BUTTON button;
    button.Name = name;
    button.Caption = caption;
    button.FontName = QStringLiteral("Segoe UI");
    button.FontNameActive = QStringLiteral("Segoe UI");
    button.FontSize = fontSize;
    button.FontSizeActive = 12;
    button.Rect = HalfOpenRect::Hidden();
    return button;
}

} // namespace

TfmKonstanzVolumeSelector::TfmKonstanzVolumeSelector(QWidget* owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("fmKonstanzVolumeSelector"));
    setWindowTitle(QStringLiteral("3D Volumen"));
    setMinimumSize(895, 608);
    resize(895, 608);
    SetBackground(this, 0x383838);

    pbTop = new PaintBox(this);
    pbTop->setObjectName(QStringLiteral("pbTop"));
    pbTop->OnPaint = [this](QPainter& p) { pbTopPaint(p); };

    imgMain = new ThumbList(this);
    imgMain->setObjectName(QStringLiteral("imgMain"));
    imgMain->SetBackgroundColor(ColorFromCanvas(0x4D4D4D));
    // Two filters are needed: the list itself reports its resize, while mouse events arrive at its
    // viewport.
    imgMain->installEventFilter(this);
    imgMain->viewport()->installEventFilter(this);

    pnRight = new QWidget(this);
    pnRight->setObjectName(QStringLiteral("pnRight"));
    SetBackground(pnRight, 0x383838);
    pbRight = new PaintBox(pnRight);
    pbRight->setObjectName(QStringLiteral("pbRight"));
    pbRight->OnPaint = [this](QPainter& p) { pbRightPaint(p); };
    pbRight->OnMouseMove = [this](const QPoint& pos) { pbRightMouseMove(pos); };
    pbRight->OnMouseUp = [this](const QPoint& pos) { pbRightMouseUp(pos); };

    // The views are created after pbRight, which covers the whole panel. Later siblings lie on top
    // in Qt, so the views stay visible and receive their own mouse input.
    for (ImageView** view : { &imgKontrast, &imgHomogen }) {
        *view = new ImageView(pnRight);
        (*view)->SetScaling(ImageView::Scaling::Fit);
        (*view)->SetBackgroundColor(ColorFromCanvas(0x4D4D4D));
        (*view)->SetWheelZoom(false);
    }
    imgKontrast->setObjectName(QStringLiteral("imgKontrast"));
    imgHomogen->setObjectName(QStringLiteral("imgHomogen"));
    // The first double-click fills the contrast view.
    m_doubleClickTarget = imgKontrast;

    pbBottom = new PaintBox(this);
    pbBottom->setObjectName(QStringLiteral("pbBottom"));
    pbBottom->OnPaint = [this](QPainter& p) { pbBottomPaint(p); };
    pbBottom->OnMouseMove = [this](const QPoint& pos) { pbBottomMouseMove(pos); };
    pbBottom->OnMouseUp = [this](const QPoint& pos) { pbBottomMouseUp(pos); };

    _BRQ_BUTTON kontrast = ButtonTemplate(QStringLiteral("btSetKontrast"), QStringLiteral("Kontrastbild übernehmen"), 10);
    kontrast.Hint = QStringLiteral(
        "Klicken Sie hier, wenn Sie das selektierte Schichtbild als Kontrastbild übernehmen wollen");
    kontrast.OnClick = [this](QObject*) { TakeSelectedLayer(imgKontrast); };
    RightButtons.AddButton(kontrast);
    _BRQ_BUTTON homogen = ButtonTemplate(QStringLiteral("btSetHomogen"), QStringLiteral("Homogenbild übernehmen"), 10);
    homogen.Hint = QStringLiteral(
        "Klicken Sie hier, wenn Sie das selektierte Schichtbild als Homogenbild übernehmen wollen");
    homogen.OnClick = [this](QObject*) { TakeSelectedLayer(imgHomogen); };
    RightButtons.AddButton(homogen);

    _BRQ_BUTTON cancel = ButtonTemplate(QStringLiteral("btCancel"), QStringLiteral("Abbrechen"), 12);
    cancel.OnClick = [this](QObject*) { done(2); };
    BottomButtons.AddButton(cancel);
    // Added after the cancel button, which puts it in the right-hand place, and invisible until
    // UpdateOkButton finds both layers.
    _BRQ_BUTTON ok = ButtonTemplate(QStringLiteral("btOK"), QStringLiteral("OK"), 12);
    ok.FillColor = 0xFF4CFF00;
    ok.FontColor = 0x000000;
    ok.FontColorActive = 0x000000;
    ok.Visible = false;
    ok.OnClick = [this](QObject*) { done(1); };
    BottomButtons.AddButton(ok);

    m_layers = new VolumeLayerLoader(this);
    connect(m_layers, &VolumeLayerLoader::LayerReady, this,
            [this](int id, const VolumeLayer& layer) { OnLayerReady(id, layer); });

    ShowErrorHelp = [](TfmBRQErrorHelp& help) { help.ShowHelp(false); };

    if (owner) {
        const QRect frame = owner->window()->geometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
    }
    // Gives every control and button its place before the first show. It uses all child widgets,
    // so it has to stay behind their creation.
    LayoutControls();
}

TfmKonstanzVolumeSelector::~TfmKonstanzVolumeSelector()
{
    // Decodes stop before the views they would fill go away.
    delete m_layers;
    // From here on LayerPending and done see no loader and skip it.
    m_layers = nullptr;
}

// The old path and count are dropped before the read, so a failed load cannot leave the previous
// volume pending.
bool TfmKonstanzVolumeSelector::LoadVolume(const QString& path, int testType)
{
    m_testType = testType;
    m_pendingVolume.clear();
    m_frameCount = 0;
    // The header is read on a worker; the window goes on painting meanwhile.
    const auto read = BackgroundTask::RunAndWait([path] {
        ImageParams params;
        // Zero is kept for a failed read. A header that reports no frame count, or 0, counts as
        // one frame.
        return ImageLoader::ReadDicomHeader(path, nullptr, &params) ? std::max(1, params.frameCount) : 0;
    });
    if (!read.ok || read.value < 1) {
        imgMain->Clear();
        return false;
    }
    m_frameCount = read.value;
    m_pendingVolume = path;
    // A window that has painted before lists at once; otherwise the first paint or the timer of
    // showEvent does it.
    if (m_painted)
        ListPendingVolume();
    return true;
}

// Reached from LoadVolume, the first paint and the show timer. Clearing the path makes whichever
// comes first do the work and the later calls return.
void TfmKonstanzVolumeSelector::ListPendingVolume()
{
    if (m_pendingVolume.isEmpty())
        return;
    imgMain->SetFileFrames(m_pendingVolume, m_frameCount);
    m_pendingVolume.clear();
}

bool TfmKonstanzVolumeSelector::LayerPending() const
{
    return m_layers && m_layers->Busy();
}

void TfmKonstanzVolumeSelector::TakeSelectedLayer(ImageView* view)
{
    if (!view)
        return;
    const int index = imgMain->SelectedIndex();
    if (index < 0) {
        UiServices::Current().Notify(this, kSelectFirst, QMessageBox::Information);
        return;
    }
    // Writing the new number over the old one is what drops an earlier request for the same view:
    // its answer no longer matches anything.
    m_requests[view] = m_layers->Request(imgMain->FileName(index), imgMain->Frame(index));
    // Two double-clicks in a row therefore fill first the contrast and then the homogeneity view.
    m_doubleClickTarget = m_doubleClickTarget == imgKontrast ? imgHomogen : imgKontrast;
    UpdateOkButton();
    pbTop->update();
}

// Number 0 in the map means that nothing is awaited. An answer whose number is not in the map,
// because it was replaced or the dialog has ended, changes no view.
void TfmKonstanzVolumeSelector::OnLayerReady(int id, const VolumeLayer& layer)
{
    ImageView* view = nullptr;
    for (auto& [target, request] : m_requests) {
        if (request == id) {
            view = target;
            request = 0;
        }
    }
    if (view) {
        if (layer.ok()) {
            // The answer is const, but ShowIn takes a layer it may empty, so it gets a copy.
            VolumeLayer copy = layer;
            VolumeLayerLoader::ShowIn(*view, std::move(copy));
        } else {
            // The help window is made at the first failure, used again for later ones and owned by
            // the dialog. The view keeps what it showed before the failed request.
            if (!m_errorHelp)
                m_errorHelp = new TfmBRQErrorHelp(this);
            m_errorHelp->SetTopic(2, { layer.path, layer.error });
            if (ShowErrorHelp)
                ShowErrorHelp(*m_errorHelp);
        }
    }
    pbTop->update();
    UpdateOkButton();
}

// A missing view counts as empty, and so does a bitmap less than 4 pixels wide.
bool TfmKonstanzVolumeSelector::HoldsLayer(const ImageView* view)
{
    return view && view->Bitmap().Width() >= 4;
}

void TfmKonstanzVolumeSelector::UpdateOkButton()
{
    _BRQ_BUTTON* ok = BottomButtons.FindButtonByName(QStringLiteral("btOK"));
    const bool visible = HoldsLayer(imgKontrast) && HoldsLayer(imgHomogen) && !LayerPending();
    // The bar is repainted only when the visibility really changes.
    if (ok && ok->Visible != visible) {
        ok->Visible = visible;
        pbBottom->update();
    }
}

void TfmKonstanzVolumeSelector::done(int result)
{
    // Layers still on their way are not taken any more.
    if (m_layers)
        m_layers->Cancel();
    // With the map empty, an answer that was already on its way finds no view to fill.
    m_requests.clear();
    QDialog::done(result);
}

// QDialog would end with 0 on Escape or on closing the window; this turns both into the cancel
// result 2.
void TfmKonstanzVolumeSelector::reject()
{
    done(2);
}

// ---------------------------------------------------------------- layout

void TfmKonstanzVolumeSelector::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutControls();
}

void TfmKonstanzVolumeSelector::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Should no paint come (a covered window), the thumbnails still start.
    QTimer::singleShot(250, this, [this] { ListPendingVolume(); });
}

// At the minimum size of 895 by 608 the middle band is 608 - 210 = 398 high, the list 505 wide,
// and the right panel starts at 505. The lower limits of 0 keep sizes from going negative.
void TfmKonstanzVolumeSelector::LayoutControls()
{
    const int w = width();
    const int h = height();
    const int middle = std::max(0, h - 2 * kBarHeight);
    pbTop->setGeometry(0, 0, w, kBarHeight);
    pbBottom->setGeometry(0, h - kBarHeight, w, kBarHeight);
    imgMain->setGeometry(0, kBarHeight, std::max(0, w - kRightWidth), middle);
    pnRight->setGeometry(std::max(0, w - kRightWidth), kBarHeight, kRightWidth, middle);
    pbRight->setGeometry(0, 0, kRightWidth, middle);
    imgKontrast->setGeometry(kViewLeft, kKontrastTop, kViewWidth, kViewHeight);
    // The lower view moves down with the panel but never above 183. The gap works out as 54, so a
    // middle band of 398 gives 398 - 54 - 161 = 183 and one of 498 gives 283.
    imgHomogen->setGeometry(kViewLeft, std::max(kHomogenTop, middle - kHomogenBottomGap - kViewHeight), kViewWidth,
                            kViewHeight);
    LayoutButtons();
}

void TfmKonstanzVolumeSelector::LayoutButtons()
{
    // Puts a button 42 high between the panel edge and the view, centred on the view. For the
    // contrast view that is 8 to 128 across and 75 to 117 down.
    const auto beside = [](const ImageView* view) {
        const int top = view->y() + (view->height() - 42) / 2;
        return HalfOpenRect(8, top, view->x() - 8, top + 42);
    };
    if (_BRQ_BUTTON* button = RightButtons.FindButtonByName(QStringLiteral("btSetKontrast")))
        button->Rect = beside(imgKontrast);
    if (_BRQ_BUTTON* button = RightButtons.FindButtonByName(QStringLiteral("btSetHomogen")))
        button->Rect = beside(imgHomogen);

    // Two buttons of 96 with a step of 104 take 200 pixels, which leaves 32 at the right edge. The
    // place of OK is reserved while it is invisible, so cancel does not jump.
    int left = pbBottom->width() - 232;
    const int top = (pbBottom->height() - 48) / 2;
    for (_BRQ_BUTTON& button : BottomButtons.Buttons) {
        button.Rect = HalfOpenRect(left, top, left + 96, top + 48);
        left += 104;
    }
}

bool TfmKonstanzVolumeSelector::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgMain && event->type() == QEvent::Resize) {
        imgMainResize(static_cast<QResizeEvent*>(event)->size().height());
    } else if (watched == imgMain->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int index = imgMain->IndexAt(mouse->position().toPoint());
        // A double-click beside the thumbnails has no index and goes on to the default handling. A
        // hit is selected first, because TakeSelectedLayer works from the selection, and is then
        // consumed.
        if (index >= 0) {
            imgMain->SetSelectedIndex(index);
            imgMainDblClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Keeps thumbnails at 4:3 and 8 pixels lower than the list: a height of 398 gives 520 by 390. The
// minimum of 8 keeps the size positive in a very low window.
void TfmKonstanzVolumeSelector::imgMainResize(int clientHeight)
{
    const int height = std::max(8, clientHeight - 8);
    imgMain->SetThumbnailSize(QSize(height * 4 / 3, height));
}

void TfmKonstanzVolumeSelector::imgMainDblClick()
{
    TakeSelectedLayer(m_doubleClickTarget);
}

// ---------------------------------------------------------------- painting

void TfmKonstanzVolumeSelector::pbTopPaint(QPainter& p)
{
    const QString title = QStringLiteral("Kontrast / Homogen Schicht auswählen");
    QString body;
    // The text follows the first view that is still empty, so contrast is asked for before
    // homogeneity whatever was filled first.
    if (!HoldsLayer(imgKontrast))
        body = QStringLiteral(
            "Verwenden Sie die Scrollleiste oder Ihr Mausrad um zur Kontrast/ Mtf Schicht zu gelangen.\n"
            "Doppelklicken Sie dann auf das Bild, oder verwenden Sie den Button 'Kontrastbild übernehmen', um das "
            "Kontrastbild zu setzen.");
    else if (!HoldsLayer(imgHomogen))
        body = QStringLiteral(
            "Verwenden Sie die Scrollleiste oder Ihr Mausrad um zur Homogen Schicht zu gelangen.\n"
            "Doppelklicken Sie dann auf das Bild, oder verwenden Sie den Button 'Homogenbild übernehmen', um das "
            "Homogenbild zu setzen.");
    else
        body = QStringLiteral("Sie können die Schichtbilder nochmals korrigieren.\nKlicken Sie abschließend auf 'OK'");

    const HalfOpenRect area(28, 10, width() - 28, height() - 10);
    p.setFont(Font(12, true));
    p.setPen(Qt::white);
    HalfOpenRect titleRect = area;
    // The first call only measures the wrapped title; its bottom edge decides where the body text
    // begins. The second call draws it.
    DrawText(p, title, titleRect, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    HalfOpenRect drawTitle = area;
    DrawText(p, title, drawTitle, DT_WORDBREAK | DT_NOPREFIX);

    p.setFont(Font(10, false));
    p.setPen(ColorFromCanvas(0xBCC0C2));
    HalfOpenRect bodyRect(area.left, titleRect.bottom + 6, area.right, area.bottom);
    DrawText(p, body, bodyRect, DT_WORDBREAK | DT_NOPREFIX);

    if (!m_painted) {
        // The first paint is on screen: now the thumbnails may start decoding.
        m_painted = true;
        // Queued, so the listing starts after this paint handler has returned and not in the
        // middle of painting.
        QMetaObject::invokeMethod(this, [this] { ListPendingVolume(); }, Qt::QueuedConnection);
    }
}

void TfmKonstanzVolumeSelector::pbRightPaint(QPainter& p)
{
    // The rectangles are worked out again from the current view positions, so drawing and hit
    // tests use the same places.
    LayoutButtons();
    for (_BRQ_BUTTON& button : RightButtons.Buttons)
        m_wrapper.DrawButton(&p, button);
}

void TfmKonstanzVolumeSelector::pbBottomPaint(QPainter& p)
{
    p.setPen(ColorFromCanvas(0x484848));
    p.drawLine(0, 0, pbBottom->width() - 1, 0);
    LayoutButtons();
    for (_BRQ_BUTTON& button : BottomButtons.Buttons)
        m_wrapper.DrawButton(&p, button);
}

// ---------------------------------------------------------------- mouse

void TfmKonstanzVolumeSelector::pbRightMouseMove(const QPoint& pos)
{
    if (const _BRQ_BUTTON* button = RightButtons.FindButtonAt(pos.x(), pos.y())) {
        pbRight->setCursor(Qt::PointingHandCursor);
        QToolTip::showText(pbRight->mapToGlobal(pos), button->Hint, pbRight);
        return;
    }
    pbRight->setCursor(Qt::ArrowCursor);
    QToolTip::hideText();
}

void TfmKonstanzVolumeSelector::pbRightMouseUp(const QPoint& pos)
{
    if (_BRQ_BUTTON* button = RightButtons.FindButtonAt(pos.x(), pos.y(), true)) {
        // The handler is copied before the call, so it stays alive even if running it changes the
        // button it came from.
        const auto click = button->OnClick;
        click(pbRight);
    }
}

void TfmKonstanzVolumeSelector::pbBottomMouseMove(const QPoint& pos)
{
    pbBottom->setCursor(BottomButtons.FindButtonAt(pos.x(), pos.y()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfmKonstanzVolumeSelector::pbBottomMouseUp(const QPoint& pos)
{
    if (_BRQ_BUTTON* button = BottomButtons.FindButtonAt(pos.x(), pos.y(), true)) {
        // Copied for the same reason as on the right side; here the handler ends the dialog.
        const auto click = button->OnClick;
        click(pbBottom);
    }
}
