/*
 * Explains a failed file operation with a painted heading, which names the file and the reason,
 * above a list of advice lines. SetTopic stores the heading texts, fills the list by topic and
 * file extension and sets the heading's height; ShowHelp then fits the dialog to that content, so
 * SetTopic has to come first. ShownDetail supplies the same shortened text for measuring, painting
 * and the tool tip, which keeps the three in agreement. A resize runs the height calculation
 * again.
 */
#include "imaging/dialogs/TfmBRQErrorHelp.h"

#include "foundation/core/TNewTools.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int TextLeft = 28;
constexpr int TitleTop = 28;
constexpr int DetailGap = 44;    // below the top of the title's "D" height
constexpr int BottomGap = 28;
constexpr int ItemPadding = 6;   // the list's gap between two advice lines
constexpr quint32 DetailFlags = CanvasText::DT_WORDBREAK | CanvasText::DT_NOPREFIX;

const QString SupportedTypes = QStringLiteral(
    "Es werden folgende Bildtypen unterstützt: dcm, bmp, jpg, tif, png, rvg, sc, pano, ceph, stv, crio, cpano, "
    "crpano, crceph, xtf, vtf, tga");
const QString SupportedDocuments = QStringLiteral("Es werden folgende Dokumenttypen unterstützt: PDF, DOCX, RTF, HTML, TXT");
const QString AskMaker = QStringLiteral(
    "Wenn Sie nicht wissen, ob Ihr Bildverwaltungsprogramm DICOM uncompressed unterstützt wenden Sie sich bitte an "
    "den entsprechenden Hersteller Ihrer Bildverwaltungssoftware, oder an Ihren Administrator.");

// The bold form is the underlined title, the plain one the detail text. Measuring and painting
// both take their fonts from here; a different font in one of them would make the heading's height
// wrong.
QFont HeadingFont(bool bold)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(10);
    font.setBold(bold);
    font.setUnderline(bold);
    return font;
}

// The file name's extension with its dot, lower case; empty without one.
QString ExtensionOf(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    // Only the last path component is searched, so a dot in a folder name does not count:
    // "a.b/scan" gives an empty result, "Bild.01.DCM" gives ".dcm".
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

} // namespace

// The heading area: painted by the dialog, sized in the dialog's layout pass.
class TopicPaintBox : public QWidget {
public:
    explicit TopicPaintBox(TfmBRQErrorHelp* owner) : QWidget(owner), m_owner(owner) { }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_owner->pbTopicPaint(painter);
    }

private:
    // Also the Qt parent, so the box is destroyed with the dialog it calls back into.
    TfmBRQErrorHelp* m_owner;
};

TfmBRQErrorHelp::TfmBRQErrorHelp(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("fmBRQErrorHelp"));
    setWindowTitle(QStringLiteral("Hilfe"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(0x262626));
    setPalette(palette);
    setAutoFillBackground(true);

    pbTopic = new TopicPaintBox(this);
    pbTopic->setObjectName(QStringLiteral("pbTopic"));
    // A starting height only; UpdateTopicHeight replaces it with the measured one on SetTopic and
    // on each resize.
    pbTopic->setFixedHeight(105);

    lbHelp = new QListWidget(this);
    lbHelp->setObjectName(QStringLiteral("lbHelp"));
    QFont listFont(QStringLiteral("Tahoma"));
    listFont.setPixelSize(13);
    lbHelp->setFont(listFont);
    lbHelp->setWordWrap(true);
    lbHelp->setTextElideMode(Qt::ElideNone);
    // Qt puts the spacing around each item, so 3 pixels from each of two neighbours add up to
    // ItemPadding.
    lbHelp->setSpacing(ItemPadding / 2);
    lbHelp->setFrameShape(QFrame::NoFrame);
    lbHelp->setSelectionMode(QAbstractItemView::NoSelection);
    // Together with NoSelection this makes the list plain reading text: nothing can be marked and
    // the keyboard focus skips it.
    lbHelp->setFocusPolicy(Qt::NoFocus);
    lbHelp->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // One colour with the heading; the advice reads as light grey text on it.
    QPalette listPalette = lbHelp->palette();
    listPalette.setColor(QPalette::Base, ColorFromCanvas(0x262626));
    listPalette.setColor(QPalette::Text, ColorFromCanvas(0xC0C0C0));
    lbHelp->setPalette(listPalette);

    btClose = new QPushButton(QStringLiteral("Schließen"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setDefault(true);
    connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    // FitToContent adds the 12 and 16 again as numbers when it works out the button row's height;
    // change them in both places.
    buttons->setContentsMargins(TextLeft, 12, TextLeft, 16);
    buttons->addStretch(1);
    buttons->addWidget(btClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pbTopic);
    // The advice lines start under the heading's text.
    auto* list = new QHBoxLayout;
    list->setContentsMargins(TextLeft - ItemPadding, 0, TextLeft - ItemPadding, 0);
    list->addWidget(lbHelp);
    layout->addLayout(list, 1);
    // With the list visible, its stretch of 1 takes all the spare height. With the list hidden,
    // this spacer takes it instead and keeps the button at the bottom.
    layout->addStretch(0);
    layout->addLayout(buttons);
    lbHelp->hide();
    resize(635, 299);
}

TfmBRQErrorHelp::~TfmBRQErrorHelp() = default;

// An empty result marks an unknown topic, and SetTopic relies on that to stop early; a new topic
// therefore needs a title here before its advice can appear.
QString TfmBRQErrorHelp::TopicTitle(int topic)
{
    switch (topic) {
    case 1:
        return QStringLiteral("Die Datei konnte nicht angezeigt werden.");
    case 2:
        return QStringLiteral("Eine Bilddatei konnte nicht geladen werden.");
    case 3:
        return QStringLiteral("Eine Bilddatei konnte nicht gespeichert werden.");
    case 4:
        return QStringLiteral("Eine Informationsdatei konnte nicht gepsichert werden.");
    case 5:
        return QStringLiteral("Die Datei kann nicht als Volumen importiert werden.");
    case 6:
        return QStringLiteral("Das Volumen konnte nicht geladen werden.");
    case 7:
        return QStringLiteral("Die Datei enthält keine DICOM-Informationen.");
    case 8:
        return QStringLiteral("Die Modalität des Volumens wird nicht unterstützt (erwartet: CT, MR oder PT).");
    case 9:
        return QStringLiteral("Der Zielordner konnte nicht angelegt werden.");
    case 10:
        return QStringLiteral("Eine Schicht konnte nicht kopiert oder anonymisiert werden.");
    case 11:
        return QStringLiteral("Das DICOMDIR enthält kein Volumen.");
    case DocumentNotLoaded:
        return QStringLiteral("Ein Dokument konnte nicht geladen werden.");
    default:
        return QString();
    }
}

void TfmBRQErrorHelp::AddLine(const QString& line)
{
    // QListWidgetItem text is never interpreted as markup.
    lbHelp->addItem(line);
}

// Reads the texts back from the list widget in display order, so it also works while the list is
// hidden.
QStringList TfmBRQErrorHelp::HelpLines() const
{
    QStringList lines;
    for (int i = 0; i < lbHelp->count(); ++i)
        lines.append(lbHelp->item(i)->text());
    return lines;
}

void TfmBRQErrorHelp::SetTopic(int topic, const QStringList& texts)
{
    // Cleared before the topic is checked, so advice from an earlier call disappears even when the
    // number is unknown.
    lbHelp->clear();
    lbHelp->hide();
    const QString title = TopicTitle(topic);
    if (title.isEmpty()) {
        // Unknown numbers keep the previous heading.
        UpdateTopicHeight();
        return;
    }

    // value() returns an empty string past the end, so a short or empty list needs no check of its
    // own here.
    const QString fileName = texts.value(0);
    // Decided by the number of texts, not by their content: a second text that is empty still
    // counts as a reason. The texts "a.jpg" and "E5" give "Dateiname: a.jpg", then "Grund: E5" on
    // a second line.
    const bool hasReason = texts.size() >= 2;
    const QString reason = texts.value(1);
    m_title = title;
    m_fileName = fileName;
    m_reason = reason;
    m_hasReason = hasReason;
    if (texts.isEmpty())
        m_detail.clear();
    else if (!hasReason)
        m_detail = QStringLiteral("Dateiname: ") + fileName;
    else
        m_detail = QStringLiteral("Dateiname: ") + fileName + QStringLiteral("\nGrund: ") + reason;

    // Only this topic and DocumentNotLoaded add advice lines; the others show just their heading.
    if (topic == 2) {
        const QString extension = texts.isEmpty() ? QString() : ExtensionOf(fileName);
        // A missing extension is treated like a supported one, because DICOM files may come
        // without it. So "scan" gets the advice on DICOM compression, while an extension that
        // IsImageFileExtension rejects gets the list of supported types.
        if (extension.isEmpty() || TNewTools::IsImageFileExtension(extension)) {
            AddLine(QStringLiteral(
                "Das Bild, dass Sie übertragen möchten wird grundsätzlich unterstützt. Es konnte aber nicht geladen "
                "werden."));
            if (extension == QLatin1String(".dcm")) {
                AddLine(QStringLiteral("Es ist gut, dass Sie DICOM als Format gewählt haben, aber eventuell wird die "
                                       "Kompression nicht unterstützt."));
                AddLine(QStringLiteral("Verwenden Sie bitte möglichst DICOM uncompressed"));
                AddLine(AskMaker);
            } else if (extension.isEmpty()) {
                AddLine(QStringLiteral("Es wurde keine Dateiendung erkannt."));
                AddLine(QStringLiteral("Es ist möglich, dass DICOM Dateien ohne Dateiendung vorliegen, aber eventuell "
                                       "wird die Kompression nicht unterstützt."));
                AddLine(QStringLiteral("Verwenden Sie bitte möglichst DICOM uncompressed."));
                AddLine(AskMaker);
            }
            // The reason is repeated in the list only for supported or missing extensions; with an
            // unsupported one it stands in the heading alone.
            if (hasReason) {
                AddLine(QStringLiteral(
                    "Bitte nennen Sie Ihrem Adminstrator im ersten Schritt den Grund des Fehlers:"));
                AddLine(reason);
                AddLine(QStringLiteral(
                    "Falls er Ihnen nicht weiterhelfen kann, wenden Sie sich bitte an unsere Supportseite, oder "
                    "versuchen Sie das Bild erneut aus Ihrem Bildverwaltungsprogramm in einem anderen Format zu "
                    "exportieren."));
                AddLine(SupportedTypes);
            }
        } else {
            AddLine(SupportedTypes);
            AddLine(QStringLiteral("Es ist möglich, dass DICOM Dateien ohne Dateiendung vorliegen."));
            AddLine(QStringLiteral("Es ist nicht möglich Bilddateien zu übertragen, die nicht in der Liste der "
                                   "unterstützten Bildtypen genannt werden."));
            AddLine(QStringLiteral("Falls Ihnen eine Bilddatei vorliegt, die nicht zu den unterstützten Bilddateien "
                                   "zählt, exportieren Sie das Bild aus Ihrem Bildverwaltungsprogramm bitte in einem "
                                   "der unterstützten Formate."));
            AddLine(QStringLiteral("Wenn möglich verwenden Sie das DICOM Format."));
            AddLine(QStringLiteral(
                "Falls Ihr Bildverwaltungsprogramm DICOM unterstützt, verwenden Sie bitte möglichst DICOM uncompressed"));
            AddLine(QStringLiteral(
                "Wenn Sie nicht wissen, ob Ihr Bildverwaltungsprogramm eines der genannten Formate unterstützt wenden "
                "Sie sich bitte an den entsprechenden Hersteller Ihrer Bildverwaltungssoftware, oder an Ihren "
                "Administrator."));
        }
    }
    if (topic == DocumentNotLoaded)
        AddDocumentAdvice(texts.isEmpty() ? QString() : ExtensionOf(fileName), hasReason ? &reason : nullptr);
    // An empty white box under the heading reads as something missing.
    lbHelp->setVisible(lbHelp->count() > 0);
    // Needs m_detail, m_fileName and m_reason of the new topic, so it must stay behind their
    // assignment.
    UpdateTopicHeight();
    // Asked for explicitly because the new text may need the same height as the old one, and an
    // unchanged height causes no repaint.
    pbTopic->update();
}

// A null reason means that none was given; otherwise it is read only during this call. The
// extension is expected as ExtensionOf returns it, lower case with its dot, or empty.
void TfmBRQErrorHelp::AddDocumentAdvice(const QString& extension, const QString* reason)
{
    static const QStringList accepted = { QStringLiteral(".pdf"), QStringLiteral(".docx"), QStringLiteral(".rtf"),
                                          QStringLiteral(".html"), QStringLiteral(".htm"), QStringLiteral(".txt") };
    const QString saveAsPdf = QStringLiteral(
        "Öffnen Sie das Dokument bitte in dem Programm, mit dem es erstellt wurde, speichern oder drucken Sie es "
        "dort als PDF-Datei und importieren Sie diese PDF-Datei.");
    // This case ends with its own return, so below it the extension is either empty or one of the
    // accepted ones. For example, ".odt" stops here, while ".htm" goes on.
    if (!extension.isEmpty() && !accepted.contains(extension)) {
        AddLine(SupportedDocuments);
        AddLine(QStringLiteral("Dokumente in anderen Formaten können nicht übertragen werden."));
        AddLine(saveAsPdf);
        AddLine(QStringLiteral("Ein Dokument auf Papier können Sie einscannen und so als PDF-Datei übernehmen."));
        AddLine(QStringLiteral("Wenn Sie nicht wissen, wie Sie das Dokument als PDF-Datei speichern, wenden Sie sich "
                               "bitte an Ihren Administrator."));
        return;
    }
    if (extension.isEmpty()) {
        AddLine(QStringLiteral("Es wurde keine Dateiendung erkannt. Eine Datei ohne Endung wird als PDF-Dokument "
                               "gelesen."));
    } else {
        AddLine(QStringLiteral("Das Dokument, das Sie übertragen möchten, hat ein unterstütztes Format. Es konnte aber "
                               "nicht geladen werden."));
    }
    // No extension shares the PDF advice, since such a file is read as a PDF; the other accepted
    // types are converted and get the advice to save as PDF instead.
    if (extension.isEmpty() || extension == QLatin1String(".pdf")) {
        AddLine(QStringLiteral("Eventuell ist die PDF-Datei beschädigt, unvollständig oder mit einem Kennwort "
                               "geschützt."));
        AddLine(QStringLiteral("Öffnen Sie die Datei zur Probe in einem PDF-Programm. Lässt sie sich dort öffnen, "
                               "drucken Sie sie bitte als neue PDF-Datei und importieren Sie diese."));
    } else {
        AddLine(QStringLiteral("Eventuell ist das Dokument beschädigt, mit einem Kennwort geschützt oder zu "
                               "umfangreich für die Umwandlung in eine PDF-Datei."));
        AddLine(saveAsPdf);
    }
    if (reason) {
        AddLine(QStringLiteral("Bitte nennen Sie Ihrem Administrator im ersten Schritt den Grund des Fehlers:"));
        AddLine(*reason);
        AddLine(QStringLiteral("Falls er Ihnen nicht weiterhelfen kann, wenden Sie sich bitte an unsere "
                               "Supportseite."));
    }
    AddLine(SupportedDocuments);
}

// Estimates the list's height from font metrics rather than from the widget, so it also works
// before the dialog has been shown.
int TfmBRQErrorHelp::HelpLinesHeight() const
{
    // The list's text width at the dialog's width: viewport margins on both sides.
    const int textWidth = std::max(100, width() - 2 * (TextLeft - ItemPadding) - 2 * ItemPadding
                                           - lbHelp->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // At a dialog width of 635 and a scroll bar of 17 pixels, the text width is 635 - 44 - 12 - 17
    // = 562. The scroll bar is always deducted, so its appearance cannot wrap lines further than
    // counted here.
    const QFontMetrics metrics(lbHelp->font());
    int height = 0;
    for (int i = 0; i < lbHelp->count(); ++i) {
        // The height of 100000 is just room to wrap into; the width alone decides where lines
        // break.
        const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, 100000),
                                                  Qt::TextWordWrap, lbHelp->item(i)->text());
        // A text that wraps to two rows of 16 pixels counts as 32 + 12 = 44.
        height += bounds.height() + 2 * ItemPadding;
    }
    return height;
}

// Changes the height only; the width stays as it is, because both the heading and the list are
// measured for it.
void TfmBRQErrorHelp::FitToContent()
{
    layout()->activate();
    const int topic = TopicHeight(width());
    const int list = lbHelp->count() > 0 ? HelpLinesHeight() + 8 : 0;
    const int buttons = btClose->sizeHint().height() + 12 + 16;
    // With a heading of 120, a list of 300 and a button row of 51 this is 471. A screen with 480
    // available pixels cuts it to 420, and the list scrolls.
    int wanted = topic + list + buttons;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen)
        wanted = std::min(wanted, screen->availableGeometry().height() - 60);
    // The heading and the button row take precedence over the screen limit, so the list is what
    // gives way.
    resize(width(), std::max(wanted, topic + buttons));
}

void TfmBRQErrorHelp::ShowHelp(bool modal)
{
    // Done on each call, since the texts may have changed since the dialog was last shown.
    FitToContent();
    if (modal) {
        exec();
        return;
    }
    show();
    // The dialog may already be open behind another window, where show() alone would not bring it
    // forward.
    raise();
    activateWindow();
}

// Shortens only the file name, in the middle, so that its beginning and extension stay readable;
// the reason is kept whole and wraps. m_detail itself remains unshortened.
QString TfmBRQErrorHelp::ShownDetail(int width) const
{
    // Without a file name there is nothing to shorten, so the stored text is used as it is.
    if (m_detail.isEmpty() || m_fileName.isEmpty())
        return m_detail;
    const QString label = QStringLiteral("Dateiname: ");
    const QFontMetrics metrics(HeadingFont(false), pbTopic);
    // At a width of 635 and a label of 65 pixels the name gets 635 - 56 - 65 = 514. The minimum of
    // 40 keeps the room positive in a very narrow dialog.
    const int room = std::max(40, width - 2 * TextLeft - metrics.horizontalAdvance(label));
    QString shown = label + metrics.elidedText(m_fileName, Qt::ElideMiddle, room);
    if (m_hasReason)
        shown += QStringLiteral("\nGrund: ") + m_reason;
    return shown;
}

int TfmBRQErrorHelp::TopicHeight(int width) const
{
    // With a title height of 16, the title painted at 28 ends at 44 and the detail starts at 16 +
    // 44 = 60. Two detail rows of 16 end at 92, and the bottom gap makes the heading 120 high.
    const int titleHeight = CanvasText::TextHeight(HeadingFont(true), QStringLiteral("D"), pbTopic);
    // The same margin on the right as on the left.
    const HalfOpenRect area(TextLeft, titleHeight + DetailGap, width - TextLeft, titleHeight + DetailGap + 1);
    const HalfOpenRect laidOut =
        CanvasText::MeasureText(HeadingFont(false), ShownDetail(width), area, DetailFlags, pbTopic);
    return laidOut.bottom + BottomGap;
}

void TfmBRQErrorHelp::UpdateTopicHeight()
{
    pbTopic->setFixedHeight(TopicHeight(width()));
    // Rich text of our own making around the escaped name: never read as markup.
    const bool shortened = !m_fileName.isEmpty() && !ShownDetail(width()).contains(m_fileName);
    // The tool tip carries the full name when the heading shows it shortened; otherwise the empty
    // string removes one left by an earlier file. pre-wrap keeps repeated spaces in a name, which
    // HTML would merge.
    pbTopic->setToolTip(shortened ? QStringLiteral("<p style='white-space:pre-wrap'>") + m_fileName.toHtmlEscaped()
                                        + QStringLiteral("</p>")
                                  : QString());
}

void TfmBRQErrorHelp::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // A new width changes both the shortening and the wrapping. The result depends on the width
    // alone, so a further resize caused by it gives the same height and the process ends.
    UpdateTopicHeight();
}

void TfmBRQErrorHelp::pbTopicPaint(QPainter& painter)
{
    painter.setPen(ColorFromCanvas(0xFFFFFF));
    painter.setFont(HeadingFont(true));
    CanvasText::TextOut(painter, TextLeft, TitleTop, m_title);
    // Measured while the title font is still set; after the font change below, the detail would
    // start at a different place than TopicHeight assumed.
    const int titleHeight = CanvasText::TextHeight(painter, QStringLiteral("D"));

    painter.setFont(HeadingFont(false));
    HalfOpenRect area(TextLeft, titleHeight + DetailGap, pbTopic->width() - TextLeft, pbTopic->height());
    const QString detail = ShownDetail(pbTopic->width());
    HalfOpenRect measured = area;
    // DT_CALCRECT only measures and draws nothing. It works on a copy, so the area keeps the width
    // the text has to wrap in.
    CanvasText::DrawText(painter, detail, measured, DetailFlags | CanvasText::DT_CALCRECT);
    // Only the bottom is taken over, so that text taller than the box still has a rectangle large
    // enough for all its rows.
    area.bottom = std::max(area.bottom, measured.bottom);
    CanvasText::DrawText(painter, detail, area, DetailFlags);
}
