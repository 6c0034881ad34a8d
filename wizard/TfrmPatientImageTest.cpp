/*
 * Runs a form page for one patient image: patient data, the indication with its check boxes, and
 * image details, or in missing-image mode a reason in their place. Binding enters through the
 * LoadStoredFile hook, which restores the rubric's shared missing state, loads the page under
 * m_patientBinding and then lays out the panels. Edits by the user end in SetModified and
 * NotifyChanged, while SetFieldText writes fields without raising signals. The missing mode and
 * its reason travel between pages through the rubric object: one page writes them and posts a
 * message, and SyncMissingImageState copies them into a page. Layout and painting leave rectangles
 * behind that the mouse handlers test.
 */
#include "wizard/TfrmPatientImageTest.h"

#include "foundation/core/Clock.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/UiServices.h"
#include "imaging/view/ImageView.h"
#include "model/SidecarJson.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestPatientImageClass.h"
#include "model/TBRQTestPatientImagesClass.h"
#include "model/TestEnums.h"
#include "wizard/PaintBox.h"
#include "wizard/PatientTags.h"
#include "wizard/TestPageChecks.h"
#include "wizard/TfmCalendar.h"
#include "wizard/ToothCodes.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>

using namespace CanvasText;

namespace {

constexpr int kSpacing = 8;         // the page's spacing value
constexpr int kStackedWidth = 879;  // up to this panel width the boxes stack

QFont Font(const QString& family, int size)
{
    QFont font(family);
    SetCanvasFontSize(font, size);
    return font;
}

// Window and WindowText colour panels and labels, Base and Text colour line edits, so one palette
// serves both kinds. Without autoFillBackground a child widget would not fill its area with the
// Window colour.
void SetDark(QWidget* widget, quint32 background)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(background));
    palette.setColor(QPalette::Base, ColorFromCanvas(0x4D4D4D));
    palette.setColor(QPalette::Text, ColorFromCanvas(0xC0C0C0));
    palette.setColor(QPalette::WindowText, ColorFromCanvas(0xC0C0C0));
    palette.setColor(QPalette::PlaceholderText, ColorFromCanvas(0x808080));
    widget->setPalette(palette);
}

// The range test needs the enumerators from ttPatient1 to ttPatient4 to stay contiguous and in
// this order.
bool IsPatientType(int type)
{
    return type >= ttPatient1 && type <= ttPatient4;
}

// Keeps a flag set for a scope, also when the scope is left by an exception.
class FlagScope {
public:
    // Remembers the earlier value instead of assuming false, so scopes can nest. LoadPatientPage
    // sets m_patientBinding again inside the hook's scope, and when the inner scope ends the flag
    // is still true for the rest of the binding.
    explicit FlagScope(bool& flag) : m_flag(flag), m_before(flag) { m_flag = true; }
    ~FlagScope() { m_flag = m_before; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
    bool m_before;
};

// What a focus change on one edit shows in the help column, kept on the edit.
const char* const kHelpTitle = "tervanFocusHelpTitle";
const char* const kHelpText = "tervanFocusHelpText";
const char* const kHelpRepaint = "tervanFocusHelpRepaint";

} // namespace

TfrmPatientImageTest::TfrmPatientImageTest(QWidget* owner)
    : TfrmBRQDeviceKonstanzTest(owner)
{
    m_painter.CaptionGap = kSpacing;

    // Binding runs through the subclass's LoadStoredFile; the base knows it is
    // binding and reads the rubric's shared state back first.
    TfrmBRQTestSub::LoadStoredFile = [](TfrmBRQTestSub* page) {
        // The cast relies on the hook being called with the page it was installed on.
        auto* self = static_cast<TfrmPatientImageTest*>(page);
        {
            const FlagScope binding(self->m_patientBinding);
            self->RestoreRubricMissingState();
            self->LoadStoredFile();
        }
        // Runs after the load, because loading switches the mode and with it which panels are
        // hidden, and the height of the content depends on that.
        self->LayoutPatientPanels();
    };

    // Patient panel
    pnPatInfo = new QWidget(sbContent);
    pnPatInfo->setObjectName(QStringLiteral("pnPatInfo"));
    SetDark(pnPatInfo, 0x383838);
    // The height is only a starting value; LayoutPatientPanels replaces it with what LayoutPatInfo
    // computes, for example 40 + 21 + 28 = 89 when both visible edits fit in one row.
    pnPatInfo->resize(pnPatInfo->width(), 128);
    pbPatInfo = new PaintBox(pnPatInfo);
    pbPatInfo->setObjectName(QStringLiteral("pbPatInfo"));
    // Without mouse tracking Qt reports moves only while a button is held, and the cursor would
    // not change when hovering over the calendar glyph.
    pbPatInfo->setMouseTracking(true);
    pbPatInfo->OnPaint = [this](QPainter& p) { PaintPatInfo(p); };
    pbPatInfo->OnMouseMove = [this](const QPoint& pos) { PatInfoMouseMove(pos); };
    pbPatInfo->OnMouseUp = [this](const QPoint& pos) { PatInfoMouseUp(pos); };
    edPatID = MakeEdit(pnPatInfo, QStringLiteral("edPatID"), QStringLiteral("Patienten ID/ Nummer (*)"));
    // The y of 40 is the reference for the whole panel: LayoutPatInfo moves the other edits
    // relative to this one and never changes its top.
    edPatID->setGeometry(16, 40, 200, 21);
    edGebTag = MakeEdit(pnPatInfo, QStringLiteral("edGebTag"), QStringLiteral("Geburtsdatum"));
    edGebTag->setGeometry(244, 40, 136, 21);
    edGebTag->setProperty("Tag", 2);
    edPatientname = MakeEdit(pnPatInfo, QStringLiteral("edPatientname"), QStringLiteral("Patientname"));
    // Both name fields start hidden but always exist, so ReadPatientFromDicom and LayoutPatInfo
    // can use them without a null check. LayoutPatInfo measures the panel by the birthday field as
    // long as they stay hidden.
    edPatientname->hide();
    edPatientVorname = MakeEdit(pnPatInfo, QStringLiteral("edPatientVorname"), QStringLiteral("Patientvorname"));
    edPatientVorname->hide();
    setTabOrder(edPatID, edGebTag);

    // Indication panel
    pnIndikation = new QWidget(sbContent);
    pnIndikation->setObjectName(QStringLiteral("pnIndikation"));
    SetDark(pnIndikation, 0x383838);
    pnIndikation->resize(pnIndikation->width(), 128);
    pbIndikation = new PaintBox(pnIndikation);
    pbIndikation->setObjectName(QStringLiteral("pbIndikation"));
    pbIndikation->setMouseTracking(true);
    pbIndikation->OnPaint = [this](QPainter& p) { PaintIndikation(p); };
    pbIndikation->OnMouseMove = [this](const QPoint& pos) { IndikationMouseMove(pos); };
    pbIndikation->OnMouseUp = [this](const QPoint& pos) { IndikationMouseUp(pos); };
    lbIndikation = new QLabel(QStringLiteral("Indikation (*)"), pnIndikation);
    lbIndikation->setObjectName(QStringLiteral("lbIndikation"));
    QFont labelFont(QStringLiteral("Segoe UI Semibold"));
    labelFont.setBold(true);
    SetFontCellHeight(labelFont, 13);
    lbIndikation->setFont(labelFont);
    lbIndikation->move(12, 4);
    lbIndikation->adjustSize();
    QPalette labelPalette = lbIndikation->palette();
    labelPalette.setColor(QPalette::WindowText, ColorFromCanvas(0xC0C0C0));
    lbIndikation->setPalette(labelPalette);
    lbIndikation->setToolTip(QStringLiteral("Hier wählen Sie die rechtfertigende Indikation für die Anfertigung der "
                                            "Patientenaufnahme aus oder fügen eine andere Indikation ein."));
    edNotiz = MakeEdit(pnIndikation, QStringLiteral("edNotiz"), QStringLiteral("Ergänzende Erläuterungen (optional)"));
    edNotiz->setGeometry(16, 110, 681, 21);
    // Shares the handler of the patient number, which does nothing specific to that field.
    // textEdited fires for user input but not for setText, so loading the page does not trigger
    // it.
    connect(edNotiz, &QLineEdit::textEdited, this, [this] { edPatIDChange(); });

    // Reason field in place of the image information
    edMissingImage = MakeEdit(pnImageInfo, QStringLiteral("edMissingImage"),
                              QStringLiteral("Begründen Sie, warum kein Patientenbild verfügbar ist"));
    // Takes the position of edDateTime; the two never show together, because ApplyModeVisibility
    // hides one when it shows the other.
    edMissingImage->setGeometry(edDateTime->x(), edDateTime->y(), 400, 21);
    edMissingImage->hide();
    connect(edMissingImage, &QLineEdit::textEdited, this, [this] { edMissingImageChange(); });

    connect(edPatID, &QLineEdit::textEdited, this, [this] { edPatIDChange(); });
    // The birthday also changes through its calendar: every change counts
    // unless the program writes the field (SetFieldText blocks the signal).
    connect(edGebTag, &QLineEdit::textChanged, this, [this] { edGebTagChange(); });

    const QString nameHelp = QStringLiteral(
        "Sie können hier den Patientennamen eingeben. Dies hilft bei etwaigen späteren Fragen.\nWenn Sie den "
        "Patientennamen nicht angeben möchten, lassen Sie das Feld leer.\nFalls die DICOM Funktion den Namen "
        "eingefügt hat, können Sie den Namen auch entfernen.");
    SetFocusHelp(edPatID, QStringLiteral("Patienten ID/ Nummer"),
                 QStringLiteral("Bitte geben Sie hier die ID des Patienten ein, sowie sie in Ihrer Röntgensoftware "
                                "angezeigt wird."),
                 pbPatInfo);
    SetFocusHelp(edPatientname, QStringLiteral("Patientenname"), nameHelp, pbPatInfo);
    SetFocusHelp(edPatientVorname, QStringLiteral("Patientenname"), nameHelp, pbPatInfo);
    // The empty title means that no note opens on focus, yet the property is still set, so
    // eventFilter closes an earlier note on focus loss and repaints the panel.
    SetFocusHelp(edGebTag, QString(), QString(), pbPatInfo);

    // Topic button
    btNoPatientImage.Name = QStringLiteral("btNoPatientImage");
    btNoPatientImage.Caption = QStringLiteral("keine weiteren Aufnahmen");
    btNoPatientImage.Hint = QStringLiteral(
        "Sollten Sie für dieses Gerät keine weiteren Aufnahmen angefertigt haben wählen Sie diesen Punkt aus. Geben "
        "Sie dann bitte noch eine passende Begründung für das Fehlen der Patientenaufnahme an.");
    btNoPatientImage.FillColor = 0xFF404040;
    btNoPatientImage.FillColorActive = 0xFF262626;
    btNoPatientImage.FrameColor = 0xFF4D4D4D;
    btNoPatientImage.FrameColorActive = 0xFF4D4D4D;
    btNoPatientImage.FontName = QStringLiteral("Segoe UI");
    btNoPatientImage.FontNameActive = QStringLiteral("Segoe UI");
    btNoPatientImage.FontSize = 12;
    btNoPatientImage.FontSizeActive = 12;
    btNoPatientImage.SubFontSize = 8;
    btNoPatientImage.FontColor = 0xC0C0C0;
    btNoPatientImage.FontColorActive = 0xC0C0C0;
    btNoPatientImage.Visible = true;
    btNoPatientImage.Active = false;
    btNoPatientImage.TextFlags = DT_CENTER;
    // The real rectangle depends on the size of pbTopic and the read-only state, so
    // PaintTopicButton fills it in at paint time.
    btNoPatientImage.Rect = HalfOpenRect::Hidden();
    btNoPatientImage.OnClick = [this](QObject*) { NoPatientImageClick(); };

    PatientHint = [this](int state, bool focus) { ShowPatientHint(state, focus); };

    // The base paints the topic and the image information; the patient page adds to both.
    auto topicPaint = pbTopic->OnPaint;
    // The earlier callback is captured by value before it is replaced. Calling it first puts the
    // button on top of the base's painting.
    pbTopic->OnPaint = [this, topicPaint](QPainter& p) {
        if (topicPaint)
            topicPaint(p);
        PaintTopicButton(p);
    };
    pbTopic->setMouseTracking(true);
    pbTopic->OnMouseMove = [this](const QPoint& pos) { TopicMouseMove(pos); };
    pbTopic->OnMouseUp = [this](const QPoint& pos) { TopicMouseUp(pos); };
    auto infoPaint = pbImageInfo->OnPaint;
    pbImageInfo->OnPaint = [this, infoPaint](QPainter& p) {
        if (infoPaint)
            infoPaint(p);
        PaintImageInfoLine(p);
    };

    // The base lays out the image area; the patient panels follow it below.
    pnImage->installEventFilter(this);
    pnImageInfo->installEventFilter(this);
    sbContent->installEventFilter(this);
    // The paint boxes cover their whole panels, so they must lie beneath the edits; on top they
    // would hide them and take their clicks.
    pbPatInfo->lower();
    pbIndikation->lower();
    LayoutPatientPanels();
}

TfrmPatientImageTest::~TfrmPatientImageTest()
{
    // Binding hooks and paint callbacks refer to this object.
    TfrmBRQTestSub::LoadStoredFile = nullptr;
    PatientHint = nullptr;
    // The base created these widgets and they still exist while it is torn down, so their late
    // resize or move events must no longer be filtered through this object.
    for (QObject* watched : {static_cast<QObject*>(pnImage), static_cast<QObject*>(pnImageInfo),
                             static_cast<QObject*>(sbContent)})
        watched->removeEventFilter(this);
}

// ---------------------------------------------------------------- edits

QLineEdit* TfrmPatientImageTest::MakeEdit(QWidget* parent, const QString& name, const QString& hint)
{
    // The parent widget owns the edit and deletes it.
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // The frame is switched off because the paint handlers draw one around the edit with
    // DrawDateField.
    edit->setFrame(false);
    edit->setPlaceholderText(hint);
    SetDark(edit, 0x4D4D4D);
    edit->resize(200, 21);
    return edit;
}

// Writes a field as the program, not as the user. Since textChanged is blocked too, whatever
// depends on the text must be refreshed by the caller, as ReadPatientFromDicom does with the age
// in the birthday caption. Null is accepted because some fields are looked up by name and may not
// exist on a page.
void TfrmPatientImageTest::SetFieldText(QLineEdit* edit, const QString& text)
{
    if (!edit)
        return;
    const QSignalBlocker quiet(edit);
    edit->setText(text);
}

// Keeps the help on the edit itself, so eventFilter can serve any number of edits with one branch.
// The title property also marks an edit as having focus help, which is why it is set even when the
// title is empty.
void TfrmPatientImageTest::SetFocusHelp(QLineEdit* edit, const QString& title, const QString& text, QWidget* repaint)
{
    if (!edit)
        return;
    edit->setProperty(kHelpTitle, title);
    edit->setProperty(kHelpText, text);
    edit->setProperty(kHelpRepaint, QVariant::fromValue<QObject*>(repaint));
    edit->installEventFilter(this);
}

bool TfrmPatientImageTest::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
        // LayoutPatientPanels resizes sbContent itself, so its own work comes back here as a
        // Resize event; the m_inLayout flag ends that round at once.
        if (watched == pnImage || watched == sbContent)
            LayoutPatientPanels();
        break;
    case QEvent::EnabledChange:
        // Read-only locks the image information; the patient panels follow it.
        if (watched == pnImageInfo) {
            pnPatInfo->setEnabled(pnImageInfo->isEnabled());
            pnIndikation->setEnabled(pnImageInfo->isEnabled());
        }
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && edit->property(kHelpTitle).isValid()) {
            const QString title = edit->property(kHelpTitle).toString();
            if (event->type() == QEvent::FocusOut)
                ShowHelpNote(nullptr, QString(), false, QString());
            else if (!title.isEmpty())
                ShowHelpNote(edit, title, false, edit->property(kHelpText).toString());
            // The frame around the edit belongs to the paint box, not to the edit, so a focus
            // change must repaint that widget as well.
            if (auto* repaint = qobject_cast<QWidget*>(edit->property(kHelpRepaint).value<QObject*>()))
                repaint->update();
        }
        break;
    default:
        break;
    }
    // Events go on to the base in every case, since it may filter the same widgets; nothing is
    // swallowed here.
    return TfrmBRQDeviceKonstanzTest::eventFilter(watched, event);
}

void TfrmPatientImageTest::resizeEvent(QResizeEvent* event)
{
    TfrmBRQDeviceKonstanzTest::resizeEvent(event);
    LayoutPatientPanels();
}

void TfrmPatientImageTest::showEvent(QShowEvent* event)
{
    TfrmBRQDeviceKonstanzTest::showEvent(event);
    // Layouts made before the page was visible took their width from maximumViewportSize; now the
    // real viewport width is available, which a scroll bar can make smaller.
    LayoutPatientPanels();
}

// ---------------------------------------------------------------- model access

TBRQTestPatientImageClass* TfrmPatientImageTest::PatientItem() const
{
    // Gives null both without a test and for a test of another class, so callers have to check.
    return dynamic_cast<TBRQTestPatientImageClass*>(Test());
}

// Null when the page has no test or the test has no device; callers check before they touch the
// shared missing state.
TBRQTestPatientImagesClass* TfrmPatientImageTest::PatientRubric() const
{
    const TBRQTestClass* item = Test();
    const TBRQTestDeviceClass* device = item ? item->TestDevice() : nullptr;
    return device ? device->PatientRubrik : nullptr;
}

// Looked up by name on each call because this class does not create the field. Null on a page
// without it, which SetFieldText and ApplyModeVisibility tolerate.
QLineEdit* TfrmPatientImageTest::ToothEdit() const
{
    return pnImageInfo->findChild<QLineEdit*>(QStringLiteral("edZahnNr"));
}

// ---------------------------------------------------------------- DICOM

QString TfrmPatientImageTest::ToothToSnomed(const QString& tooth)
{
    return ToothCodes::ToothToSnomed(tooth);
}

QString TfrmPatientImageTest::SnomedToTooth(const QString& code, const QString& laterality)
{
    return ToothCodes::SnomedToTooth(code, laterality);
}

void TfrmPatientImageTest::SplitDicomName(const QString& name, QString& family, QString& given)
{
    PatientTags::SplitDicomName(name, family, given);
}

QString TfrmPatientImageTest::ReadToothFromDicom(std::uint16_t group, std::uint16_t element) const
{
    const ImageParams* params = imgPreview->Params();
    return params ? PatientTags::ReadTooth(params->tags, group, element) : QString();
}

// Fills the patient fields from the loaded image and leaves them alone when there is none. Number
// and birthday are overwritten even by an empty tag, while indication and tooth are replaced only
// when the image supplies a value. The writes go through SetFieldText, so the page does not become
// modified.
void TfrmPatientImageTest::ReadPatientFromDicom()
{
    if (ImageWidth() < 1)
        return;
    const QString name = GetDicomTag(0x0010, 0x0010, QString());
    // The name itself never reaches the page.
    const QString shown = name.isEmpty() ? QString() : QStringLiteral("Anonymous");
    SetFieldText(edPatientname, shown);
    SetFieldText(edPatientVorname, shown);
    SetFieldText(edPatID, GetDicomTag(0x0010, 0x0020, QString()));
    const TDateTime birthday = ParseCompactDateTime(GetDicomTag(0x0010, 0x0030, QString()));
    // No birth date in the file is day 0: an empty field, not "30.12.1899".
    SetFieldText(edGebTag, birthday > 0 ? TestPageChecks::FormatShortDate(birthday) : QString());
    // The blocked signal kept edGebTagChange from running, so the age in the caption is refreshed
    // here. This must follow the write above, because GetPatientAge parses the text of the field.
    edGebTag->setPlaceholderText(PatientTags::BirthdayCaption(GetPatientAge(), BirthdayRequired));
    const QString reason = GetDicomTag(0x0040, 0x1002, QString());
    if (!reason.isEmpty())
        SetFieldText(pnIndikation->findChild<QLineEdit*>(QStringLiteral("edIndikation")), reason);
    const QString tooth = ReadToothFromDicom(0x0008, 0x2228);
    if (!tooth.isEmpty())
        SetFieldText(ToothEdit(), tooth);
    pbPatInfo->update();
}

// Parsed from the text on each call, with no stored copy, so it follows typing and the calendar
// alike. Callers take a value above 0 as a usable date.
TDateTime TfrmPatientImageTest::GetBirthDate() const
{
    return TestPageChecks::ParseEnteredDate(edGebTag->text());
}

int TfrmPatientImageTest::GetPatientAge() const
{
    return PatientTags::PatientAge(GetBirthDate(), Today());
}

// ---------------------------------------------------------------- check boxes

_BRQ_CHECKBOX_STRUCT* TfrmPatientImageTest::FindCheckBox(const QString& name)
{
    // Names are compared without regard to case. The result points into CheckBoxes itself, so use
    // it at once and do not keep it across a change of that list.
    const QString wanted = name.toLower();
    for (_BRQ_CHECKBOX_STRUCT& box : CheckBoxes)
        if (box.Name.toLower() == wanted)
            return &box;
    return nullptr;
}

// The order of CheckBoxes decides which caption wins when several boxes are checked; with none
// checked the result is an empty string.
QString TfrmPatientImageTest::GetFirstCheckedCaption() const
{
    for (const _BRQ_CHECKBOX_STRUCT& box : CheckBoxes)
        if (box.Checked)
            return box.Caption;
    return QString();
}

void TfrmPatientImageTest::IndicationBoxClicked(_BRQ_CHECKBOX_STRUCT& box)
{
    if (IsReadOnly())
        return;
    // Toggles this box alone. The others keep their state, so several indications can be checked
    // at the same time.
    box.Checked = !box.Checked;
    if (box.Checked && box.AttachedControl)
        box.AttachedControl->setFocus();
    LayoutPatientPanels();
    pbIndikation->update();
    SetModified(true);
    NotifyChanged();
}

// ---------------------------------------------------------------- page content

void TfrmPatientImageTest::ClearPage()
{
    // Signals stay blocked while emptying, so no change handler (the date
    // edit's included) takes this for a user change.
    for (QLineEdit* edit : sbContent->findChildren<QLineEdit*>())
        SetFieldText(edit, QString());
    // The check boxes are plain structures, not widgets, so emptying the edits does not reach them
    // and the panel needs the repaint below.
    for (_BRQ_CHECKBOX_STRUCT& box : CheckBoxes)
        box.Checked = false;
    // Set by hand with age 0, because the blocked signal kept the birthday handler from updating
    // the caption.
    edGebTag->setPlaceholderText(PatientTags::BirthdayCaption(0, BirthdayRequired));
    pbIndikation->update();
}

void TfrmPatientImageTest::LoadPatientPage()
{
    // Part of binding: whatever the mode, nothing stored is deleted here.
    const FlagScope binding(m_patientBinding);
    TfrmBRQDeviceKonstanzTest::LoadStoredFile();
    const TBRQTestPatientImageClass* item = PatientItem();
    // A missing image ends the load here: its reason comes from the item, and no DICOM data are
    // read. Passing false for notify keeps loading one page from changing the rubric or posting to
    // others.
    if (item && item->MissingImage) {
        SetMissingImageMode(true, false);
        SetFieldText(edMissingImage, item->MissingReason);
        return;
    }
    // Switched off explicitly, since the page may have shown a missing image before this load.
    SetMissingImageMode(false, false);
    const int type = TestType();
    // A type that matches neither test keeps the hint text it already has.
    if (type >= ttPatient2 && type <= ttPatient4)
        btNoPatientImage.Hint = QStringLiteral("Klicken Sie hier, falls mit diesem Gerät in den letzten 3 Monaten keine "
                                               "weiteren Patientenaufnahme durchgeführt wurde.");
    else if (TBRQTestClass::IsS2KImageType(type))
        btNoPatientImage.Hint = QStringLiteral("Klicken Sie hier, falls keine Primärdiagnostik durchgeführt wurde.");
    // Comes last because it needs the image that the base's LoadStoredFile brought in; without one
    // it returns at once.
    ReadPatientFromDicom();
}

// ---------------------------------------------------------------- missing-image mode

void TfrmPatientImageTest::ApplyModeVisibility(bool on)
{
    // This loop also catches edMissingImage and the tooth field, so their own visibility has to be
    // set after it. In the other order the loop would hide the reason in missing mode and show it
    // in normal mode.
    for (QLineEdit* edit : pnImageInfo->findChildren<QLineEdit*>())
        edit->setHidden(on);
    pnPatInfo->setHidden(on);
    pnIndikation->setHidden(on);
    edMissingImage->setHidden(!on);
    const TBRQTestClass* item = Test();
    const TBRQTestDeviceClass* device = item ? item->TestDevice() : nullptr;
    QLineEdit* tooth = ToothEdit();
    // The tooth field shows only in normal mode and on an intraoral device; without a device it
    // stays hidden.
    m_toothShown = tooth && !on && device && device->IsIntraoralDevice();
    if (tooth)
        tooth->setHidden(!m_toothShown);
}

// Switches the page between image and reason. Outside binding this deletes the stored item first,
// and that also holds for a switch mirrored by SyncMissingImageState, where notify is false. The
// notify argument only decides whether a patient image passes the mode on to the rubric and the
// other pages.
void TfrmPatientImageTest::SetMissingImageMode(bool on, bool notify)
{
    // The mode goes first, so the fresh side file of the deletion records it.
    const bool before = m_missingMode;
    m_missingMode = on;
    if (!m_patientBinding) {
        // A stored image that stays keeps the page as it was.
        if (!DeleteItem()) {
            // Returning here leaves the visible fields, the rubric and the other pages untouched,
            // so the mode still matches the image that was kept.
            m_missingMode = before;
            return;
        }
        SetModified(true);
    }
    ApplyModeVisibility(on);
    if (on && !m_patientBinding)
        edMissingImage->setFocus();
    const int type = TestType();
    // The mode is written to the rubric before the message is posted, because a receiving page
    // reads it from there. Types outside the four patient images switch only themselves.
    if (notify && IsPatientType(type)) {
        if (TBRQTestPatientImagesClass* rubric = PatientRubric())
            rubric->SetMissingImagesMode(on);
        PostSyncMissingImage();
    }
    LayoutPatientPanels();
    pbImageInfo->update();
    NotifyChanged();
}

void TfrmPatientImageTest::NoPatientImageClick()
{
    if (IsReadOnly())
        return;
    // No is the default button, so a hasty Enter does not reset the form. The question comes
    // before SetMissingImageMode because that call deletes the stored item.
    if (UiServices::Current().Ask(this, QStringLiteral("Das Formular wird zurückgesetzt.\nWollen Sie fortfahren?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                                  QMessageBox::Question) == QMessageBox::No)
        return;
    // The same button enters and leaves the mode.
    SetMissingImageMode(!m_missingMode, true);
}

void TfrmPatientImageTest::SavingInputsLocked(bool locked)
{
    // The patient data go into the image and its side file: they stay as stored.
    pnPatInfo->setEnabled(!locked);
    pnIndikation->setEnabled(!locked);
}

void TfrmPatientImageTest::SyncMissingImageState()
{
    // A save in flight writes this page's side file first; the mirrored state follows it.
    WaitForPendingSave();
    const TBRQTestPatientImagesClass* rubric = PatientRubric();
    if (!rubric)
        return;
    // Both differences are taken before anything is copied, since the calls below make page and
    // rubric equal. They decide whether the side file is written: with equal mode and reason
    // nothing is stored. Only a result of 1 from that write clears the modified mark, so after any
    // other result the page still counts as unsaved.
    const bool modeChanged = rubric->MissingImagesMode != m_missingMode;
    const bool reasonChanged = edMissingImage->text() != rubric->MissingImagesReason;
    if (modeChanged)
        SetMissingImageMode(rubric->MissingImagesMode, false);
    // Written silently, so the mirrored reason does not set off another round of messages.
    SetFieldText(edMissingImage, rubric->MissingImagesReason);
    // What was mirrored is stored at once: the page holds nothing unsaved then.
    if ((modeChanged || reasonChanged) && WriteSidecarJson() == 1)
        SetModified(false);
    NotifyChanged();
}

void TfrmPatientImageTest::PostSyncMissingImage()
{
    const TBRQTestClass* item = Test();
    if (!item)
        return;
    const TBRQTestDeviceClass* device = item->TestDevice();
    const int number = device ? device->DeviceNumber : 0;
    // Packs both numbers into one parameter: the device number above the low 16 bits, the test
    // type within them. Device 3 with type 12 gives 3 * 65536 + 12 = 196620. The type must
    // therefore stay between 0 and 65535. The multiplication is done in 64 bits because a device
    // number of 32768 would already overflow an int. The message is posted, so the handler runs
    // later and not inside this call.
    PostMessage(ApplicationMainForm(), WM_CLIENT_COMMAND, CMD_SYNC_MISSING_IMAGE,
                qint64(number) * 65536 + item->TestType);
}

// Brings the rubric's mode and reason back from the side file of the fourth patient image, the one
// edMissingImageChange keeps up to date.
void TfrmPatientImageTest::RestoreRubricMissingState()
{
    TBRQTestPatientImagesClass* rubric = PatientRubric();
    if (!rubric || rubric->MissingStateRestored)
        return;
    // Set before the read, so there is one attempt per rubric even if the file is absent or
    // unreadable. Later bindings then cannot replace what the user has changed since with the
    // older stored state.
    rubric->MissingStateRestored = true;
    // Index 3 is the fourth patient image.
    const TBRQTestPatientImageClass* last = rubric->PatientImages[3];
    if (!last)
        return;
    const QString stored = last->GetTestFilePath(last->TestType, false);
    if (stored.isEmpty())
        return;
    const std::optional<SidecarJson::Content> content = SidecarJson::Read(SidecarJson::PathFor(stored));
    if (!content)
        return;
    rubric->MissingImagesMode = content->missing;
    rubric->MissingImagesReason = content->reason;
}

// ---------------------------------------------------------------- change handlers

void TfrmPatientImageTest::edPatIDChange()
{
    // Changes made while binding or in read-only state must not mark the page as modified.
    if (m_patientBinding || IsReadOnly())
        return;
    SetModified(true);
    NotifyChanged();
}

void TfrmPatientImageTest::edGebTagChange()
{
    // Caption and repaint stand before the guard, because the shown age has to follow the text
    // even when the change does not count as the user's.
    edGebTag->setPlaceholderText(PatientTags::BirthdayCaption(GetPatientAge(), BirthdayRequired));
    pbPatInfo->update();
    if (m_patientBinding || IsReadOnly())
        return;
    SetModified(true);
    NotifyChanged();
}

// Runs on each edit of the text. The rubric gets the reason first, since the posted message makes
// other pages read it from there; the side file of the last patient image is written before that
// message goes out.
void TfrmPatientImageTest::edMissingImageChange()
{
    if (m_patientBinding || IsReadOnly())
        return;
    SetModified(true);
    const int type = TestType();
    TBRQTestPatientImagesClass* rubric = PatientRubric();
    // Only the patient images carry the rubric's reason; a guideline image keeps its own.
    if (rubric && IsPatientType(type))
        rubric->MissingImagesReason = edMissingImage->text();
    NotifyChanged();
    // The last patient image's side file keeps the rubric's reason over a restart.
    if (rubric && type == ttPatient4)
        WriteSidecarJson();
    PostSyncMissingImage();
}

// ---------------------------------------------------------------- hints

void TfrmPatientImageTest::ShowPatientHint(int state, bool focus)
{
    // One row of the table below: a state number, the field its note points at, and the note's
    // title and text.
    struct Hint {
        int state;
        QWidget* target;
        const char* title;
        const char* text;
    };
    // Both lookups search when the hint is asked for, so they also find fields that were added
    // after this constructor ran. They give null on a page without that field.
    auto inIndikation = [this](const char* name) -> QWidget* {
        return pnIndikation->findChild<QLineEdit*>(QString::fromLatin1(name));
    };
    auto inImageInfo = [this](const char* name) -> QWidget* {
        return pnImageInfo->findChild<QLineEdit*>(QString::fromLatin1(name));
    };
    const Hint hints[] = {
        {23, edMissingImage, "Begründung fehlt", "Bitte geben Sie eine Begründung für das Fehlen der Patientenbilder an."},
        {24, edGebTag, "Geburtstag",
         "Bitte geben Sie den Geburtstag im Format dd.mm.yyyy ein, oder wählen Sie ihn mit Klick auf das "
         "Kalendersymbol aus"},
        {26, edPatID, "Patient ID/ Nummer",
         "Bitte geben Sie die Patienten ID bzw. Nummer so ein, wie sie Ihnen in Ihrer Röntgensoftware angezeigt wird "
         "ein."},
        {27, inIndikation("edIndikation"), "Indikation",
         "Bitte geben Sie die rechtfertigende Indikation ein, oder wählen Sie diese aus den Vorschlägen aus."},
        {28, inImageInfo("edZahnNr"), "Zahnangabe fehlt",
         "Bitte tragen Sie die Zahnangabe ein, oder verwenden Sie BF für Bißflügel."},
        {30, inImageInfo("edVolumeX"), "Volumengröße fehlt", "Bitte geben Sie die Breite des Volumens in Millimeter ein."},
        {31, inImageInfo("edVolumeY"), "Volumengröße fehlt", "Bitte geben Sie die Höhe des Volumens in Millimeter ein."},
        {32, inImageInfo("edVolumeX"), "Volumengröße fehlt",
         "Bitte geben Sie eine gültige Breite des Volumens in Millimeter ein."},
        {33, inImageInfo("edVolumeY"), "Volumengröße fehlt",
         "Bitte geben Sie eine gültige Höhe des Volumens in Millimeter ein."},
        {34, inImageInfo("edDosis"), "Dosisflächenprodukt fehlt",
         "Bitte geben Sie das Dosisflächenprodukt in mGycm² ein."},
        {35, inImageInfo("edDosis"), "Dosisflächenprodukt ungültig",
         "Bitte geben Sie ein gültiges Dosisflächenprodukt in mGycm² ein.\nVerwenden Sie als Dezimaltrennzeichen . "
         "oder ,"},
        {36, edNotiz, "Dosisflächenprodukt zu hoch",
         "Bitte geben Sie eine Begründung für die Überschreitung des Dosisreferenzwertes von 500 mGycm² ein."},
        {37, edNotiz, "Dosisflächenprodukt zu hoch",
         "Bitte geben Sie eine Begründung für die Überschreitung des Dosisreferenzwertes von 1000 mGycm² ein."},
    };
    for (const Hint& hint : hints)
        if (hint.state == state) {
            // The texts contain umlauts and a superscript, so they have to be decoded as UTF-8 and
            // not as Latin-1.
            ShowHelpNote(hint.target, QString::fromUtf8(hint.title), focus, QString::fromUtf8(hint.text));
            return;
        }
    // A state without a row, such as 25 or 29, ends here with the same empty note that a focus
    // loss sends.
    ShowHelpNote(nullptr, QString(), false, QString());
}

// ---------------------------------------------------------------- layout

void TfrmPatientImageTest::LayoutPatientPanels()
{
    // Resizing the content below raises events that call this method again; without the guard it
    // would re-enter itself.
    if (m_inLayout)
        return;
    const FlagScope layout(m_inLayout);
    // A hidden scroll area has not laid out its viewport yet.
    const int width = std::max(0, sbClient->isVisible() ? sbClient->viewport()->width()
                                                        : sbClient->maximumViewportSize().width());
    LayoutImageInfo();
    // Stacks the panels downwards from the lower edge of the image area; y is always the next free
    // line and at the end the height of the content. In missing mode both panels are hidden and
    // the content ends with the image area.
    int y = pnImage->geometry().y() + pnImage->height();
    // isHidden reports only an explicit hide, so the layout is also right while the page itself is
    // not shown yet; isVisible would be false then.
    if (!pnPatInfo->isHidden()) {
        const int height = LayoutPatInfo(width);
        pnPatInfo->setGeometry(0, y, width, height);
        pbPatInfo->setGeometry(0, 0, width, height);
        y += height;
    }
    if (!pnIndikation->isHidden()) {
        y += 16;
        // The new width must be in place before LayoutIndicationEdits runs, because that method
        // reads it from the panel. The height is still the old one and is corrected as soon as the
        // edits are placed.
        pnIndikation->setGeometry(0, y, width, pnIndikation->height());
        // At exactly 879 the boxes stack; at 880 their edits stand beside them.
        const int boxesBottom = LayoutCheckBoxes(width, width <= kStackedWidth);
        const int height = LayoutIndicationEdits(boxesBottom);
        pnIndikation->resize(width, height);
        pbIndikation->setGeometry(0, 0, width, height);
        y += height;
    }
    // The size of the content sets the scroll range. An unchanged size is skipped.
    if (sbContent->height() != y || sbContent->width() != width)
        sbContent->resize(width, y);
}

int TfrmPatientImageTest::LayoutPatInfo(int width)
{
    edPatID->move(16, edPatID->y());
    const int patRight = edPatID->x() + edPatID->width();
    // With the number field at x 16 and 200 wide, patRight is 216 and the test reads width - 58 <
    // 380. A width of 437 therefore puts the birthday below, at y 40 + 21 + 56 = 117, while 438
    // keeps it beside the number at x 244.
    if (width - edPatID->x() - 42 < patRight + edGebTag->width() + 28)
        edGebTag->move(edPatID->x(), edPatID->y() + edPatID->height() + 56);
    else
        edGebTag->move(patRight + 28, edPatID->y());
    int nameX = edGebTag->x() + edGebTag->width() + 59;
    int nameY = edPatID->y();
    // With the birthday at x 244, nameX is 244 + 136 + 59 = 439, and both names stay in the first
    // row from a width of 439 + 428 = 867 upwards.
    if (width - 2 * edPatID->width() - 28 < nameX) {
        nameX = 16;
        nameY = edPatID->y() + edPatID->height() + 56;
    }
    edPatientname->setGeometry(nameX, nameY, edPatID->width(), edPatID->height());
    edPatientVorname->setGeometry(nameX + edPatID->width() + 28, nameY, edPatID->width(), edPatID->height());
    // The lowest visible field decides the height. With the names hidden this is 40 + 21 + 28 = 89
    // in one row, or 117 + 21 + 28 = 166 when the birthday has wrapped.
    const QLineEdit* last = edPatientname->isHidden() ? edGebTag : edPatientname;
    return last->y() + last->height() + 28;
}

// Works in two passes: the first places the boxes row by row, the second their edits. The split is
// needed because beside the boxes the edits share one left edge, which is known only after the
// widest box with an edit has been measured. Returns the lowest edge of boxes and edits.
int TfrmPatientImageTest::LayoutCheckBoxes(int width, bool stacked)
{
    const int left = edPatID->x();
    const int clientWidth = width;
    int x = left;
    int y = 56;
    int bottom = y;
    // Where the next row may start: below every box of the current row and,
    // when stacked, below the edits under them.
    int nextRowTop = y;
    int attachedRight = 0;
    bool first = true;
    for (_BRQ_CHECKBOX_STRUCT& box : CheckBoxes) {
        // Done before invisible boxes are skipped, so the edits of a hidden box disappear with it.
        for (QWidget* attached : {box.AttachedControl.data(), box.SecondAttachedControl.data()})
            if (attached)
                attached->setHidden(!box.Visible);
        if (!box.Visible)
            continue;
        const QFont font = Font(QStringLiteral("Segoe UI"), box.FontSize);
        const HalfOpenRect caption = MeasureText(font, box.Caption, HalfOpenRect(0, 0, 4096, 4096), DT_CALCRECT);
        const int boxWidth = box.BoxSize + caption.Width() + box.CaptionSpacing;
        // A caption of two lines is taller than the box.
        const int rowHeight = std::max(caption.Height(), int(box.BoxSize));
        // A box with an edit always opens a new row, others only when they no longer fit. At width
        // 600, boxes 250 wide start at x 16 and 294; a third would start at 572 and wraps. The
        // first box is exempt, so even one that is too wide stays in the top row.
        if (!first && (x + boxWidth > clientWidth || box.AttachedControl)) {
            y = nextRowTop;
            x = left;
        }
        box.Rect = HalfOpenRect(x, y, x + boxWidth, y + rowHeight);
        if (box.AttachedControl)
            attachedRight = std::max(attachedRight, box.Rect.right);
        x = box.Rect.right + 28;
        // A box ending at 72 lets the next row start at 72 + 8 + 16 = 96. When stacked above an
        // edit 21 high, it becomes 72 + 16 + 21 + 8 + 32 = 149, which leaves room for that edit.
        nextRowTop = std::max(nextRowTop, box.Rect.bottom + kSpacing + 16);
        if (stacked && box.AttachedControl)
            nextRowTop = std::max(nextRowTop, box.Rect.bottom + 16 + box.AttachedControl->height() + kSpacing + 32);
        bottom = std::max(bottom, box.Rect.bottom);
        first = false;
    }
    for (_BRQ_CHECKBOX_STRUCT& box : CheckBoxes) {
        QWidget* firstEdit = box.AttachedControl.data();
        if (!box.Visible || !firstEdit)
            continue;
        QWidget* second = box.SecondAttachedControl.data();
        if (stacked) {
            // Below the caption as measured, so a two-line caption stays free.
            firstEdit->move(box.Rect.left + 4, box.Rect.bottom + 16);
            bottom = std::max(bottom, firstEdit->y() + firstEdit->height());
            if (second) {
                // The second edit gets whatever width remains up to a margin of 16 on the right,
                // and 0 instead of a negative value in a very narrow panel.
                const int secondLeft = firstEdit->x() + firstEdit->width() + box.ControlSpacing + 16;
                second->setGeometry(secondLeft, firstEdit->y(), std::max(0, width - 16 - secondLeft),
                                    second->height());
            }
        } else {
            // Half the height difference plus 8 is added whichever of the two is taller: a box 17
            // high at y 56 with an edit 21 high gives 56 + 2 + 8 = 66.
            const int top = box.Rect.top + std::abs(box.Rect.Height() - firstEdit->height()) / 2 + 8;
            firstEdit->move(attachedRight + box.ControlSpacing, top);
            bottom = std::max(bottom, firstEdit->y() + firstEdit->height());
            if (second)
                second->setGeometry(firstEdit->x() + firstEdit->width() + box.ControlSpacing + 16, top,
                                    firstEdit->width(), second->height());
        }
    }
    return bottom;
}

// Puts the notes field below everything LayoutCheckBoxes placed and returns the panel height. With
// boxesBottom at 72 and a field 21 high, the field sits at 128 and the panel becomes 128 + 21 + 28
// = 177 high.
int TfrmPatientImageTest::LayoutIndicationEdits(int boxesBottom)
{
    edNotiz->setGeometry(edPatID->x(), boxesBottom + 56, std::max(0, pnIndikation->width() - 2 * edPatID->x()),
                         edNotiz->height());
    return edNotiz->y() + edNotiz->height() + 28;
}

void TfrmPatientImageTest::LayoutImageInfo()
{
    const int left = edDateTime->x();
    // Uses the left offset of edDateTime as the margin on both sides, and never a negative width.
    edMissingImage->setGeometry(left, edDateTime->y(), std::max(0, pnImageInfo->width() - 2 * left),
                                edMissingImage->height());
}

// ---------------------------------------------------------------- painting

void TfrmPatientImageTest::PaintPatInfo(QPainter& p)
{
    for (QLineEdit* edit : {edPatID, edGebTag, edPatientname, edPatientVorname}) {
        if (edit->isHidden())
            continue;
        // The rectangle returned for the birthday field is kept for the mouse handlers, so they
        // test the position where it was last drawn.
        const HalfOpenRect frame = m_painter.DrawDateField(&p, edit);
        if (edit == edGebTag)
            CalendarGlyphRect = frame;
    }
    p.setPen(ColorFromCanvas(0x808080));
    p.drawLine(0, pbPatInfo->height() - 1, pbPatInfo->width(), pbPatInfo->height() - 1);
}

void TfrmPatientImageTest::PaintIndikation(QPainter& p)
{
    p.setFont(Font(QStringLiteral("Segoe UI"), 8));
    p.setPen(ColorFromCanvas(0xC0C0C0));
    p.setBrush(Qt::NoBrush);
    for (_BRQ_CHECKBOX_STRUCT& box : CheckBoxes)
        if (box.Visible)
            m_painter.DrawCheckBox(&p, box);
    // Goes through the children of the panel instead of a fixed list, so controls added elsewhere
    // get their frame too. Hidden controls are skipped, or an empty frame would remain in their
    // place.
    for (QObject* child : pnIndikation->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget == pbIndikation || widget->isHidden() || qobject_cast<QLabel*>(widget) ||
            qobject_cast<PaintBox*>(widget))
            continue;
        if (qobject_cast<QLineEdit*>(widget)) {
            m_painter.DrawDateField(&p, widget);
        } else {
            const QRect g = widget->geometry();
            m_painter.FillAndFrameRoundRect(&p,
                                            HalfOpenRect(g.x() - 4, g.y() - 4, g.x() + g.width() + 4,
                                                         g.y() + g.height() + 4),
                                            0xFF4D4D4D, 0xFF666666, 1.0f, 6);
        }
    }
}

void TfrmPatientImageTest::PaintImageInfoLine(QPainter& p)
{
    p.setPen(ColorFromCanvas(0x808080));
    p.drawLine(0, pbImageInfo->height() - 1, pbImageInfo->width(), pbImageInfo->height() - 1);
}

HalfOpenRect TfrmPatientImageTest::TopicButtonRect() const
{
    // In read-only state the hidden rectangle serves painting and mouse handling alike, so the
    // button is neither drawn nor hit.
    if (IsReadOnly())
        return HalfOpenRect::Hidden();
    HalfOpenRect r(7, 8, pbTopic->width() - 7, pbTopic->height() - 8);
    // Trims one pixel at both ends per round until at most 62 remain, which keeps the button
    // centred. A topic 100 high starts with 84 and after 11 rounds runs from 19 to 81; an odd
    // height of 63 ends at 61.
    while (r.Height() > 62) {
        ++r.top;
        --r.bottom;
    }
    // Right-aligned with a fixed width of 170, so the left margin set above no longer counts. A
    // topic 800 wide gives 623 to 793.
    r.left = r.right - 170;
    return r;
}

void TfrmPatientImageTest::PaintTopicButton(QPainter& p)
{
    // While the page is being bound the mode may still change, so the button is left out until a
    // later paint.
    if (m_patientBinding)
        return;
    btNoPatientImage.Rect = TopicButtonRect();
    btNoPatientImage.Visible = !IsReadOnly();
    m_painter.DrawButton(&p, btNoPatientImage);
}

void TfrmPatientImageTest::TopicMouseMove(const QPoint& pos)
{
    if (TopicButtonRect().Contains(pos.x(), pos.y())) {
        pbTopic->setCursor(Qt::PointingHandCursor);
        // The button is painted and not a widget, so Qt has no tooltip of its own for it; the text
        // is shown and hidden by hand here.
        QToolTip::showText(pbTopic->mapToGlobal(pos), btNoPatientImage.Hint, pbTopic);
    } else {
        pbTopic->setCursor(Qt::ArrowCursor);
        QToolTip::hideText();
    }
}

void TfrmPatientImageTest::TopicMouseUp(const QPoint& pos)
{
    // Computes the rectangle afresh instead of using the one from the last paint, so the hit test
    // follows the current size and read-only state.
    if (TopicButtonRect().Contains(pos.x(), pos.y()) && btNoPatientImage.OnClick)
        btNoPatientImage.OnClick(pbTopic);
}

void TfrmPatientImageTest::PatInfoMouseMove(const QPoint& pos)
{
    pbPatInfo->setCursor(CalendarGlyphRect.Contains(pos.x(), pos.y()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfrmPatientImageTest::PatInfoMouseUp(const QPoint& pos)
{
    if (!CalendarGlyphRect.Contains(pos.x(), pos.y()) || IsReadOnly())
        return;
    // Created on first use and then kept, with this page as owner. A date it writes to the
    // birthday field arrives through textChanged in edGebTagChange and so counts as a user change.
    if (!m_birthdayCalendar) {
        m_birthdayCalendar = new TfmCalendar(this);
        m_birthdayCalendar->SetTargetEdit(edGebTag);
    }
    const TDateTime birthday = GetBirthDate();
    // Without a usable birthday the calendar opens at today's date.
    m_birthdayCalendar->SetDate(ToQDate(birthday > 0 ? birthday : Today()));
    m_birthdayCalendar->Popup();
}

void TfrmPatientImageTest::IndikationMouseMove(const QPoint& pos)
{
    bool over = false;
    for (const _BRQ_CHECKBOX_STRUCT& box : CheckBoxes)
        over = over || box.Hit(pos.x(), pos.y());
    pbIndikation->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfrmPatientImageTest::IndikationMouseUp(const QPoint& pos)
{
    for (_BRQ_CHECKBOX_STRUCT& box : CheckBoxes)
        if (box.Hit(pos.x(), pos.y())) {
            IndicationBoxClicked(box);
            // One click toggles one box, even if rectangles touch. Leaving at once also matters
            // because the click handler lays the boxes out again, and the rest of the loop would
            // test the old position against new rectangles.
            return;
        }
}
