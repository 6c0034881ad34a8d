/*
 * Runs the main window's navigation bar: a practice header on top, a scrolling list with Home and
 * one button per device, and a help area that opens a mail dialog. SetPraxisInfo rebuilds the list
 * from the model and LayoutButtons places it; painting and mouse handling then work on those
 * rectangles, so a changed list needs a new layout before it is used. A click on a device only
 * posts a command to the main form, and the highlight moves when MarkSelected is called. The
 * header's font size and the help area's height are fitted by measuring the text beforehand, so
 * measuring and painting have to agree on fonts and texts. The context menu remembers its button
 * in m_menuButton, and its actions find the device again by number.
 */
#include "shell/TfrmBRQMainNavigation.h"

#include "shell/FileNamePart.h"
#include "shell/TDeviceFormWriter.h"
#include "shell/TShellPaintBox.h"
#include "shell/TfmBRQClientMain.h"
#include "shell/TfmSendHelpEMail.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/MonitorDpi.h"
#include "foundation/ui/TLoadFromResourceDLLClass.h"
#include "foundation/ui/UiServices.h"
#include "imaging/report/TfmReport.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

QFont Font(const QString& family, int points, bool bold = false)
{
    QFont font(family);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// Draws nothing: DT_CALCRECT only returns the rectangle the text takes when wrapped to the width
// of the given one. DT_NOPREFIX keeps an ampersand in a practice name as a plain character instead
// of an underline mark.
HalfOpenRect MeasureWrapped(const QFont& font, const QString& text, const HalfOpenRect& in, const QPaintDevice* device)
{
    return CanvasText::MeasureText(font, text, in,
                                   CanvasText::DT_CALCRECT | CanvasText::DT_NOPREFIX | CanvasText::DT_WORDBREAK,
                                   device);
}

// Uses the wrapping flags of MeasureWrapped, so lines break where they were measured. The
// painter's font must be set beforehand and must be the measured one.
void DrawWrapped(QPainter& painter, const QString& text, HalfOpenRect rect)
{
    CanvasText::DrawText(painter, text, rect, CanvasText::DT_WORDBREAK | CanvasText::DT_NOPREFIX);
}

const QString& HelpTitle()
{
    static const QString text = QStringLiteral("Benötigen Sie Hilfe?");
    return text;
}

const QString& HelpText()
{
    static const QString text = QStringLiteral(
        "Klicken Sie hier, um eine Nachricht an Ihre persönliche Zahnärztliche Stelle zu schicken.");
    return text;
}

// FitPraxisHeader and PaintTop both take the text from here, so the size is chosen for exactly the
// text that is drawn. Number 123 with name Muster gives "123 Muster".
QString NameLine(const TBRQPraxisInfoClass& praxis)
{
    return QString::number(praxis.stammnr) + QStringLiteral(" ") + praxis.name1;
}

// Free room above the first and below the last button.
constexpr int kButtonGap = 8;

// The bar's own grey for the track, so only the handle stands out, as on the
// program's other dark scroll bars.
const QString& ScrollBarStyle()
{
    // The zero-height line controls remove the arrow buttons, and the empty page controls leave
    // the track in the bar's grey.
    static const QString style = QStringLiteral(
        "QScrollArea { background: transparent; border: none; }"
        "QScrollBar:vertical { background: #404040; width: 10px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #6a6a6a; min-height: 32px; margin: 2px; border-radius: 3px; }"
        "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: #8a8a8a; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
    return style;
}

// Two lines, street with house number and then postcode with town, split by a line break that
// holds at any width. As with NameLine, measuring and painting share it.
QString AddressLines(const TBRQPraxisInfoClass& praxis)
{
    return praxis.strasse + QStringLiteral(" ") + praxis.hausnr + QStringLiteral("\n") + praxis.plz
        + QStringLiteral(", ") + praxis.ort;
}

} // namespace

TfrmBRQMainNavigation::TfrmBRQMainNavigation(TfmBRQClientMain* owner)
    : QWidget(owner)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("TfrmBRQMainNavigation"));
    resize(385, 711);
    // Without this the widget would not fill itself with the Window colour set below.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorFromCanvas(0x404040));
    setPalette(pal);

    m_helpButton.Id = 0;
    m_helpButton.Caption = QStringLiteral("i");
    m_helpButton.FillColor = 0xFF333333;
    m_helpButton.FillColorActive = 0xFF262626;
    m_helpButton.FrameColor = 0xFF4D4D4D;
    m_helpButton.FrameColorActive = 0xFF4D4D4D;
    m_helpButton.FontColor = 0xFFFFFF;
    m_helpButton.FontColorActive = 0xC0C0C0;
    m_helpButton.FontName = QStringLiteral("Segoe UI");
    m_helpButton.FontNameActive = QStringLiteral("Segoe UI");
    m_helpButton.TextFlags = 1;

    auto* top = new TShellPaintBox(this, QStringLiteral("pbTop"));
    // The header keeps this height whatever the name's length; FitPraxisHeader shrinks the font
    // instead.
    top->setFixedHeight(105);
    top->onPaint = [this](QPainter& p) { PaintTop(p); };
    top->onMove = [this, top](const QPoint& p) {
        if (m_helpButton.Hit(p.x(), p.y()))
            top->setCursor(Qt::PointingHandCursor);
        else
            top->unsetCursor();
    };
    top->onUp = [this](const QPoint& p) {
        if (m_helpButton.Hit(p.x(), p.y()) && m_owner)
            m_owner->ShowHelpMenu();
    };
    m_pbTop = top;

    auto* client = new TShellPaintBox(this, QStringLiteral("pbClient"));
    client->onPaint = [this](QPainter& p) { PaintClient(p); };
    client->onMove = [this](const QPoint& p) { ClientMouseMove(p); };
    client->onUp = [this](const QPoint& p) { ClientMouseUp(p); };
    m_pbClient = client;
    // A large practice's buttons are taller than the bar: they scroll (the
    // main window turns the wheel over them into steps of this area).
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("scClient"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The client takes the viewport's width and at least its height. Only the minimum height set
    // by LayoutButtons makes it taller than the viewport and so lets it scroll.
    scroller->setWidgetResizable(true);
    scroller->setStyleSheet(ScrollBarStyle());
    scroller->setAutoFillBackground(false);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setWidget(client);
    // When the scroll bar appears or goes, the client's width changes although the navigation's
    // own does not, so resizeEvent alone would miss it.
    client->installEventFilter(this);
    // The range changes when the bar's height does: the selection stays in view.
    connect(scroller->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { KeepSelectedInView(); });
    m_clientScroller = scroller;

    auto* bottom = new TShellPaintBox(this, QStringLiteral("pbBottom"));
    // Only the starting height; FitHelpArea raises it when the wrapped text needs more room.
    bottom->setFixedHeight(MinimumHelpAreaHeight);
    bottom->setCursor(Qt::PointingHandCursor);
    bottom->onPaint = [this](QPainter& p) { PaintBottom(p); };
    bottom->onUp = [this](const QPoint&) { BottomClick(); };
    m_pbBottom = bottom;
    TLoadFromResourceDLLClass resources(TLoadFromResourceDLLClass::ApplicationModule);
    // If the image cannot be loaded, m_mailIcon stays null. MailIconRect then returns an empty
    // rectangle and the help title may use the full width.
    if (auto icon = resources.LoadPngResource(QStringLiteral("RES_PNG_MAIL_FOR_VALIDATE_MAIL"), true))
        m_mailIcon = *icon;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    // The stretch factor gives the button list all the height that the two fixed-height areas
    // leave.
    layout->addWidget(scroller, 1);
    layout->addWidget(bottom);

    m_popupMenu = new QMenu(this);
    QAction* f1 = m_popupMenu->addAction(QStringLiteral("Formular zur Geräte Abmeldung"));
    m_popupMenu->addSeparator();
    // Kept as a member because ShowContextMenu shows or hides it for each device; the menu itself
    // is built once and reused.
    m_showReport = m_popupMenu->addAction(QStringLiteral("Übertragungsprotokoll anzeigen"));
    connect(f1, &QAction::triggered, this, [this]() { F1Click(); });
    connect(m_showReport.data(), &QAction::triggered, this, [this]() { ShowReportClick(); });
}

TfrmBRQMainNavigation::~TfrmBRQMainNavigation() = default;

// Starts again from an empty list with Home active, so an earlier device selection is lost until
// MarkSelected is called. With a null practice only Home remains. The header is fitted and the
// buttons are placed before the repaint, as painting relies on both results.
void TfrmBRQMainNavigation::SetPraxisInfo(TBRQPraxisInfoClass* praxis)
{
    m_praxis = praxis;
    m_buttons.clear();
    BRQClient::_BRQ_BUTTON home;
    home.Caption = QStringLiteral("Home");
    home.Level = 1;
    home.Active = true;
    AddNavButton(home);
    if (praxis) {
        for (const auto& entry : praxis->ZyklusEntry.ZyklusgeraetEntry) {
            const TBRQDeviceEntryClass& master = entry->DeviceEntry;
            BRQClient::_BRQ_BUTTON button;
            // An entry without a test device gets 0, which FindEntryByDeviceNumber rejects, so the
            // menu's actions do nothing for it.
            button.OwnerData = entry->TestDevice ? entry->TestDevice->DeviceNumber : 0;
            button.Caption = master.DeviceNameEntry.text01;
            button.SubCaption = master.DeviceTypEntry.text01 + QStringLiteral("\n(") + entry->standort
                + QStringLiteral(" - SerienNr. ") + master.seriennr + QStringLiteral(")");
            button.Level = 2;
            button.ShowMenuGlyph = 1;
            AddNavButton(button);
        }
    }
    FitPraxisHeader();
    LayoutButtons();
    update();
}

// Takes a copy and overwrites its id, colours and fonts, so callers set only the content, level,
// owner number and flags. The button has no usable place until LayoutButtons has run.
void TfrmBRQMainNavigation::AddNavButton(BRQClient::_BRQ_BUTTON button)
{
    int highest = 0;
    for (const auto& b : m_buttons)
        highest = std::max(highest, b.Id);
    // One above the highest id in use: after the list is cleared Home gets 1, the first device 2
    // and so on.
    button.Id = highest + 1;
    button.TextFlags = 0;
    button.FillColor = 0xFF404040;
    button.FillColorActive = 0xFF262626;
    // The frame takes the fill colour in both states, so no edge shows around a button.
    button.FrameColor = button.FillColor;
    button.FrameColorActive = button.FillColorActive;
    button.FontSize = 12;
    button.FontSizeActive = 12;
    // LayoutButtons measures the sub caption with this size and the same font family; change them
    // together, or the button height no longer suits its text.
    button.SubFontSize = 8;
    button.FontColor = 0xC0C0C0;
    button.FontColorActive = 0xFFFFFF;
    button.FontName = QStringLiteral("Segoe UI");
    button.FontNameActive = QStringLiteral("Segoe UI Semibold");
    m_buttons.push_back(button);
}

// Sets the active state of each button from the device number, so the previous selection is
// cleared in the same pass. A repaint is asked for only if a state changed, but the scrolling runs
// every time: a repeated call brings a selection that was scrolled away back into view.
void TfrmBRQMainNavigation::MarkSelected(int deviceNumber)
{
    bool changed = false;
    for (auto& button : m_buttons) {
        const bool selected = button.OwnerData == deviceNumber;
        changed = changed || button.Active != selected;
        button.Active = selected;
    }
    if (changed && m_pbClient)
        m_pbClient->update();
    KeepSelectedInView();
}

void TfrmBRQMainNavigation::KeepSelectedInView()
{
    if (!m_clientScroller)
        return;
    for (const auto& button : m_buttons) {
        if (!button.Active || button.Rect.IsHidden())
            continue;
        // The whole button with the gap around it.
        const int half = button.Rect.Height() / 2;
        // Aims at the middle of the button with a margin of half its height plus the gap. A button
        // from 64 to 142 has half 39, so the point is 103 and the margin 47, which shows 56 to
        // 150: the button with 8 pixels above and below.
        m_clientScroller->ensureVisible(button.Rect.left, button.Rect.top + half, 0, half + kButtonGap);
        return;
    }
}

// Returns null for a number of 0 or less, without a practice, or when no entry has a test device
// with that number. The result points into the practice's own entry list, so callers must not
// delete it or hold it beyond the model's life.
TBRQZyklusDeviceEntryClass* TfrmBRQMainNavigation::FindEntryByDeviceNumber(int deviceNumber) const
{
    if (!m_praxis || deviceNumber <= 0)
        return nullptr;
    for (const auto& entry : m_praxis->ZyklusEntry.ZyklusgeraetEntry)
        if (entry->TestDevice && entry->TestDevice->DeviceNumber == deviceNumber)
            return entry.get();
    return nullptr;
}

// The help area is measured from the navigation's own width. A new height there changes the room
// for the list, and a client width that changes as a result comes back through eventFilter.
void TfrmBRQMainNavigation::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FitHelpArea();
    FitPraxisHeader();
    LayoutButtons();
}

bool TfrmBRQMainNavigation::eventFilter(QObject* watched, QEvent* event)
{
    // The buttons follow the client's width, which narrows while the bar scrolls.
    if (watched == m_pbClient && event->type() == QEvent::Resize)
        LayoutButtons();
    // The event is passed on, since the filter only reacts to it and must not swallow the client's
    // resize.
    return QWidget::eventFilter(watched, event);
}

// In the coordinates of the bottom box: flush with its top and 6 pixels from its right edge. The
// device-independent size keeps the icon equally large on high-resolution screens. For a box 385
// wide and an icon 48 wide the left edge is 385 - 48 - 6 = 331.
QRect TfrmBRQMainNavigation::MailIconRect() const
{
    if (m_mailIcon.isNull() || !m_pbBottom)
        return QRect();
    const QSize size = m_mailIcon.deviceIndependentSize().toSize();
    return QRect(QPoint(m_pbBottom->width() - size.width() - 6, 0), size);
}

// Measures title and text one below the other for the given width, with 100000 as a height that
// does not limit the wrapping. The lower bound of 29 leaves at least one pixel of width beside the
// margin of 28. If the title ends at 22, the text starts at 38; if that ends at 74, the area needs
// 102. PaintBottom repeats these margins, so change both together or text may be cut off.
int TfrmBRQMainNavigation::HelpAreaHeight(int width) const
{
    // The title keeps clear of the envelope at its right.
    const int iconLeft = m_mailIcon.isNull() ? width : width - int(m_mailIcon.deviceIndependentSize().width()) - 6;
    const HalfOpenRect title = MeasureWrapped(Font(QStringLiteral("Segoe UI Semibold"), 12), HelpTitle(),
                                              HalfOpenRect(28, 0, std::max(29, iconLeft - 4), 100000), m_pbBottom);
    const HalfOpenRect text = MeasureWrapped(Font(QStringLiteral("Segoe UI"), 10), HelpText(),
                                             HalfOpenRect(28, title.bottom + 16, std::max(29, width - 28), 100000),
                                             m_pbBottom);
    return std::max(MinimumHelpAreaHeight, text.bottom + 28);
}

void TfrmBRQMainNavigation::FitHelpArea()
{
    if (!m_pbBottom)
        return;
    const int height = HelpAreaHeight(width());
    // Setting the height only when it differs spares a needless new layout on each resize.
    if (m_pbBottom->height() != height)
        m_pbBottom->setFixedHeight(height);
}

// Looks for the largest font size at which name and address both fit the fixed header. Nothing is
// painted here; PaintTop uses the stored size. Without a practice the previous size stays.
void TfrmBRQMainNavigation::FitPraxisHeader()
{
    if (!m_praxis || !m_pbTop)
        return;
    const int m = ScaleToMonitorDpi(28, true);
    const int g = ScaleToMonitorDpi(2, true);
    const int r = ScaleToMonitorDpi(10, true);
    const int w = m_pbTop->width();
    const int h = m_pbTop->height();
    int size = 15;
    // A name that never fits stops at the smallest size.
    while (size > SmallestHeaderFontSize) {
        // Lowered before measuring, so 14 is the first size tried and SmallestHeaderFontSize the
        // last, which is kept whether it fits or not.
        --size;
        const HalfOpenRect name =
            MeasureWrapped(Font(font().family(), size, true), NameLine(*m_praxis), HalfOpenRect(m, m, w - m, h - m), m_pbTop);
        const HalfOpenRect address = MeasureWrapped(Font(font().family(), 8, true), AddressLines(*m_praxis),
                                                    HalfOpenRect(name.left, name.bottom + g, name.right, h - m), m_pbTop);
        // The address must end above the bottom margin. With a header height of 105 and a margin
        // of 10, an end at 94 fits, while 95 leads to the next smaller size.
        if (address.bottom < h - r)
            break;
    }
    m_headerFontSize = size;
}

// Stacks the buttons from top to bottom, indented by 16 pixels per level. Home, without a sub
// caption, runs from 8 to 56; a device whose sub caption is 30 high follows from 64 to 56 + 56 +
// 30 = 142, and the content height becomes 150. Asks for no repaint itself.
void TfrmBRQMainNavigation::LayoutButtons()
{
    if (!m_pbClient)
        return;
    m_drawing.TextMargin = 8;
    const QFont subFont = Font(QStringLiteral("Segoe UI"), 8);
    const int width = m_pbClient->width();
    int y = 0;
    for (auto& button : m_buttons) {
        // Measured without word wrapping, so only the line breaks in the text count and the height
        // does not depend on the bar's width. That keeps the layout stable when the scroll bar
        // appears and narrows the client.
        const int h = button.SubCaption.isEmpty()
            ? 0
            : CanvasText::MeasureText(subFont, button.SubCaption, HalfOpenRect(0, 0, 0, 0),
                                      CanvasText::DT_CALCRECT | CanvasText::DT_NOPREFIX, m_pbClient)
                  .Height();
        button.Rect = HalfOpenRect(button.Level * 16, y + kButtonGap, width - 16, y + 56 + h);
        y = button.Rect.bottom;
    }
    // Taller than the bar, the client scrolls; otherwise it fills the bar.
    const int contentHeight = m_buttons.empty() ? 0 : y + kButtonGap;
    // Changing the minimum height can resize the client, which calls this method again through
    // eventFilter. The second pass finds the same height and stops here.
    if (m_pbClient->minimumHeight() != contentHeight)
        m_pbClient->setMinimumHeight(contentHeight);
}

void TfrmBRQMainNavigation::PaintTop(QPainter& painter)
{
    if (!m_praxis)
        return;
    const int w = m_pbTop->width();
    const int h = m_pbTop->height();
    const QFont nameFont = Font(font().family(), m_headerFontSize, true);
    painter.setFont(nameFont);
    painter.setPen(Qt::white);
    // The name is measured first because its bottom edge decides where the address starts; a name
    // wrapped to two lines pushes the address down.
    const HalfOpenRect name = MeasureWrapped(nameFont, NameLine(*m_praxis), HalfOpenRect(28, 28, w - 28, h - 28), m_pbTop);
    DrawWrapped(painter, NameLine(*m_praxis), name);
    const QFont addressFont = Font(font().family(), 8, true);
    painter.setFont(addressFont);
    painter.setPen(ColorFromCanvas(0xC0C0C0));
    const HalfOpenRect address = MeasureWrapped(addressFont, AddressLines(*m_praxis),
                                                HalfOpenRect(name.left, name.bottom + 2, name.right, h), m_pbTop);
    DrawWrapped(painter, AddressLines(*m_praxis), address);
    // The hit tests for the help button use this rectangle, which is set while painting. It is 32
    // by 32 and reaches 4 pixels over the top and right edges, so the button sits cut off in the
    // corner: at a width of 385 it spans 357 to 389.
    m_helpButton.Rect = HalfOpenRect(w - 28, -4, w + 4, 28);
    m_drawing.DrawButton(&painter, m_helpButton);
}

void TfrmBRQMainNavigation::PaintClient(QPainter& painter)
{
    for (auto& button : m_buttons)
        m_drawing.DrawButton(&painter, button);
}

// Follows the margins of HelpAreaHeight, whose result gave the box its height. The title ends 4
// pixels before the icon, and the text starts 16 pixels below the title, however many lines that
// took.
void TfrmBRQMainNavigation::PaintBottom(QPainter& painter)
{
    const int w = m_pbBottom->width();
    const int h = m_pbBottom->height();
    const QRect icon = MailIconRect();
    const int titleRight = icon.isNull() ? w : std::max(29, icon.left() - 4);
    const QFont titleFont = Font(QStringLiteral("Segoe UI Semibold"), 12);
    const HalfOpenRect titleRect = MeasureWrapped(titleFont, HelpTitle(), HalfOpenRect(28, 0, titleRight, h), m_pbBottom);
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    DrawWrapped(painter, HelpTitle(), titleRect);
    if (!icon.isNull())
        painter.drawImage(icon, m_mailIcon);
    const QFont textFont = Font(QStringLiteral("Segoe UI"), 10);
    painter.setFont(textFont);
    painter.setPen(ColorFromCanvas(0xC0C0C0));
    DrawWrapped(painter, HelpText(), HalfOpenRect(28, titleRect.bottom + 16, w - 28, h - 28));
}

// The hand appears only where a click has an effect. The active button gives none on its surface,
// yet its menu glyph still does.
void TfrmBRQMainNavigation::ClientMouseMove(const QPoint& point)
{
    for (const auto& button : m_buttons) {
        if ((button.Hit(point.x(), point.y()) && !button.Active)
            || button.MenuGlyphRect.Contains(point.x(), point.y())) {
            m_pbClient->setCursor(Qt::PointingHandCursor);
            return;
        }
    }
    m_pbClient->unsetCursor();
}

void TfrmBRQMainNavigation::ClientMouseUp(const QPoint& point)
{
    for (const auto& button : m_buttons) {
        // Tested before the button itself, so that a click on the glyph opens the menu instead of
        // also switching to the device. This works for the active button too.
        if (button.ShowMenuGlyph && button.MenuGlyphRect.Contains(point.x(), point.y())) {
            ShowContextMenu(button);
            return;
        }
        if (button.Hit(point.x(), point.y()) && !button.Active) {
            // The active state is left alone here; it changes only when MarkSelected is called.
            // Without a main form the click has no effect.
            if (QObject* main = ApplicationMainForm())
                PostMessage(main, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, button.OwnerData);
            return;
        }
    }
}

void TfrmBRQMainNavigation::ShowContextMenu(const BRQClient::_BRQ_BUTTON& button)
{
    // A copy, not a reference: popup returns at once and the actions run later, when SetPraxisInfo
    // may already have replaced the list.
    m_menuButton = button;
    TBRQZyklusDeviceEntryClass* entry = FindEntryByDeviceNumber(button.OwnerData);
    const bool submitted = entry && entry->TestDevice && entry->TestDevice->GetDeviceStatus() == dsSubmitted;
    // The transfer report is offered only for a device whose status is submitted; a button without
    // a matching entry hides it as well.
    m_showReport->setVisible(submitted);
    m_popupMenu->popup(QCursor::pos());
}

// Without an entry only the practice's fields are filled in. The keys are the field names inside
// the PDF form and must match them letter by letter, so they cannot be renamed here alone.
bool TfrmBRQMainNavigation::WriteDeviceChangeForm(const QString& file, TBRQZyklusDeviceEntryClass* entry)
{
    PdfFormFiller::FieldValues values;
    if (m_praxis)
        TDeviceFormWriter::AddPracticeFields(*m_praxis, values);
    if (entry) {
        const TBRQDeviceEntryClass& master = entry->DeviceEntry;
        values.texts.insert(QStringLiteral("Textfeld 1"), master.DeviceNameEntry.text01);
        values.texts.insert(QStringLiteral("Textfeld 1_2"), master.DeviceManufacturerEntry.text01);
        values.texts.insert(QStringLiteral("Textfeld 1_3"), master.seriennr);
        values.texts.insert(QStringLiteral("Textfeld 1_6"), entry->standort);
        // At most one of the four type boxes is ticked: key 20 ticks "Markierfeld 1_2" and clears
        // the other three, and a key outside 10, 20, 30 and 40 leaves all four empty.
        const int key = master.DeviceTypEntry.keynr;
        values.checks.insert(QStringLiteral("Markierfeld 1"), key == 10);
        values.checks.insert(QStringLiteral("Markierfeld 1_2"), key == 20);
        values.checks.insert(QStringLiteral("Markierfeld 1_3"), key == 30);
        values.checks.insert(QStringLiteral("Markierfeld 1_4"), key == 40);
        // Ticked as soon as either of the next two applies: a device with a sensor but no film
        // ticks 1_5 and 1_6 and leaves 1_7 empty.
        values.checks.insert(QStringLiteral("Markierfeld 1_5"), master.sensor || master.folie);
        values.checks.insert(QStringLiteral("Markierfeld 1_6"), master.sensor);
        values.checks.insert(QStringLiteral("Markierfeld 1_7"), master.folie);
    }
    return TDeviceFormWriter::Write(this, file, values);
}

// Looks the device up again by number, as the model may have changed while the menu was open. A
// cancelled file dialog or a failed write ends the action, so the file is opened only after it was
// written.
void TfrmBRQMainNavigation::F1Click()
{
    TBRQZyklusDeviceEntryClass* entry = FindEntryByDeviceNumber(m_menuButton.OwnerData);
    if (!entry)
        return;
    const TBRQDeviceEntryClass& master = entry->DeviceEntry;
    // Type and serial number are free text from the device data, so both go through FileNamePart
    // before they become part of the file name.
    const QString proposed = QStringLiteral("Vorlage_Geräte_Änderung_") + FileNamePart(master.DeviceTypEntry.text01)
        + QStringLiteral("_") + FileNamePart(master.seriennr) + QStringLiteral(".pdf");
    const QString file = UiServices::Current().SaveFile(this, QString(), proposed, QStringLiteral(".pdf (*.pdf)"));
    if (file.isEmpty())
        return;
    if (!WriteDeviceChangeForm(file, entry))
        return;
    UiServices::Current().OpenSavedFile(this, file);
}

void TfrmBRQMainNavigation::ShowReportClick()
{
    TBRQZyklusDeviceEntryClass* entry = FindEntryByDeviceNumber(m_menuButton.OwnerData);
    if (!entry || !entry->TestDevice)
        return;
    TfmReport::Content content;
    {
        // The report object lives only for this block and collects what it needs from the model on
        // the calling thread. The worker then gets just the content and touches neither the model
        // nor a widget.
        TfmReport report(this);
        report.SetReportData(m_praxis, entry->TestDevice.get());
        content = report.PrepareContent();
    }
    // Rendering takes about a second: it runs on a worker behind a wait cursor,
    // which goes away with the result or when the navigation is gone.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Ties restoring the cursor to the life of the last copy: a shared pointer runs its deleter
    // even for a null pointer. Override cursors stack, so each one set needs exactly one restore.
    auto cursor = std::shared_ptr<void>(nullptr, [](void*) { QGuiApplication::restoreOverrideCursor(); });
    BackgroundTask::Run(
        this,
        [content] {
            QList<QImage> pages;
            const bool rendered = TfmReport::Render(content, QString(), nullptr, &pages);
            return std::make_pair(rendered, pages);
        },
        [cursor](TaskResult<std::pair<bool, QList<QImage>>> result) mutable {
            // Released before the pages are presented, so that they do not open under the wait
            // cursor. If the task or the rendering failed, the cursor still comes back and nothing
            // is shown.
            cursor.reset();
            if (result.ok && result.value.first)
                TfmReport::Present(result.value.second);
        });
}

void TfrmBRQMainNavigation::BottomClick()
{
    if (!m_owner)
        return;
    // The connection and the practice come from the main window, not from m_praxis. The dialog is
    // modal, so this call returns only once it is closed.
    TfmSendHelpEMail dialog(this, m_owner->RestConnection());
    dialog.SetPraxisInfo(m_owner->PraxisInfo());
    dialog.exec();
}
