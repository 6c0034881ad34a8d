/*
 * Draws a device's summary as one tall painted surface inside a scroll area and turns clicks on it
 * into navigation requests. A paint walks the rubrics and their items with a running y, so each
 * block starts where the one before it ended, and the final y becomes the surface's height. The
 * same pass records the row rectangles, and the mouse handlers read only that list, so a click is
 * always judged by what was last painted. Width comes from the viewport, height from the content.
 */
#include "wizard/TfrmDeviceOverview.h"

#include "foundation/core/SharedConstants.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TestCheckScope.h"
#include "wizard/PaintBox.h"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>

using namespace CanvasText;

namespace {

QFont Font(const QString& family, int size)
{
    QFont font(family);
    SetCanvasFontSize(font, size);
    return font;
}

void SetBackground(QWidget* widget, quint32 colour)
{
    // A child widget fills itself with its palette's Window colour only when this is on; otherwise
    // the parent shows through.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(colour));
    widget->setPalette(palette);
}

constexpr int kMarginLeft = 28;
constexpr int kMarginRight = 216;

} // namespace

TfrmDeviceOverview::TfrmDeviceOverview(QWidget* owner)
    : QWidget(owner)
{
    SetBackground(this, 0x383838);
    sbClient = new QScrollArea(this);
    sbClient->setObjectName(QStringLiteral("sbClient"));
    sbClient->setFrameShape(QFrame::NoFrame);
    sbClient->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The surface is sized by hand, its width in eventFilter and its height after a paint. A
    // resizable widget would have its size overridden by the scroll area.
    sbClient->setWidgetResizable(false);
    SetBackground(sbClient, 0x383838);
    SetBackground(sbClient->viewport(), 0x383838);
    pbDoku = new PaintBox;
    pbDoku->setObjectName(QStringLiteral("pbDoku"));
    pbDoku->OnPaint = [this](QPainter& p) {
        // The layout depends on the width, not the height, so the paint that follows a resize
        // returns the same value and the resizing settles.
        const int height = pbDokuPaint(p);
        // The content decides the height; the scroll area follows.
        if (height != pbDoku->height())
            pbDoku->resize(pbDoku->width(), height);
    };
    pbDoku->OnMouseMove = [this](const QPoint& pos) { pbDokuMouseMove(pos); };
    pbDoku->OnMouseUp = [this](const QPoint& pos) { pbDokuMouseUp(pos); };
    // Tall enough to be seen before its first paint sets the height: a sliver under
    // the wizard's top panel would never be painted and never grow.
    pbDoku->resize(1, 400);
    sbClient->setWidget(pbDoku);
    // The viewport also narrows when the vertical scroll bar appears, which resizeEvent of this
    // widget would not notice.
    sbClient->viewport()->installEventFilter(this);
}

TfrmDeviceOverview::~TfrmDeviceOverview() = default;

void TfrmDeviceOverview::SetTestDevice(TBRQTestDeviceClass* device)
{
    m_device = device;
    // The hits point at items of the previous device, so they must be gone before a click can
    // arrive ahead of the next paint.
    m_hits.clear();
    pbDoku->update();
}

void TfrmDeviceOverview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // At a width of 922 the scroll area gets 922 - 28 - 216 = 678 pixels; the clamp keeps a very
    // narrow frame from giving a negative width.
    sbClient->setGeometry(kMarginLeft, 0, std::max(0, width() - kMarginLeft - kMarginRight), height());
}

bool TfrmDeviceOverview::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sbClient->viewport() && event->type() == QEvent::Resize)
        pbDoku->resize(sbClient->viewport()->width(), pbDoku->height());
    return QWidget::eventFilter(watched, event);
}

int TfrmDeviceOverview::ClientWidth() const
{
    return sbClient->viewport()->width();
}

bool TfrmDeviceOverview::IsListedInDefectMode(const TBRQTestClass* item)
{
    // Exactly the items the containers build correction pages for.
    return item->Mangel.status == dfDefectFound && item->Mangel.corrected_by_praxis != dfCorrectedUploaded;
}

int TfrmDeviceOverview::pbDokuPaint(QPainter& p)
{
    // Rows no longer shown must not answer a click: the list is made anew.
    m_hits.clear();
    // The y handed to a block is the top of its title, and the header reaches 24 pixels above it,
    // so the first header starts at 4.
    int y = 28;
    if (!m_device)
        return y;
    const TestCheckScope scope;
    // Without an entry copy there is no defect mode and every rubric is listed.
    const bool defect = m_device->EntryCopy && m_device->EntryCopy->HasOpenDefect();
    for (TBRQTestRubrikSubClass* rubric : std::as_const(m_device->Rubriks)) {
        if (!rubric || (defect && !rubric->HasOpenDefect()))
            continue;
        y = PaintBlock(p, rubric, defect, y);
    }
    return y;
}

// Paints header, rows and footer, and returns the title position for the next block. With y = 28
// and a title 16 pixels high the header spans 4 to 68 and the rows start from 68.
int TfrmDeviceOverview::PaintBlock(QPainter& p, TBRQTestRubrikSubClass* rubric, bool defectMode, int y)
{
    const int clientWidth = ClientWidth();
    const QString title = rubric->RubrikName();
    p.setFont(Font(QStringLiteral("Segoe UI Semibold"), 12));
    const int titleHeight = TextHeight(p, title);
    const HalfOpenRect header(16, y - 24, clientWidth - 32, y + titleHeight + 24);
    m_tools.FillHalfRoundRect(&p, header, 0xFF4C4C4C, 8, true);
    p.setPen(Qt::white);
    TextOut(p, 28, header.top + (header.Height() - titleHeight) / 2, title);

    int bottom = header.bottom;
    for (TBRQTestClass* item : std::as_const(rubric->Items)) {
        if (defectMode && !IsListedInDefectMode(item))
            continue;
        bottom = PaintRow(p, item, bottom);
    }

    p.setFont(Font(QStringLiteral("Segoe UI"), 10));
    // The sample text is only measured, never drawn: it gives the rounded footer the height of one
    // text line.
    const HalfOpenRect footer(16, bottom - 2, clientWidth - 32, bottom - 2 + TextHeight(p, QStringLiteral("as?qP")));
    m_tools.FillHalfRoundRect(&p, footer, 0xFF404040, 8, false);
    // The next header starts 24 pixels above the returned value, which leaves 30 pixels between
    // this block's last row and that header.
    return bottom + 54;
}

// Here top is where the caption is measured, not the row's upper edge: the row begins 8 pixels
// higher and so covers the last 8 pixels of the header or row above it.
int TfrmDeviceOverview::PaintRow(QPainter& p, TBRQTestClass* item, int top)
{
    const int clientWidth = ClientWidth();
    const int paintWidth = pbDoku->width();
    const QFont font = Font(QStringLiteral("Segoe UI"), 10);
    p.setFont(font);

    const QString caption = item->GetCaption();
    HalfOpenRect captionRect(88, top, paintWidth - 38, top);
    DrawText(p, caption, captionRect, DT_WORDBREAK | DT_CALCRECT);
    const int captionHeight = captionRect.Height();

    const bool passed = item->Check();
    const QString stateText = passed ? QString() : item->GetStateText();
    int stateHeight = 0;
    if (!stateText.isEmpty()) {
        HalfOpenRect measured(88, captionRect.bottom + 8, paintWidth, captionRect.bottom + 8);
        DrawText(p, stateText, measured, DT_WORDBREAK | DT_CALCRECT);
        stateHeight = measured.Height();
    }

    // The caption is centred in the row and the state text hangs below it, so the state height
    // counts twice to keep that centring. A caption of 17 gives 8 + 17 + 36 = 61 pixels; a state
    // text of 17 makes it 95.
    const HalfOpenRect row(16, captionRect.top - 8, clientWidth - 30, captionRect.bottom + 36 + 2 * stateHeight);
    p.fillRect(row.ToQRect(), ColorFromCanvas(0x404040));
    p.setPen(ColorFromCanvas(0x808080));
    p.drawLine(row.left, row.top, row.right - 1, row.top);

    QFont markFont = font;
    SetCanvasFontSize(markFont, 24);
    p.setFont(markFont);
    if (passed) {
        p.setPen(ColorFromCanvas(0x00FF00));
        TextOut(p, 28, top, QString(QChar(0x2714)));
    } else {
        const QString mark(QChar(0x26A0));
        p.setPen(ColorFromCanvas(0x0000FF));
        TextOut(p, 28, top + (row.Height() - TextHeight(p, mark)) / 2, mark);
    }

    p.setFont(font);
    // The first rectangle served only for measuring. In a row of 61 pixels a caption of 17 moves
    // to 22 below the row's top.
    captionRect = HalfOpenRect(captionRect.left, row.top + (row.Height() - captionHeight) / 2, paintWidth - 38,
                               row.top + (row.Height() - captionHeight) / 2 + captionHeight);
    p.setPen(ColorFromCanvas(0xC0C0C0));
    HalfOpenRect drawn = captionRect;
    DrawText(p, caption, drawn, DT_WORDBREAK);

    HalfOpenRect stateRect(0, 0, 0, 0);
    if (!stateText.isEmpty()) {
        stateRect = HalfOpenRect(88, captionRect.bottom + 8, paintWidth, row.bottom);
        p.setPen(ColorFromCanvas(0x0000FF));
        HalfOpenRect target = stateRect;
        DrawText(p, stateText, target, DT_WORDBREAK);
    }

    m_hits.push_back({item, row, stateRect});
    return row.bottom;
}

TBRQTestClass* TfrmDeviceOverview::ItemAt(const QPoint& pos) const
{
    for (const TEST_CLICK_STRUCT& hit : m_hits)
        if (hit.Row.Contains(pos.x(), pos.y()))
            return hit.test;
    return nullptr;
}

void TfrmDeviceOverview::pbDokuMouseMove(const QPoint& pos)
{
    pbDoku->setCursor(ItemAt(pos) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfrmDeviceOverview::pbDokuMouseUp(const QPoint& pos)
{
    // The item's type number is sent rather than its pointer; the page to open is looked up from
    // it.
    if (TBRQTestClass* item = ItemAt(pos))
        PostMessage(ApplicationMainForm(), WM_CLIENT_COMMAND, CMD_GOTO_TEST, item->TestType);
}
