/*
 * Runs the wizard page for a single 2D patient image, adding a tooth field, a free-text indication
 * and a fixed set of indication boxes to the shared patient page. Binding fills the fields from
 * the image's DICOM tags first and from the stored item second, so stored values win. An accepted
 * image takes the same tag route and marks the page modified. Commit settles running work, asks
 * about gaps, writes the patient data into the image's tags and then stores the image.
 * WriteSidecarJson copies the same fields and boxes into the item and the side file, so the edits
 * and CheckBoxes are the shared state behind both outputs.
 */
#include "wizard/TfrmPatientImageTest2D.h"

#include "foundation/core/Clock.h"
#include "foundation/ui/UiServices.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/view/ImageView.h"
#include "model/SidecarJson.h"
#include "model/TBRQIndikationClass.h"
#include "model/TBRQTestPatientImageClass.h"
#include "model/TestEnums.h"
#include "wizard/PaintBox.h"
#include "wizard/PatientTags.h"
#include "wizard/StoredFileRemoval.h"
#include "wizard/TestPageChecks.h"

#include <QFileInfo>
#include <QLineEdit>

#include <algorithm>

namespace {

// Ties a painted box to the indication it stands for. The name is the key: a box carries no
// indication number of its own, so IndicationOfBox finds it again through this table.
struct BoxRow {
    const char* name;
    const char* caption;
    int indication;
};

// The row order becomes the order of CheckBoxes. Captions hold umlauts and are decoded as UTF-8,
// while the names must stay plain Latin-1.
const BoxRow kBoxes[] = {
    {"cbSchmerz", "Vermutete dentale/ parondontale Schäden bzw. Schmerzen", ikSchmerz},
    {"cbChir", "Chirurgie", ikChiru2D},
    {"cbZE", "Zahnersatz", ikZahnersatz},
    {"cbKFO", "Kieferorthopädie", ikKfo},
    {"cbKons", "konservierend chirurgisch", ikKons},
    {"cbPAR", "Parodontitis", ikParo},
};

} // namespace

// Both edits must exist before the layout call at the end, because the layout overrides here move
// them. The base constructor cannot do that pass for this class: virtual calls made there do not
// reach these overrides.
TfrmPatientImageTest2D::TfrmPatientImageTest2D(QWidget* owner)
    : TfrmPatientImageTest(owner)
{
    BirthdayRequired = false;

    edZahnNr = MakeEdit(pnImageInfo, QStringLiteral("edZahnNr"), QStringLiteral("Zahnangabe/ BF (*)"));
    edZahnNr->setGeometry(283, 40, 108, 21);
    edZahnNr->hide();
    // textEdited fires for typing but not for setText, so filling the field while binding does not
    // count as a user change.
    connect(edZahnNr, &QLineEdit::textEdited, this, [this] { edPatIDChange(); });
    SetFocusHelp(edZahnNr, QStringLiteral("Zahnangabe"),
                 QStringLiteral("Bitte tragen Sie die Zahnangabe ein, oder verwenden Sie BF für Bißflügel."),
                 pbImageInfo);
    setTabOrder(edDateTime, edZahnNr);

    edIndikation = MakeEdit(pnIndikation, QStringLiteral("edIndikation"), QStringLiteral("andere Indikation"));
    // A starting position; LayoutIndicationEdits replaces it according to the panel width and the
    // boxes above.
    edIndikation->setGeometry(17, 53, 681, 21);
    connect(edIndikation, &QLineEdit::textEdited, this, [this] { edPatIDChange(); });
    SetFocusHelp(edIndikation, QStringLiteral("Andere Indikation"),
                 QStringLiteral("Falls die zutreffende Indikation nicht aufgeführt wird,\ngeben Sie bitte die "
                                "entsprechende rechtfertigende Indikation zu dieser Aufnahme ein."),
                 pbIndikation);
    setTabOrder(edIndikation, edNotiz);

    OnImageAccepted = [this] { ImageAccepted(); };
    BuildCheckBoxes();
    LayoutPatientPanels();
}

TfrmPatientImageTest2D::~TfrmPatientImageTest2D()
{
    // Its side file carries this page's patient data: written while the page is whole.
    FinishSaveBeforeDestruction();
    // The callback captures this page, so it is dropped before the base destructors run and could
    // call into a part that is already gone.
    OnImageAccepted = nullptr;
}

// Rebuilds the list from the table with all boxes unticked. Clearing first keeps a second call
// from doubling the rows, but it also invalidates pointers into CheckBoxes.
void TfrmPatientImageTest2D::BuildCheckBoxes()
{
    CheckBoxes.clear();
    for (const BoxRow& row : kBoxes) {
        _BRQ_CHECKBOX_STRUCT box;
        box.Name = QString::fromLatin1(row.name);
        box.Caption = QString::fromUtf8(row.caption);
        box.BoxSize = 20;
        box.CaptionSpacing = 6;
        box.ControlSpacing = 8;
        box.FontSize = 10;
        box.Visible = true;
        box.Reserved = true;
        box.Checked = false;
        CheckBoxes.push_back(box);
    }
}

// Matches without regard to case, so "cbkfo" also gives ikKfo. An unknown name gives 0.
int TfrmPatientImageTest2D::IndicationOfBox(const QString& name)
{
    for (const BoxRow& row : kBoxes)
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0)
            return row.indication;
    return 0;
}

// Typed text beats the boxes: with "Chirurgie" ticked and "Implantat" typed the result is
// "Implantat". The result is empty when neither source has anything, which Commit relies on to
// detect a missing indication.
QString TfrmPatientImageTest2D::IndicationText() const
{
    const QString typed = edIndikation->text();
    return typed.isEmpty() ? GetFirstCheckedCaption() : typed;
}

// ---------------------------------------------------------------- binding

void TfrmPatientImageTest2D::LoadStoredFile()
{
    LoadPatientPage();
    LoadFromItem();
    if (TBRQTestClass::IsS2KImageType(TestType()))
        btNoPatientImage.Caption = QStringLiteral("Keine Primärdiagnostik vorhanden");
}

void TfrmPatientImageTest2D::LoadFromItem()
{
    // The tags go in first so that the item's values below can replace them.
    if (ImageWidth() >= 1)
        ReadPatientFromDicom();
    // The stored values count even when no image loads: the next write would
    // otherwise erase them.
    const TBRQTestPatientImageClass* item = PatientItem();
    if (!item)
        return;
    // A box whose indication the item does not hold keeps its present state.
    for (_BRQ_CHECKBOX_STRUCT& box : CheckBoxes)
        if (const TBRQIndikationClass* indication = item->Indication(IndicationOfBox(box.Name)))
            box.Checked = indication->isset;
    // Indication, tooth and note are overwritten even with empty text. Patient ID and birthday are
    // replaced just when the item has a value: with "A1" from the tags, a stored "B2" wins, but an
    // empty stored ID leaves "A1".
    SetFieldText(edIndikation, item->FreeIndication ? item->FreeIndication->inditext : QString());
    SetFieldText(edZahnNr, item->Zahnnr);
    SetFieldText(edNotiz, item->Note);
    if (!item->PatientId.isEmpty())
        SetFieldText(edPatID, item->PatientId);
    if (item->Birthday > 0)
        SetFieldText(edGebTag, TestPageChecks::FormatShortDate(item->Birthday));
    // SetFieldText runs no change handling, so the caption with the age has to be refreshed by
    // hand after the birthday was written.
    edGebTag->setPlaceholderText(PatientTags::BirthdayCaption(GetPatientAge(), BirthdayRequired));
    pbIndikation->update();
    pbPatInfo->update();
}

void TfrmPatientImageTest2D::StoredHeaderShown()
{
    // The patient as the stored image names it; what the user typed before
    // the header came stays.
    if (IsModified())
        return;
    LoadFromItem();
    LayoutPatientPanels();
}

void TfrmPatientImageTest2D::ImageAccepted()
{
    // Must run before AnonymizeTags, which alters the tags the fields are filled from.
    ReadPatientFromDicom();
    // The name goes at once: an accepted image that a later refused import
    // gives back must not be stored with it.
    if (ImageParams* params = imgPreview->Params())
        TDICOMToolsClass().AnonymizeTags(&params->tags);
    // Without the modified flag Commit would return crNothing and the accepted image would not be
    // stored.
    SetModified(true);
    NotifyChanged();
}

// ---------------------------------------------------------------- import

bool TfrmPatientImageTest2D::ImportFile(const QString& path)
{
    // The patient base declares this method pure virtual again, so this class has to define it and
    // name the device page's version to be instantiable.
    return TfrmBRQDeviceKonstanzTest::ImportFile(path);
}

void TfrmPatientImageTest2D::AcceptFiles(const QStringList& paths)
{
    TfrmBRQDeviceKonstanzTest::AcceptFiles(paths);
}

void TfrmPatientImageTest2D::ImportSeries(const QStringList&)
{
}

// ---------------------------------------------------------------- checks

int TfrmPatientImageTest2D::Validate()
{
    // In missing-image mode the reason alone decides; image, tooth, patient ID and indication are
    // not looked at.
    if (m_missingMode)
        return edMissingImage->text().isEmpty() ? tsMissingReason : tsPassed;
    // The first failing check determines the state, with the image's own checks ahead of the
    // patient data.
    const int image = TfrmBRQDeviceKonstanzTest::Validate();
    if (image != tsPassed)
        return image;
    if (m_toothShown && edZahnNr->text().isEmpty())
        return tsToothMissing;
    if (edPatID->text().isEmpty())
        return tsPatientIdMissing;
    // One ticked box is enough; the free text counts when none is ticked.
    if (std::any_of(CheckBoxes.begin(), CheckBoxes.end(), [](const _BRQ_CHECKBOX_STRUCT& box) { return box.Checked; }))
        return tsPassed;
    return edIndikation->text().isEmpty() ? tsIndicationMissing : tsPassed;
}

// Returns true when the user chooses OK, meaning the page stays open with the hint for the given
// state. Any other answer returns false and lets the caller carry on.
bool TfrmPatientImageTest2D::AskToStay(const QString& text, int state)
{
    const QMessageBox::StandardButton answer = UiServices::Current().Ask(
        this, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Warning);
    if (answer != QMessageBox::Ok)
        return false;
    ShowResultHint(state, true);
    return true;
}

int TfrmPatientImageTest2D::Commit(bool force)
{
    // A save still running decides: its outcome is this commit's.
    if (IsSaving())
        return WaitForPendingSave();
    // An import waiting for the other pages is decided before the patient
    // data go into the image, so they go into the image that is stored.
    if (IsImportPending() && !IsLoading())
        ContinueImportChecks();
    // Tested after the pending import was decided, since accepting an image sets the modified
    // flag.
    if (!IsModified())
        return crNothing;
    // A forced commit asks nothing and does not save in the background.
    if (force)
        return CommitWithPatientTags(false);

    if (m_missingMode) {
        if (!edMissingImage->text().isEmpty())
            return CommitWithPatientTags(true);
        if (AskToStay(QStringLiteral("Bitte geben Sie eine Begründung für das Fehlen der Patientenbilder ein."),
                      tsMissingReason))
            return crStay;
    } else {
        struct Check {
            bool failed;
            const char* text;
            int state;
        };
        const int type = TestType();
        const TDateTime date = GetEnteredDate();
        const bool tooOld =
            type >= ttPatient1 && type <= ttPatient4 && (date == 0 || DaysBetween(date, Today()) > 180);
        // All conditions are evaluated before the first question, and at most one question is
        // asked. With tooth and patient ID both empty the user is asked about the tooth; Cancel
        // ends the loop and the page is stored without mentioning the ID.
        const Check checks[] = {
            {tooOld,
             "Die Aufnahme ist älter als 3 Monate.\nBitte prüfen Sie das Aufnahmedatum, oder importieren Sie eine "
             "neuere Aufnahme.",
             tsOlderThan3Months},
            {m_toothShown && edZahnNr->text().isEmpty(), "Bitte tragen Sie die Zahnangabe ein.", tsToothMissing},
            {edPatID->text().isEmpty(), "Bitte geben Sie die Patienten ID ein.", tsPatientIdMissing},
            {IndicationText().isEmpty(), "Bitte geben Sie eine Indikation ein.", tsIndicationMissing},
        };
        bool cancelled = false;
        for (const Check& check : checks) {
            if (!check.failed)
                continue;
            if (AskToStay(QString::fromUtf8(check.text), check.state))
                return crStay;
            cancelled = true;
            break;
        }
        if (!cancelled)
            return CommitWithPatientTags(true);
    }
    // The user goes on without completing the page: it is stored as it stands.
    return CommitWithPatientTags(true, true);
}

// Tags are written when there is an image wider than 2 pixels, so a page without one can still be
// stored. If writing them fails, CommitImage is not reached and the caller gets crFailed.
int TfrmPatientImageTest2D::CommitWithPatientTags(bool background, bool asItStands)
{
    if (ImageWidth() > 2 && !ApplyPatientTags())
        return crFailed;
    return CommitImage(false, background, asItStands);
}

bool TfrmPatientImageTest2D::ApplyPatientTags()
{
    if (!imgPreview->Params()) {
        // Pixels without a source header (a pasted picture) still get the patient data.
        ImageParams params;
        params.width = imgPreview->Bitmap().Width();
        params.height = imgPreview->Bitmap().Height();
        params.samplesPerPixel = imgPreview->Bitmap().Channels();
        // A BitCount of 16 is kept; other depths are described as 8 bits per sample, for example
        // 24 becomes 8.
        params.bitsPerSample = imgPreview->Bitmap().BitCount() == 16 ? 16 : 8;
        imgPreview->SetParams(params);
    }
    PatientTags::Values values;
    values.patientId = edPatID->text();
    values.birthday = GetBirthDate();
    values.indication = IndicationText();
    values.toothShown = m_toothShown;
    values.tooth = edZahnNr->text();
    // Write works on a copy, so a failure part way leaves the preview's tags as they were.
    DicomTagList tags = imgPreview->Params()->tags;
    QString reason;
    if (!PatientTags::Write(tags, values, &reason)) {
        if (reason.isEmpty())
            reason = QStringLiteral("Die Patientendaten konnten nicht in das Bild geschrieben werden.");
        ShowStoredFileFailure(StoredFilePath(), reason);
        return false;
    }
    imgPreview->Params()->tags = tags;
    return true;
}

// ---------------------------------------------------------------- side file, delete

int TfrmPatientImageTest2D::WriteSidecarJson()
{
    TBRQTestPatientImageClass* item = PatientItem();
    if (item) {
        // The boxes go into the item first because the side file's indications are taken from the
        // item below, not from the boxes.
        for (const _BRQ_CHECKBOX_STRUCT& box : CheckBoxes)
            if (TBRQIndikationClass* indication = item->Indication(IndicationOfBox(box.Name)))
                indication->isset = box.Checked;
        if (item->FreeIndication) {
            item->FreeIndication->inditext = edIndikation->text();
            // The free indication has no box; it counts as set exactly when its text is not empty.
            item->FreeIndication->isset = !edIndikation->text().isEmpty();
        }
    }
    return WriteSidecarStep([this, item](SidecarJson::Content& content) {
        content.page = SidecarJson::Page::Patient2D;
        content.missing = m_missingMode;
        content.reason = edMissingImage->text();
        content.gebdate = GetBirthDate();
        content.vorname = edPatientVorname->text();
        content.nachname = edPatientname->text();
        content.patientid = edPatID->text();
        content.note = edNotiz->text();
        content.zahnnr = edZahnNr->text();
        // Emptied before filling, since push_back would otherwise append to entries already in the
        // content. Without an item the list stays empty.
        content.indications.clear();
        if (item)
            for (const TBRQIndikationClass* indication : item->Indications)
                content.indications.push_back(indication->ToSidecar());
    });
}

bool TfrmPatientImageTest2D::DeleteItem()
{
    // The stored image goes first: a page whose file stayed keeps its fields.
    if (!RemoveStoredFileOrExplain(StoredFilePath()))
        return false;
    // Emptied before the image page writes its fresh side file, so that holds the empty page.
    ClearPage();
    const bool deleted = TfrmBRQDeviceKonstanzTest::DeleteItem();
    pbImageInfo->update();
    pbIndikation->update();
    return deleted;
}

// ---------------------------------------------------------------- layout

int TfrmPatientImageTest2D::LayoutIndicationEdits(int boxesBottom)
{
    // The left margin comes from the patient ID edit and is mirrored on the right: a left of 17 in
    // a panel 715 wide gives 681. The width does not drop below 100.
    const int left = edPatID->x();
    const int width = std::max(100, pnIndikation->width() - 2 * left);
    edIndikation->setGeometry(left, boxesBottom + 56, width, edIndikation->height());
    edNotiz->setGeometry(left, edIndikation->y() + edIndikation->height() + 56, width, edNotiz->height());
    // With boxesBottom at 100 and edits 21 high, the indication sits at 156, the note at 233, and
    // the returned panel height is 282.
    return edNotiz->y() + edNotiz->height() + 28;
}

void TfrmPatientImageTest2D::LayoutImageInfo()
{
    // The base part goes first, as the tooth field is placed relative to the date edit.
    TfrmPatientImageTest::LayoutImageInfo();
    if (!m_toothShown)
        return;
    const int dateRight = edDateTime->x() + edDateTime->width();
    // The field stays beside the date if a right margin as wide as the left one remains. With the
    // date at 17 and both edits 108 wide, a panel of 336 keeps one row and 335 moves the tooth
    // below the date.
    if (pnImageInfo->width() - edDateTime->x() < dateRight + edZahnNr->width() + 86)
        edZahnNr->move(edDateTime->x(), edDateTime->y() + edDateTime->height() + 56);
    else
        edZahnNr->move(dateRight + 86, edDateTime->y());
    // A tooth field on a second row needs a taller information area.
    const int infoHeight = edZahnNr->y() + edZahnNr->height() + 28;
    // Panel, paint box and surrounding image panel must grow together, or the second row would be
    // cut off. An area that is already tall enough is left alone.
    if (pnImageInfo->height() < infoHeight) {
        pnImageInfo->resize(pnImageInfo->width(), infoHeight);
        pbImageInfo->resize(pbImageInfo->width(), infoHeight);
        pnImage->resize(pnImage->width(), pnImageHolder->height() + infoHeight);
    }
}
