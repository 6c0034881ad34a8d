/*
 * Paints the layers that m_source returns, asking for them anew on each paint, so a change shows
 * after the next update of the widget. For each layer the texts come first, then the panel, then
 * the device lines. Text blocks are measured with MeasureBlock and placed with DrawBlock, and both
 * must use the same font for the positions to fit.
 */
#include "shell/TShellOverlay.h"

#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"
#include "shell/TfmBRQClientMain.h"

#include <QPainter>

namespace {

QFont CanvasFont(const QString& family, int points, bool bold = false, bool underline = false)
{
    QFont font(family);
    font.setPointSize(points);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

// Text block measured as the canvas does it: each "\n" starts a line, no wrap.
HalfOpenRect MeasureBlock(const QFont& font, const QString& text, const QPaintDevice* device)
{
    return CanvasText::MeasureText(font, text, HalfOpenRect(0, 0, 0, 0),
                                   CanvasText::DT_CALCRECT | CanvasText::DT_NOPREFIX, device);
}

// The rectangle has exactly the measured size, so align only moves lines shorter than the widest
// one. DT_NOCLIP keeps glyphs that reach slightly beyond it.
void DrawBlock(QPainter& painter, const QString& text, int left, int top, const HalfOpenRect& size, quint32 align)
{
    HalfOpenRect rect(left, top, left + size.Width(), top + size.Height());
    CanvasText::DrawText(painter, text, rect, align | CanvasText::DT_NOPREFIX | CanvasText::DT_NOCLIP);
}

} // namespace

TShellOverlay::TShellOverlay(QWidget* window, LayerSource source)
    : QWidget(window)
    , m_source(std::move(source))
{
    setObjectName(QStringLiteral("TShellOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a background of its own the overlay leaves the window visible between the texts.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

// The frame geometry includes the window's borders. With a client area of 1000 and an outer width
// of 1016, a text 200 wide starts at 408 instead of 400.
int TShellOverlay::OuterWidth() const
{
    // Centred in the outer window as the frames are.
    return parentWidget() ? parentWidget()->frameGeometry().width() : width();
}

// Uses the same font and measuring as PaintTexts, so both agree: a block 34 high ends at 84 + 34 =
// 118. A change of the message font has to be made in both.
int TShellOverlay::MessageBottom(const QString& message) const
{
    return MessageTop + MeasureBlock(CanvasFont(font().family(), 10), message, this).Height();
}

void TShellOverlay::paintEvent(QPaintEvent*)
{
    // Calling an empty std::function would throw.
    if (!m_source)
        return;
    QPainter painter(this);
    for (const Layer& layer : m_source()) {
        PaintTexts(painter, layer);
        // A frame destroyed in the meantime reads as null here, and its panel and device lines are
        // skipped.
        if (layer.panel && layer.frame)
            PaintPanel(painter, layer.frame->geometry());
        if (layer.frame && (!layer.deviceName.isEmpty() || !layer.deviceLine.isEmpty()))
            PaintDeviceLines(painter, layer);
    }
}

void TShellOverlay::PaintTexts(QPainter& painter, const Layer& layer)
{
    const int outerWidth = OuterWidth();
    // The frame's geometry is relative to its parent and is used here as overlay coordinates. That
    // fits while the frame is a direct child of the window and the overlay starts at the window's
    // origin.
    const QRect f = layer.frame ? layer.frame->geometry() : rect();
    // QRect::bottom() would be one less: top 100 and height 200 give 300 here, but 299 there.
    const int fBottom = f.top() + f.height(); // half-open bottom

    const QFont titleFont = CanvasFont(font().family(), 14, true);
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    const HalfOpenRect titleSize = MeasureBlock(titleFont, layer.title, this);
    DrawBlock(painter, layer.title, (outerWidth - titleSize.Width()) / 2, 28, titleSize, CanvasText::DT_CENTER);

    const QFont textFont = CanvasFont(font().family(), 10);
    painter.setFont(textFont);
    painter.setPen(ColorFromCanvas(0xBCC0C2));
    if (!layer.message.isEmpty()) {
        const HalfOpenRect size = MeasureBlock(textFont, layer.message, this);
        // Sits 28 pixels right of the centre: a block 400 wide in an outer width of 1000 starts at
        // 328.
        DrawBlock(painter, layer.message, 28 + (outerWidth - size.Width()) / 2, MessageTop, size,
                  CanvasText::DT_LEFT);
    }

    if (!layer.withHelp)
        return;
    const QString helpLine = QStringLiteral("Wenn Sie Hilfe benötigen besuchen Sie bitte");
    const HalfOpenRect helpSize = MeasureBlock(textFont, helpLine, this);
    // Centred on the frame, unlike the title, which is centred in the outer window.
    const int helpLeft = f.left() + (f.width() - helpSize.Width()) / 2;
    const int helpTop = fBottom + 28;
    DrawBlock(painter, helpLine, helpLeft, helpTop, helpSize, CanvasText::DT_CENTER);

    const QFont linkFont = CanvasFont(font().family(), 10, false, true);
    painter.setFont(linkFont);
    const QString address = TfmBRQClientMain::HelpAddress();
    const HalfOpenRect linkSize = MeasureBlock(linkFont, address, this);
    DrawBlock(painter, address, helpLeft + (f.width() - linkSize.Width()) / 2, helpTop + 28, linkSize,
              CanvasText::DT_CENTER);
}

void TShellOverlay::PaintPanel(QPainter& painter, const QRect& g)
{
    // Reaches 4 pixels beyond the frame on each side: a frame at 100, 100 with size 300 x 200
    // gives 96 to 404 across and 96 to 304 down.
    const HalfOpenRect panel(g.left() - 4, g.top() - 4, g.left() + g.width() + 4, g.top() + g.height() + 4);
    TMorlatGDIPlusTools tools;
    // If filling fails, only a rounded outline in the same grey is drawn.
    if (!tools.FillRoundRect(&painter, panel, 0xFF404040, 8)) {
        painter.setPen(ColorFromCanvas(0x404040));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(panel.ToQRect(), 12, 12);
    }
}

void TShellOverlay::PaintDeviceLines(QPainter& painter, const Layer& layer)
{
    const int outerWidth = OuterWidth();
    // The 4 must match the margin in PaintPanel, since the lines stack upwards from the panel's
    // top edge.
    const int panelTop = layer.frame->geometry().top() - 4;

    const QFont firstFont = CanvasFont(font().family(), 10);
    const HalfOpenRect firstSize = MeasureBlock(firstFont, layer.deviceLine, this);
    const int firstTop = panelTop - firstSize.Height() - 6;
    painter.setFont(firstFont);
    painter.setPen(ColorFromCanvas(0xBCC0C2));
    DrawBlock(painter, layer.deviceLine, (outerWidth - firstSize.Width()) / 2, firstTop, firstSize,
              CanvasText::DT_LEFT);

    const QFont nameFont = CanvasFont(font().family(), 12, true);
    const HalfOpenRect nameSize = MeasureBlock(nameFont, layer.deviceName, this);
    painter.setFont(nameFont);
    painter.setPen(Qt::white);
    // The name's block ends 4 pixels inside the line below to close the gap: 20 high above 274, it
    // runs from 258 to 278.
    DrawBlock(painter, layer.deviceName, (outerWidth - nameSize.Width()) / 2, firstTop - nameSize.Height() + 4,
              nameSize, CanvasText::DT_LEFT);
}
