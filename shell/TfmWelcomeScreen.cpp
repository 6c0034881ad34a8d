/*
 * Shows a scrollable welcome page with advice on preparing files, and below it a bar to close,
 * print or suppress the dialog. The page is drawn by RenderPage, which runs twice for each new
 * width: once to measure the height and once to draw into a pixmap that later paints reuse.
 * Drawing also records the rectangles that the mouse handlers test, so they are valid only after a
 * paint. Printing builds its own plain text document from the same string constants.
 */
#include "shell/TfmWelcomeScreen.h"

#include "foundation/settings/ClientSettingsIni.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/TLoadFromResourceDLLClass.h"
#include "foundation/ui/UiServices.h"
#include "shell/TShellPaintBox.h"
#include "shell/TfmShowOrdnerScreenshotPDF.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace CanvasText;

namespace {

// The constructor reads this section and key and SetDontShowAtStart writes them. Changing either
// name drops the choice users have already stored.
const QString SettingsSection = QStringLiteral("System");
const QString SettingsKey = QStringLiteral("DontShowWelcomeScreen");
constexpr quint32 InfoColor = 0xBCC0C2;
constexpr quint32 LineColor = 0x808080;
constexpr int Margin = 16;

const QString TitleText = QStringLiteral("Willkommen zur geführten Qualitätssicherung mit");
// This text, like the folder advice, boxes and steps, feeds both RenderPage and PrintLines, so an
// edit changes the screen and the printout together.
const QString Recommendation = QStringLiteral(
    "Wir empfehlen zum leichteren Ablauf standardmäßig den Export aller Aufnahmen im DICOM-Format.\nDies können Sie in "
    "Ihrem Röntgenprogramm in den Einstellungen für das Exportieren festlegen. Sollten Sie Hilfe benötigen, kann Ihr "
    "Dental-Depot Sie unterstützen.");
const QString FolderAdvice = QStringLiteral(
    "Zur leichteren Handhabung des Tervan-Client empfehlen wir vorab das Anlegen eines Dateiordners.\nIn diesem "
    "sammeln und speichern Sie, getrennt für jedes Gerät, die benötigten Dateien:");
const QString FolderLink = QStringLiteral("Ein Beispiel für eine geeignete Ordnerstruktur finden Sie hier");
// A code point from the private use area, so it shows as a sign only while FontAwesome is the
// painter's font.
const QString InfoSign = QStringLiteral("\uF05A");
const QString StartHeading = QStringLiteral("Starten Sie mit");

struct FolderBox {
    QString title;
    QStringList entries;
};

// Built once at the first call and then shared by reference. A line break inside an entry stays
// within that one bullet.
const QList<FolderBox>& FolderBoxes()
{
    static const QList<FolderBox> boxes = {
        { QStringLiteral("Geräteabnahme"),
          { QStringLiteral("Abnahmeprüfbericht Monitor"), QStringLiteral("Abnahmeprüfberichte Röntgengerät"),
            QStringLiteral("Abnahmeprüfung/Referenzaufnahme"),
            QStringLiteral("nur für DVT: Bericht der jährlichen Blendenprüfung/Dosismessung nach DIN 6868-15 vom Techniker"),
            QStringLiteral("(nur für DVT: Konstanzprüfung Monitor – bitte Häkchen setzen)") } },
        { QStringLiteral("Gerätekonstanz"),
          { QStringLiteral("Prüfbericht Konstanz 1"), QStringLiteral("Konstanzaufnahme 1"),
            QStringLiteral("Prüfbericht Konstanz 2"), QStringLiteral("Konstanzaufnahme 2"),
            QStringLiteral("Prüfbericht Konstanz 3"), QStringLiteral("Konstanzaufnahme 3") } },
        { QStringLiteral("Patientaufnahmen"),
          { QStringLiteral("4 Patientenaufnahmen je Gerät [ nicht älter als 3 Monate ]\nhierzu rechtfertigende "
                           "Indiaktion mit Zahnangabe und Aufnahmedatum") } },
    };
    return boxes;
}

// Each string is one bullet, in the order of the work to be done; the line breaks inside are part
// of the layout.
const QStringList& StartSteps()
{
    static const QStringList steps = {
        QStringLiteral("der Überprüfung des aufgeführten Gerätebestandes auf Vollständigkeit und Richtigkeit. Geräte "
                       "nach- oder abmelden\nkönnen Sie unten unter der \"Geräteanmeldung\""),
        QStringLiteral("Beginnen Sie mit der Bearbeitung -> Gerät auswählen -> Punkt 1 Geräteabnahme -> folgen Sie den "
                       "Anweisungen\nüber \"Weiter\" bis zum Senden"),
        QStringLiteral("Überprüfen Sie die Zusammenfassung, ergänzen Sie ggf. fehlende Dateien und korrigieren Sie "
                       "Eingaben mit Fehlermeldungen"),
        QStringLiteral("Wenn die Zusammenfassung vollständig und fehlerfrei ist, senden Sie die Daten entweder direkt\n"
                       "oder nach Eingabe aller Geräteunterlagen (Die ZÄS erhält erst nach dem Versand aller "
                       "Geräteunterlagen eine Mitteilung\nüber den Eingang.)"),
        QStringLiteral("Sie erhalten für jedes Gerät eine E-Mail mit einer Sendebestätigung"),
        QStringLiteral("Bitte belassen Sie die Tervan Software auf Ihrem Rechner, bis die Prüfung vollständig "
                       "abgeschlossen ist\nund Sie Ihr Ergebnisanschreiben erhalten haben.\nDies vereinfacht die "
                       "weitere Kommunikation und z. B. die Bearbeitung von Nachforderungen."),
    };
    return steps;
}

QFont Font(const QString& family, int points, bool bold = false, bool italic = false)
{
    QFont font(family);
    font.setPointSize(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// Measures the text at (left, top) up to `right` and draws it when asked;
// returns the measured rectangle.
HalfOpenRect Text(QPainter& p, bool draw, const QString& text, int left, int top, int right, quint32 extraFlags = DT_WORDBREAK)
{
    // The height is practically unlimited, and DT_CALCRECT then reduces the rectangle to the
    // text's real size. At least one pixel of width is kept, so a very narrow page cannot produce
    // an inverted rectangle.
    HalfOpenRect r(left, top, std::max(left + 1, right), top + 100000);
    DrawText(p, text, r, DT_CALCRECT | extraFlags);
    if (draw) {
        // Draws with a copy, so the returned rectangle stays the measured one in both modes.
        HalfOpenRect d = r;
        DrawText(p, text, d, extraFlags);
    }
    return r;
}

// Function-local static, shared by all instances and usable before any dialog exists. While it is
// empty, PrintPage uses the default printer.
TfmWelcomeScreen::PrintTarget& PrintTargetHook()
{
    static TfmWelcomeScreen::PrintTarget target;
    return target;
}

// Works like the print target: while it is empty, ShowFolderExample opens the real viewer.
TfmWelcomeScreen::ExampleOpener& ExampleOpenerHook()
{
    static TfmWelcomeScreen::ExampleOpener opener;
    return opener;
}

// The rectangle stays empty until PaintBottom has placed the button.
BRQClient::_BRQ_BUTTON MakeButton(const QString& caption, const QString& name)
{
    BRQClient::_BRQ_BUTTON b;
    b.Caption = caption;
    b.Name = name;
    b.FontName = b.FontNameActive = QStringLiteral("Segoe UI");
    b.Rect = HalfOpenRect(0, 0, 0, 0);
    return b;
}

} // namespace

const QString TfmWelcomeScreen::Caption = QStringLiteral("Willkommen zur geführten Qualitätssicherung mit Tervan");

TfmWelcomeScreen::TfmWelcomeScreen(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("fmWelcomeScreen"));
    setWindowTitle(Caption);
    setModal(true);
    setFont(Font(QStringLiteral("Tahoma"), 8));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorFromCanvas(0x404040));
    setPalette(pal);
    setAutoFillBackground(true);

    CloseButton = MakeButton(QStringLiteral("Schließen"), QStringLiteral("btClose"));
    PrintButton = MakeButton(QStringLiteral("Drucken"), QStringLiteral("btPrint"));
    DontShowCheckBox.Name = QStringLiteral("cbDontShowAtStart");
    DontShowCheckBox.Caption = QStringLiteral("Diesen Dialog nicht mehr zeigen");
    // Without a settings file the box keeps its initial state and nothing is read.
    if (ClientSettingsIni::Exists())
        DontShowCheckBox.Checked = ClientSettingsIni::ReadBool(SettingsSection, SettingsKey, false);

    TLoadFromResourceDLLClass resources(TLoadFromResourceDLLClass::ApplicationModule);
    // The results are not tested here because RenderPage copes with a missing picture: it assumes
    // a height of 64 for the logo and leaves out the folder image.
    resources.LoadPngFromResource(&m_logo, QStringLiteral("RES_PNG_LOGO"), true);
    resources.LoadPngFromResource(&m_folder, QStringLiteral("RES_PNG_FOLDER"), true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("sbClient"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area must not size the page, because PaintPage sets the height itself from the
    // measured content.
    m_scroll->setWidgetResizable(false);
    QPalette scrollPal = m_scroll->palette();
    scrollPal.setColor(QPalette::Window, ColorFromCanvas(0x333333));
    m_scroll->setPalette(scrollPal);
    m_scroll->setAutoFillBackground(true);
    // Created without a parent because setWidget hands the page over to the scroll area, which
    // then owns it.
    auto* page = new TShellPaintBox(nullptr, QStringLiteral("pbClient"));
    page->onPaint = [this](QPainter& p) { PaintPage(p); };
    page->onMove = [this](const QPoint& p) { PageMouseMove(p); };
    page->onUp = [this](const QPoint& p) { PageMouseUp(p); };
    m_page = page;
    m_scroll->setWidget(m_page);
    // The filter sits on the viewport, since its width shrinks when the scroll bar appears, even
    // if the dialog's own size stays the same.
    m_scroll->viewport()->installEventFilter(this);
    layout->addWidget(m_scroll, 1);
    auto* bottom = new TShellPaintBox(this, QStringLiteral("pbBottom"));
    bottom->onPaint = [this](QPainter& p) { PaintBottom(p); };
    bottom->onMove = [this](const QPoint& p) { BottomMouseMove(p); };
    bottom->onUp = [this](const QPoint& p) { BottomMouseUp(p); };
    m_bottom = bottom;
    m_bottom->setFixedHeight(80);
    layout->addWidget(m_bottom);

    int height = 505 + 80;
    // Uses the owner's screen if there is one, otherwise the primary screen. Nine tenths of the
    // available height are taken, so 1080 pixels give 972; with no screen at all, 585 remains.
    const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen)
        height = screen->availableGeometry().height() * 9 / 10;
    resize(818, height);
    // Lay out for the first width; the page is laid out again whenever the width changes.
    m_page->resize(m_scroll->viewport()->width(), 505);
}

TfmWelcomeScreen::~TfmWelcomeScreen() = default;

// Only the width is adopted here; the old height stays until PaintPage has measured again. The
// minimum of 1 keeps the page from becoming empty, because an empty widget would receive no paint
// event and never be laid out.
bool TfmWelcomeScreen::eventFilter(QObject* watched, QEvent* event)
{
    // A new width (the scroll bar came or went) lays the page out again at the next paint.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize && m_page->width() != m_scroll->viewport()->width())
        m_page->resize(m_scroll->viewport()->width(), std::max(1, m_page->height()));
    return QDialog::eventFilter(watched, event);
}

void TfmWelcomeScreen::SetPrintTarget(PrintTarget target)
{
    PrintTargetHook() = std::move(target);
}

void TfmWelcomeScreen::SetExampleOpener(ExampleOpener opener)
{
    ExampleOpenerHook() = std::move(opener);
}

// Measuring and drawing share all steps that move y, so both passes return the same bottom edge.
// Any new spacing must stay outside the draw conditions. Expects the regular font to be set and
// puts it back after the bold title.
int TfmWelcomeScreen::DrawFolderBox(QPainter& p, int y, bool measureOnly, const QStringList& entries,
                                    const QString& title, int clipRight)
{
    const bool draw = !measureOnly;
    const QFont regular = p.font();
    const int th = TextHeight(p, title);
    // The header band is the title's height plus 16. With y at 200 and a height of 17 it reaches
    // from 200 to 233, and the title starts at 206.
    const HalfOpenRect band(Margin, y, clipRight - 32, y + th + 16);
    if (draw)
        m_drawing.FillHalfRoundRect(&p, band, 0xFF4C4C4C, 8, true);
    QFont bold = regular;
    bold.setBold(true);
    p.setFont(bold);
    const HalfOpenRect titleRect = Text(p, draw, title, 32, y + 6, band.right, 0);
    if (draw) {
        p.setPen(ColorFromCanvas(LineColor));
        p.drawLine(band.left + 1, band.bottom, band.right, band.bottom);
        p.setPen(Qt::white);
    }
    p.setFont(regular);
    y = titleRect.bottom + 16;

    const int bw = TextWidth(p, QStringLiteral("•"));
    const int bh = TextHeight(p, QStringLiteral("•"));
    const int lineHeight = TextHeight(p);
    QList<HalfOpenRect> rects;
    // All entries are measured before any is drawn, because the body's background depends on their
    // total height and must be painted before the text, or it would cover it.
    for (const QString& entry : entries) {
        const HalfOpenRect r = Text(p, false, entry, 32 + bw + 8, y + 6, band.right);
        rects.append(r);
        y = r.bottom;
    }
    const HalfOpenRect body(Margin, band.bottom, band.right, y + 16);
    if (draw) {
        m_drawing.FillHalfRoundRect(&p, body, 0xFF404040, 8, false);
        for (int i = 0; i < entries.size(); ++i) {
            // Centres the bullet on the entry's first line, even if the entry wraps over several
            // lines.
            TextOut(p, 32, rects[i].top + (lineHeight - bh) / 2, QStringLiteral("•"));
            HalfOpenRect r = rects[i];
            DrawText(p, entries[i], r, DT_WORDBREAK);
        }
    }
    return body.bottom;
}

// Returns the bottom of the last entry without the gap of 8 that separates entries, so the caller
// adds its own spacing. An empty list returns y unchanged.
int TfmWelcomeScreen::DrawBulletList(QPainter& p, int y, bool measureOnly, const QStringList& entries, int clipRight)
{
    const int bw = TextWidth(p, QStringLiteral("•"));
    const int bh = TextHeight(p, QStringLiteral("•"));
    const int lineHeight = TextHeight(p);
    int lastBottom = y;
    for (const QString& entry : entries) {
        const HalfOpenRect r = Text(p, !measureOnly, entry, Margin + bw + 8, y + 6, clipRight - 32);
        if (!measureOnly)
            TextOut(p, Margin, r.top + (lineHeight - bh) / 2, QStringLiteral("•"));
        lastBottom = r.bottom;
        y = r.bottom + 8;
    }
    return lastBottom;
}

// Lays out the whole page from top to bottom and returns its height; a null painter means
// measuring only. Both modes must advance y identically, or the pixmap would be too short or too
// tall for the drawn content.
int TfmWelcomeScreen::RenderPage(QPainter* painter, int width)
{
    // Counts passes and not pages: one fresh layout in PaintPage adds two.
    ++m_layouts;
    // Gives the measuring painter a device to take font metrics from. It is declared before the
    // painter so that it is destroyed after it, as a paint device must outlive its painter.
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter measurePainter;
    const bool draw = painter != nullptr;
    if (!painter) {
        measurePainter.begin(&scratch);
        painter = &measurePainter;
    }
    QPainter& p = *painter;
    const int W = width;
    if (draw) {
        p.fillRect(QRect(0, 0, W, p.device()->height()), ColorFromCanvas(0x333333));
        p.setBrush(Qt::NoBrush);
    }
    p.setPen(Qt::white);

    // 1. Title at three quarters of the logo's height, the logo right after it.
    p.setFont(Font(QStringLiteral("Segoe UI"), 16, true));
    const int logoHeight = m_logo.isNull() ? 64 : m_logo.height();
    const int th = TextHeight(p, TitleText);
    // Puts the title's lower edge at three quarters of the logo, which starts at 8. With a logo of
    // 64 and a title height of 30, y is 64 + 8 - 30 - 16 = 26, so the title ends at 56, which is 8
    // + 48.
    int y = logoHeight + 8 - th - logoHeight / 4;
    const HalfOpenRect title = Text(p, draw, TitleText, Margin, y, W);
    if (draw && !m_logo.isNull())
        p.drawImage(QPoint(title.right, 8), m_logo);

    // 2.-4. Information sign and the DICOM recommendation.
    y = logoHeight + 8 + 24;
    p.setPen(ColorFromCanvas(InfoColor));
    // No installed font has U+24D8: FontAwesome's info circle stands for it.
    p.setFont(Font(QStringLiteral("FontAwesome"), 24));
    const HalfOpenRect sign = Text(p, draw, InfoSign, Margin, y - 4, W, 0);
    // Kept for the folder link further down, so that both texts start at the same left edge
    // although the second sign uses a smaller font.
    const int signRight = sign.right;
    p.setFont(Font(QStringLiteral("Segoe UI Semibold"), 10, false, true));
    y = Text(p, draw, Recommendation, signRight + 8, y, W - Margin).bottom + 24;

    // 5. Folder advice.
    p.setPen(Qt::white);
    p.setFont(Font(QStringLiteral("Segoe UI"), 10));
    y = Text(p, draw, FolderAdvice, Margin, y, W - Margin).bottom + 24;

    // 6. The three folder boxes.
    for (const FolderBox& box : FolderBoxes())
        y = DrawFolderBox(p, y, !draw, box.entries, box.title, W) + 24;

    // 7. Folder link with its pictograph; its hit area spans sign to pictograph.
    p.setFont(Font(QStringLiteral("FontAwesome"), 22));
    Text(p, draw, InfoSign, Margin, y - 10, W, 0);
    p.setFont(Font(QStringLiteral("Segoe UI Semibold"), 10));
    // Passing 0 instead of the word break flag keeps the link on one line, so the picture can
    // follow directly at its right edge.
    const HalfOpenRect link = Text(p, draw, FolderLink, signRight + 8, y, W - Margin, 0);
    if (draw) {
        const int imageHeight = m_folder.isNull() ? link.Height() : m_folder.height();
        const int imageWidth = m_folder.isNull() ? 0 : m_folder.width();
        // Centres the picture on the link's line: a picture of 32 beside a text of 18 starts 7
        // pixels above it. Without a picture both heights are equal and the offset is 0.
        const int imageTop = link.top - (imageHeight - link.Height()) / 2;
        const int imageLeft = link.right + 6;
        if (!m_folder.isNull())
            p.drawImage(QPoint(imageLeft, imageTop), m_folder);
        // Set only while drawing. The pixmap is painted at the page's origin, so these coordinates
        // can be compared directly with mouse positions.
        FolderLinkRect = HalfOpenRect(Margin, imageTop, imageLeft + imageWidth, imageTop + imageHeight);
    }
    y = link.bottom + 24;

    // 8. Rule.
    if (draw) {
        p.setPen(ColorFromCanvas(LineColor));
        p.drawLine(Margin, y, W - 32, y);
        p.setPen(Qt::white);
    }
    y += 16;

    // 9.-10. The steps.
    p.setFont(Font(QStringLiteral("Segoe UI"), 24, true));
    y = Text(p, draw, StartHeading, Margin, y, W - Margin).bottom + 8;
    p.setFont(Font(QStringLiteral("Segoe UI Semibold"), 10));
    y = DrawBulletList(p, y, !draw, StartSteps(), W) + 24;

    // 11. Closing rule.
    if (draw) {
        p.setPen(ColorFromCanvas(LineColor));
        p.drawLine(Margin, y, W - 32, y);
    }
    return y + 8;
}

// Lays out again only when there is no pixmap yet or the width has changed; scrolling and other
// repaints just copy the finished pixmap.
void TfmWelcomeScreen::PaintPage(QPainter& painter)
{
    const int width = m_page->width();
    if (m_pagePixmap.isNull() || m_pixmapWidth != width) {
        const int height = RenderPage(nullptr, width);
        // Growing the page can make the scroll bar appear, which narrows the viewport and, through
        // eventFilter, the page. The pixmap is still stored under the old width, so the next paint
        // notices the difference and lays out again.
        if (m_page->height() != height)
            m_page->resize(width, height);
        const qreal ratio = m_page->devicePixelRatioF();
        // Allocates real device pixels but keeps logical coordinates: 800 by 1200 at a ratio of 2
        // gives 1600 by 2400 pixels, and RenderPage still works with a width of 800.
        m_pagePixmap = QPixmap(QSize(width, height) * ratio);
        m_pagePixmap.setDevicePixelRatio(ratio);
        QPainter p(&m_pagePixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        RenderPage(&p, width);
        m_pixmapWidth = width;
    }
    painter.drawPixmap(0, 0, m_pagePixmap);
}

// Places the controls from the right edge at each paint. At a width of 818, the close button spans
// 706 to 802 and the print button 594 to 690, each from 16 to 64. The check box sits at the left
// and is centred vertically.
void TfmWelcomeScreen::PaintBottom(QPainter& painter)
{
    const int W = m_bottom->width();
    const int H = m_bottom->height();
    CloseButton.Rect = HalfOpenRect(W - 16 - 96, 16, W - 16, 64);
    PrintButton.Rect = HalfOpenRect(CloseButton.Rect.left - 16 - 96, 16, CloseButton.Rect.left - 16, 64);
    DontShowCheckBox.Rect = HalfOpenRect(16, (H - DontShowCheckBox.BoxSize) / 2, 16 + DontShowCheckBox.BoxSize,
                                         (H - DontShowCheckBox.BoxSize) / 2 + DontShowCheckBox.BoxSize);
    painter.setRenderHint(QPainter::Antialiasing);
    m_drawing.DrawButton(&painter, CloseButton);
    m_drawing.DrawButton(&painter, PrintButton);
    m_drawing.DrawCheckBox(&painter, DontShowCheckBox);
}

void TfmWelcomeScreen::PageMouseMove(const QPoint& p)
{
    m_page->setCursor(FolderLinkRect.Contains(p.x(), p.y()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfmWelcomeScreen::PageMouseUp(const QPoint& p)
{
    if (FolderLinkRect.Contains(p.x(), p.y()))
        ShowFolderExample();
}

// For the check box, only the small square itself reacts, not its caption; BottomMouseUp tests the
// same area, so the cursor and the click agree.
void TfmWelcomeScreen::BottomMouseMove(const QPoint& p)
{
    const bool hand = DontShowCheckBox.Rect.Contains(p.x(), p.y()) || CloseButton.Hit(p.x(), p.y())
        || PrintButton.Hit(p.x(), p.y());
    m_bottom->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// The tests form one chain, so a click triggers at most one action.
void TfmWelcomeScreen::BottomMouseUp(const QPoint& p)
{
    if (DontShowCheckBox.Rect.Contains(p.x(), p.y()))
        SetDontShowAtStart();
    else if (CloseButton.Hit(p.x(), p.y()))
        accept();
    else if (PrintButton.Hit(p.x(), p.y()))
        PrintPage();
}

// Written at once on each click, so the choice is kept however the dialog is closed afterwards.
void TfmWelcomeScreen::SetDontShowAtStart()
{
    DontShowCheckBox.Checked = !DontShowCheckBox.Checked;
    ClientSettingsIni::WriteBool(SettingsSection, SettingsKey, DontShowCheckBox.Checked);
    m_bottom->update();
}

// Empty strings stand for blank lines between the sections and between the boxes. The bullets and
// the link of the screen page have no counterpart here.
QStringList TfmWelcomeScreen::PrintLines()
{
    QStringList lines = { Caption, QString(), Recommendation, QString(), FolderAdvice, QString() };
    for (int i = 0; i < FolderBoxes().size(); ++i) {
        if (i > 0)
            lines.append(QString());
        lines.append(FolderBoxes()[i].title);
        lines.append(FolderBoxes()[i].entries);
    }
    lines.append(QString());
    lines.append(StartHeading);
    lines.append(StartSteps());
    return lines;
}

void TfmWelcomeScreen::PrintPage()
{
    QTextDocument document;
    document.setDefaultFont(Font(QStringLiteral("Tahoma"), 8));
    QTextCursor cursor(&document);
    const QStringList lines = PrintLines();
    for (int i = 0; i < lines.size(); ++i) {
        // A new document already contains one empty block, so the first line goes into that one;
        // an extra block would put a blank line at the top.
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(lines[i]); // plain text: never markup
    }
    // Asked before any printer lookup, so a target that was set also works where no printer is
    // installed.
    if (PrintTargetHook()) {
        PrintTargetHook()(document, Caption);
        return;
    }
    // Prints straight to the default printer, without a print dialog.
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        UiServices::Current().Notify(this, QStringLiteral("Es ist kein Drucker verfügbar."));
        return;
    }
    QPrinter printer(info);
    printer.setDocName(Caption);
    document.print(&printer);
}

void TfmWelcomeScreen::ShowFolderExample()
{
    if (ExampleOpenerHook()) {
        ExampleOpenerHook()(this);
        return;
    }
    // The viewer lives on the stack and exec() blocks until it is closed, so it is destroyed here,
    // before its parent.
    TfmShowOrdnerScreenshotPDF viewer(this);
    viewer.exec();
}
