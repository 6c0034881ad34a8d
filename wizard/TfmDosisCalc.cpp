/*
 * Shows one entered number as four unit readings and hands the clicked one to a line edit.
 * SetValue and SetLocale store their argument and repaint; the text itself is worked out on demand
 * by TileText, which chains Convert and ValueText, so painting and clicking follow the same path.
 * The tile number 0 to 3 ties everything together: it picks the object name, the title, the factor
 * and the box in m_tiles. The caller sets value and target edit, then calls Popup.
 */
#include "wizard/TfmDosisCalc.h"

#include "foundation/ui/Colors.h"
#include "wizard/PaintBox.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

#include <cmath>

namespace {

constexpr int TileSize = 105;
constexpr int TileMargin = 3;

} // namespace

TfmDosisCalc::TfmDosisCalc(QWidget* owner)
    : QDialog(owner, Qt::Tool)
    , m_locale(QLocale::system())
{
    setObjectName(QStringLiteral("fmDosisCalc"));
    setFixedSize(451, 111);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(0x262626));
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The order must match the Tile enum, because the loop below indexes this array with it.
    static const char* const names[] = { "pbMicro", "pbZenti", "pbDezi", "pbGray" };
    for (int tile = Micro; tile <= Gray; ++tile) {
        auto* box = new PaintBox(this);
        box->setObjectName(QLatin1String(names[tile]));
        box->setFixedSize(TileSize, TileSize);
        box->setCursor(Qt::PointingHandCursor);
        // The tile number is captured by value, so each box keeps its own after the loop variable
        // has moved on.
        box->OnPaint = [this, tile](QPainter& painter) { PaintTile(painter, tile); };
        box->OnMouseUp = [this, tile](const QPoint&) { pbMicroClick(tile); };
        layout->addWidget(box);
        layout->setAlignment(box, Qt::AlignLeft | Qt::AlignTop);
        m_tiles[std::size_t(tile)] = box;
    }
    // Replaces the zero margins set above. Four tiles of 105, three gaps of 6 and two margins of 3
    // make 444 of the 451 pixels; the stretch takes the other 7. In height 105 + 6 fills the 111
    // exactly.
    layout->setContentsMargins(TileMargin, TileMargin, TileMargin, TileMargin);
    layout->setSpacing(2 * TileMargin);
    layout->addStretch(1);
    pbMicro = m_tiles[0];
    pbZenti = m_tiles[1];
    pbDezi = m_tiles[2];
    pbGray = m_tiles[3];
}

void TfmDosisCalc::SetValue(double value)
{
    m_value = value;
    for (PaintBox* box : m_tiles)
        box->update();
}

void TfmDosisCalc::SetLocale(const QLocale& locale)
{
    m_locale = locale;
    for (PaintBox* box : m_tiles)
        box->update();
}

void TfmDosisCalc::Popup()
{
    // Without a parent the window stays where it is.
    if (QWidget* owner = parentWidget()) {
        const QWidget* window = owner->window();
        const QPoint centre = window->mapToGlobal(window->rect().center());
        move(centre - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    activateWindow();
}

// Hiding the window after a click can deactivate it too; the visibility test keeps that from
// rejecting a window already closed. The event still goes on to QDialog.
bool TfmDosisCalc::event(QEvent* event)
{
    // A click elsewhere means the user does not want a converted value.
    if (event->type() == QEvent::WindowDeactivate && isVisible())
        reject();
    return QDialog::event(event);
}

QString TfmDosisCalc::TileTitle(int tile)
{
    switch (tile) {
    case Micro: return QStringLiteral("µGy -> mGy");
    case Zenti: return QStringLiteral("cGy -> mGy");
    case Dezi: return QStringLiteral("dGy -> mGy");
    case Gray: return QStringLiteral("Gy -> mGy");
    default: return QString();
    }
}

// An entered 5 gives 0.005 for Micro, 50 for Zenti, 500 for Dezi and 5000 for Gray. An unknown
// tile returns the value unchanged.
double TfmDosisCalc::Convert(double entered, int tile)
{
    switch (tile) {
    case Micro: return entered / 1000.0;
    case Zenti: return entered * 10.0;
    case Dezi: return entered * 100.0;
    case Gray: return entered * 1000.0;
    default: return entered;
    }
}

QString TfmDosisCalc::ValueText(double converted, const QLocale& locale)
{
    // The empty text is also the sign by which pbMicroClick leaves the target alone.
    if (!std::isfinite(converted))
        return QString();
    double rounded = converted;
    // Beyond 1e15 a double holds no hundredths to round, and scaling could overflow.
    if (std::fabs(converted) < 1e15)
        rounded = std::round(converted * 100.0) / 100.0;
    // A value such as -0.001 scales to -0.1 and rounds to negative zero, which compares equal to 0
    // and is replaced here.
    if (rounded == 0)
        rounded = 0; // no "-0"
    QLocale format = locale;
    format.setNumberOptions(QLocale::OmitGroupSeparator);
    return format.toString(rounded, 'g', 15);
}

QString TfmDosisCalc::TileText(int tile) const
{
    return ValueText(Convert(m_value, tile), m_locale);
}

void TfmDosisCalc::pbMicroClick(int tile)
{
    // Computed now, not taken from the last paint: the value may have changed since.
    const QString text = TileText(tile);
    hide();
    // m_target is a QPointer, so it reads as null once the edit has been destroyed.
    if (text.isEmpty() || !m_target)
        return;
    m_target->setText(text);
    if (OnValueWritten)
        OnValueWritten();
}

void TfmDosisCalc::PaintTile(QPainter& painter, int tile)
{
    const PaintBox* box = m_tiles[std::size_t(tile)];
    const int w = box->width();
    const int h = box->height();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(ColorFromCanvas(0x808080));
    // With a 1 pixel pen drawRect covers one pixel more than the given size: 103 from position 1
    // ends on pixel 104, the last of the 105.
    painter.drawRect(QRect(1, 1, w - 2, h - 2));

    QFont titleFont = font();
    titleFont.setPointSize(10);
    titleFont.setBold(true);
    const QString title = TileTitle(tile);
    const int titleHeight = QFontMetrics(titleFont, painter.device()).height();
    // The title alone is centred vertically; the value hangs 8 pixels below it.
    const int titleTop = (h - titleHeight) / 2;
    painter.setPen(Qt::white);
    painter.setFont(titleFont);
    painter.drawText(QRect(0, titleTop, w, titleHeight), Qt::AlignHCenter | Qt::AlignTop, title);

    QFont valueFont = font();
    valueFont.setPointSize(8);
    valueFont.setBold(false);
    painter.setFont(valueFont);
    painter.drawText(QRect(0, titleTop + titleHeight + 8, w, h - titleTop - titleHeight - 8),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, TileText(tile));
}
