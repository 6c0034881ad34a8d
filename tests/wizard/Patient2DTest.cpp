/*
 * Takes the 2D patient page from import through typing and checking to the stored files, and
 * compares the page, the DICOM tags and the side file. Validate reports a state without asking,
 * while a commit may put a question to m_ui, whose answer therefore has to be set beforehand. The
 * test type picks both the source name and the stored file, so loops that store an image move on
 * to a new type for each case. Binding a second page to the same item shows what survives on disk.
 */
#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "tests/wizard/Patient2DSupport.h"

#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/view/ImageView.h"
#include "model/SidecarJson.h"
#include "model/TBRQIndikationClass.h"
#include "wizard/PaintBox.h"
#include "wizard/PatientTags.h"
#include "wizard/TfmCalendar.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QMouseEvent>

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>

#include <atomic>

using namespace patienttest;

namespace {

class Patient2DPage : public PatientPageFixture {
protected:
    void SetUp() override
    {
        PatientPageFixture::SetUp();
        m_intraoral = MakeDevice(kKeyIntraoral);
    }

    // The type number names the source: ttPatient1 is 19 and gives src19.dcm, a name some tests
    // below rely on. A second page of the same type writes that source again.
    TfrmPatientImageTest2D* ImportedPage(int type = ttPatient1, const SourceSpec& spec = SourceSpec())
    {
        TfrmPatientImageTest2D* page = MakePage(m_intraoral, type);
        EXPECT_TRUE(Import(page, Source(QStringLiteral("src%1.dcm").arg(type), spec)));
        return page;
    }

    TBRQTestDeviceClass* m_intraoral = nullptr;
};

// Transfer syntax UID of lossless JPEG 2000. DICOM keeps it as plain ASCII in the file header, so
// a byte search finds it.
const QByteArray kJpeg2000Lossless("1.2.840.10008.1.2.4.90");

} // namespace

// Id, birthday and reason come over from the source, but its real name gives way to Anonymous on
// the page and in the held tags. The age counts full years: someone born on 15.01.1980 is 45 from
// 15.01.2025 on.
TEST_F(Patient2DPage, ImportFillsPatientFieldsWithoutTheName)
{
    TfrmPatientImageTest2D* page = ImportedPage(ttPatient1, SourceSpec().Reason("Schmerzen"));
    EXPECT_EQ(page->edPatientname->text(), QStringLiteral("Anonymous"));
    EXPECT_EQ(page->edPatientVorname->text(), QStringLiteral("Anonymous"));
    EXPECT_EQ(page->edPatID->text(), QStringLiteral("SRC-77"));
    EXPECT_EQ(page->edGebTag->text(), QStringLiteral("15.01.1980"));
    EXPECT_EQ(page->edGebTag->placeholderText(), QStringLiteral("Geburtstag (Alter: 45)"));
    EXPECT_EQ(page->edIndikation->text(), QStringLiteral("Schmerzen"));
    // Held anonymised from the start: a refused later import gives this image back.
    ASSERT_NE(page->imgPreview->Params(), nullptr);
    EXPECT_EQ(page->imgPreview->Params()->tags.GetTagText(0x0010, 0x0010), QStringLiteral("Anonymous^Anonymous"));
    EXPECT_TRUE(page->IsModified());
    EXPECT_TRUE(page->IsToothShown());
    // Id, date and reason came with the import, so the tooth is what is left to fill in.
    EXPECT_EQ(page->Validate(), tsToothMissing);
    EXPECT_TRUE(m_ui.questions.isEmpty()) << m_ui.questions.join(QStringLiteral(" | ")).toStdString();
}

// The source has the birth date element, but empty. Day number 0 must show as an empty field
// without an age, not as a date in 1899.
TEST_F(Patient2DPage, ImportWithoutBirthDateShowsDayZeroAsNoBirthday)
{
    TfrmPatientImageTest2D* page = ImportedPage(ttPatient1, SourceSpec().Born(QByteArray()));
    EXPECT_TRUE(page->edGebTag->text().isEmpty()) << page->edGebTag->text().toStdString();
    EXPECT_EQ(page->GetBirthDate(), 0);
    EXPECT_EQ(page->edGebTag->placeholderText(), QStringLiteral("Geburtstag"));
}

// Three ways off the page: complete data, a missing id answered with Cancel, and a missing id with
// a forced commit. Each leaves the same anonymised image; only the result code, the number of
// questions and the id differ. Cancel reports crNothing although the image is stored.
TEST_F(Patient2DPage, EveryCommitPathStoresAnonymisedLosslessImageWithTypedData)
{
    struct Case {
        const char* name;
        bool force;
        bool fillId;
        QMessageBox::StandardButton answer;
        int result;
        const char* id;
    };
    const Case cases[] = {
        {"pass", false, true, QMessageBox::Ok, crSaved, "A-17"},
        {"cancel", false, false, QMessageBox::Cancel, crNothing, ""},
        {"force", true, false, QMessageBox::Ok, crSaved, ""},
    };
    int type = ttPatient1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui.answer = c.answer;
        m_ui.questions.clear();
        TfrmPatientImageTest2D* page = ImportedPage(type);
        // Removes the imported SRC-77; otherwise the id would not be missing in the cancel and
        // force cases.
        page->edPatID->clear();
        if (c.fillId)
            Type(page->edPatID, QStringLiteral("A-17"));
        Retype(page->edGebTag, QStringLiteral("17.05.1970"));
        Retype(page->edZahnNr, QStringLiteral("16"));
        // The indication edit is still empty here, so the text Chirurgie expected in the tags
        // below can only come from this box.
        page->IndicationBoxClicked(*page->FindCheckBox(QStringLiteral("cbChir")));
        EXPECT_EQ(page->Validate(), c.fillId ? tsPassed : tsPatientIdMissing);

        EXPECT_EQ(CommitAndWait(*page, c.force), c.result);
        // Only the cancel case asks: the first has its id and the third is forced.
        EXPECT_EQ(m_ui.questions.size(), c.fillId || c.force ? 0 : 1);
        const QString stored = StoredPath(page);
        ASSERT_TRUE(QFileInfo(stored).isFile());
        EXPECT_TRUE(ReadBytes(stored).contains(kJpeg2000Lossless));
        EXPECT_FALSE(HoldsSourceName(stored));
        const DicomTagList tags = StoredTags(stored);
        EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), QStringLiteral("Anonymous^Anonymous"));
        EXPECT_EQ(tags.GetTagText(0x0012, 0x0062), QStringLiteral("YES"));
        EXPECT_EQ(tags.GetTagText(0x0010, 0x0020), QString::fromLatin1(c.id));
        EXPECT_EQ(tags.GetTagText(0x0010, 0x0030), QStringLiteral("19700517"));
        EXPECT_EQ(tags.GetTagText(0x0040, 0x1002), QStringLiteral("Chirurgie"));
        // ISO_IR 192 is UTF-8. The study description came in as Latin-1 bytes, so its umlauts show
        // that existing texts were converted and not just relabelled.
        EXPECT_EQ(tags.CharacterSet(), QStringLiteral("ISO_IR 192"));
        EXPECT_EQ(tags.GetTagText(0x0008, 0x1030), QStringLiteral("Röntgen für Befund"));
        ASSERT_EQ(tags.SequenceItemCount(0x0008, 0x2228), 1);
        EXPECT_EQ(tags.SequenceItem(0x0008, 0x2228, 0).GetTagText(0x0008, 0x0100), QStringLiteral("T-54230"));
        // Tooth 16 gives an anatomic code but no laterality, and the element must then be absent,
        // not empty.
        EXPECT_FALSE(tags.Contains(0x0020, 0x0062));

        const std::optional<SidecarJson::Content> side = SidecarJson::Read(SidecarJson::PathFor(stored));
        ASSERT_TRUE(side.has_value());
        EXPECT_EQ(side->patientid, QString::fromLatin1(c.id));
        EXPECT_EQ(side->nachname, QStringLiteral("Anonymous"));
        EXPECT_EQ(side->zahnnr, QStringLiteral("16"));
        EXPECT_FALSE(side->missing);
        // The next case gets its own source and stored file, so nothing left from this one can
        // satisfy its checks.
        ++type;
    }
}

// Holds the write back to look at the page in between. The typed values must stay locked until the
// write has ended, so that what is shown is what gets stored.
TEST_F(Patient2DPage, LeavingStoresInTheBackgroundWithTheDataShownLocked)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    FillPatient(page);
    const QString stored = StoredPath(page);
    const QString side = SidecarJson::PathFor(stored);
    // Atomic because the hook may run on another thread. The flag and the path are declared before
    // the held writes and so outlive the hook that refers to them.
    std::atomic<bool> sideBeforeImage { false };
    wizardtest::HeldWrites held([&] { sideBeforeImage = QFileInfo::exists(side); });

    ASSERT_EQ(page->Commit(false), crPending);
    // Without this wait the checks below could run before the write has begun and would prove
    // nothing about it.
    ASSERT_TRUE(held.WaitStarted(1));
    EXPECT_TRUE(page->IsReadOnly());
    for (QLineEdit* edit : {page->edPatID, page->edGebTag, page->edZahnNr, page->edIndikation})
        EXPECT_FALSE(edit->isEnabled()) << edit->objectName().toStdString();
    EXPECT_FALSE(QFileInfo::exists(stored));
    EXPECT_FALSE(QFileInfo::exists(side));

    held.Release();
    EXPECT_EQ(page->WaitForPendingSave(), crSaved);
    // The hook must not have seen a side file, as the image has to come first.
    EXPECT_FALSE(sideBeforeImage);
    for (QLineEdit* edit : {page->edPatID, page->edGebTag, page->edZahnNr, page->edIndikation})
        EXPECT_TRUE(edit->isEnabled()) << edit->objectName().toStdString();
    EXPECT_EQ(StoredTags(stored).GetTagText(0x0010, 0x0020), QStringLiteral("A-17"));
    const std::optional<SidecarJson::Content> content = SidecarJson::Read(side);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->patientid, QStringLiteral("A-17"));
    EXPECT_EQ(content->zahnnr, QStringLiteral("16"));
    EXPECT_FALSE(page->IsModified());
}

// The source is gray with 12 of 16 bits in use, so any loss or rescaling on the way to the stored
// file shows as a differing value.
TEST_F(Patient2DPage, StoredPixelsAreTheSourcePixels)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    FillPatient(page);
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    PixelBitmap source;
    PixelBitmap stored;
    ImageParams params;
    const ApplicationThreadDecoderCheck::Allow direct; // the test's own look at the files
    ASSERT_TRUE(ImageLoader::Load(m_sources.filePath(QStringLiteral("src19.dcm")), &source, &params).ok());
    ASSERT_TRUE(ImageLoader::Load(StoredPath(page), &stored, &params).ok());
    // Sizes are checked first because the loop walks the source's extent in both bitmaps.
    ASSERT_EQ(stored.Width(), source.Width());
    ASSERT_EQ(stored.Height(), source.Height());
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x)
            ASSERT_EQ(stored.GrayAt(x, y), source.GrayAt(x, y)) << x << "," << y;
}

// Reads the committed data back in two ways: a new page on the same item, and the stored file
// imported into another item.
TEST_F(Patient2DPage, RebindShowsTheTypedValuesAndReimportReadsThemBack)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    FillPatient(page);
    Type(page->edNotiz, QStringLiteral("Notiz ä"));
    page->IndicationBoxClicked(*page->FindCheckBox(QStringLiteral("cbKFO")));
    ASSERT_EQ(CommitAndWait(*page), crSaved);

    TfrmPatientImageTest2D* again = MakePage(m_intraoral, ttPatient1);
    // Binding to a stored image starts loading it, and the fields and the state are only checked
    // once that has ended.
    ASSERT_TRUE(WaitIdle(*again));
    EXPECT_EQ(again->edPatID->text(), QStringLiteral("A-17"));
    EXPECT_EQ(again->edGebTag->text(), QStringLiteral("17.05.1970"));
    EXPECT_EQ(again->edZahnNr->text(), QStringLiteral("16"));
    EXPECT_EQ(again->edIndikation->text(), QStringLiteral("Karies Regio 16"));
    EXPECT_EQ(again->edNotiz->text(), QStringLiteral("Notiz ä"));
    // The ticked box and the free indication text are kept side by side; neither replaces the
    // other.
    EXPECT_TRUE(again->FindCheckBox(QStringLiteral("cbKFO"))->Checked);
    EXPECT_FALSE(again->FindCheckBox(QStringLiteral("cbChir"))->Checked);
    EXPECT_FALSE(again->IsModified());
    EXPECT_EQ(again->Validate(), tsPassed);

    // The stored file as an import source on another page gives the same data back.
    TfrmPatientImageTest2D* other = MakePage(m_intraoral, ttPatient2);
    // The stored item has the note "Notiz ä". The import must not bring it along, so the note
    // typed here has to survive.
    Type(other->edNotiz, QStringLiteral("typed first"));
    ASSERT_TRUE(Import(other, StoredPath(page)));
    EXPECT_EQ(other->edPatID->text(), QStringLiteral("A-17"));
    EXPECT_EQ(other->edGebTag->text(), QStringLiteral("17.05.1970"));
    EXPECT_EQ(other->edIndikation->text(), QStringLiteral("Karies Regio 16"));
    EXPECT_EQ(other->edZahnNr->text(), QStringLiteral("16"));
    EXPECT_EQ(other->edPatientname->text(), QStringLiteral("Anonymous"));
    EXPECT_EQ(other->edNotiz->text(), QStringLiteral("typed first"));
}

// Starts from a side file alone. Without an image to load, the page must still show the stored
// fields, or its next write would replace them with empty ones.
TEST_F(Patient2DPage, BindingWithoutImageKeepsTheStoredFields)
{
    TBRQTestPatientImageClass* item = Item(m_intraoral, ttPatient1);
    // The id A-17, the birthday, tooth 36 and the ticked cbKFO expected below come from this
    // helper; only the note is set here.
    SidecarJson::Content content = Patient(item, Day(2025, 7, 1), false);
    content.note = QStringLiteral("Notiz");
    Store(item, content, false);
    // The side file was written behind the item's back, so the item has to look at its files again
    // before a page is bound.
    item->Recheck();

    TfrmPatientImageTest2D* page = MakePage(m_intraoral, ttPatient1);
    EXPECT_EQ(page->edPatID->text(), QStringLiteral("A-17"));
    EXPECT_EQ(page->edZahnNr->text(), QStringLiteral("36"));
    EXPECT_EQ(page->edNotiz->text(), QStringLiteral("Notiz"));
    EXPECT_TRUE(page->FindCheckBox(QStringLiteral("cbKFO"))->Checked);

    // A write now keeps them.
    ASSERT_EQ(page->WriteSidecarJson(), 1);
    const std::optional<SidecarJson::Content> side = SidecarJson::Read(SidecarJson::PathFor(StoredPath(page)));
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->patientid, QStringLiteral("A-17"));
    EXPECT_EQ(side->gebdate, EncodeDate(1970, 5, 17));
    EXPECT_EQ(side->zahnnr, QStringLiteral("36"));
    EXPECT_EQ(side->note, QStringLiteral("Notiz"));
}

// The tooth text alone decides two tags: BWL gives L with T-D1217, 16 gives a code without a side,
// and 99 gives neither.
TEST_F(Patient2DPage, ToothTextsDecideLateralityAndCode)
{
    struct Case {
        const char* tooth;
        const char* laterality;
        const char* code;
    };
    // The lower-case bwr shows that case does not matter.
    const Case cases[] = {{"BWL", "L", "T-D1217"}, {"bwr", "R", "T-D1217"}, {"16", "", "T-54230"}, {"99", "", ""}};
    int type = ttPatient1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooth);
        // Id and birthday from the import are enough here; tooth and indication are the two values
        // still missing for a commit.
        TfrmPatientImageTest2D* page = ImportedPage(type++);
        Type(page->edZahnNr, QString::fromLatin1(c.tooth));
        Type(page->edIndikation, QStringLiteral("x"));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        const DicomTagList tags = StoredTags(StoredPath(page));
        EXPECT_EQ(tags.GetTagText(0x0020, 0x0062), QString::fromLatin1(c.laterality));
        // The sequence has to exist even for 99, where it holds no item.
        ASSERT_TRUE(tags.IsSequence(0x0008, 0x2228));
        const QString code = QString::fromLatin1(c.code);
        EXPECT_EQ(tags.SequenceItemCount(0x0008, 0x2228), code.isEmpty() ? 0 : 1);
        if (!code.isEmpty()) {
            EXPECT_EQ(tags.SequenceItem(0x0008, 0x2228, 0).GetTagText(0x0008, 0x0100), code);
        }
    }
}

// On this device the tooth is neither shown nor checked, and the anatomic sequence stays out of
// the file. An intraoral page writes it even when it is empty.
TEST_F(Patient2DPage, PanoramicDeviceNeverAsksForTheTooth)
{
    TBRQTestDeviceClass* panoramic = MakeDevice(kKey2D);
    TfrmPatientImageTest2D* page = MakePage(panoramic, ttPatient1);
    ASSERT_TRUE(Import(page, Source(QStringLiteral("pano.dcm"))));
    EXPECT_FALSE(page->IsToothShown());
    // The page is never shown, so isVisible() would be false for each edit; isHidden() tells that
    // this one was hidden on purpose.
    EXPECT_TRUE(page->edZahnNr->isHidden());
    Type(page->edIndikation, QStringLiteral("x"));
    EXPECT_EQ(page->Validate(), tsPassed);
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    EXPECT_TRUE(m_ui.questions.isEmpty());
    EXPECT_FALSE(StoredTags(StoredPath(page)).Contains(0x0008, 0x2228));
}

// A cleared birthday does not block the commit, but each file records it in its own way.
TEST_F(Patient2DPage, EmptyBirthdayWritesAnEmptyElementAndDayZeroInTheSideFile)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    FillPatient(page);
    page->edGebTag->clear();
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const DicomTagList tags = StoredTags(StoredPath(page));
    // A missing element would also read as empty text, so its presence is checked separately.
    EXPECT_TRUE(tags.Contains(0x0010, 0x0030));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0030), QString());
    // Looks at the raw text because the reader turns it into a number: day 0 is written as
    // 30.12.1899.
    EXPECT_TRUE(ReadBytes(SidecarJson::PathFor(StoredPath(page))).contains("\"gebdate\":\"1899-12-30\""));
}

// A DICOM LO value holds at most 64 characters, and a backslash separates values in it, so neither
// can go into the tag as typed.
TEST_F(Patient2DPage, TypedTextIsMadeFitForDicom)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    // 3 characters plus 80 nines make 83. The tag gets A/B and the first 61 nines, the side file
    // all 83.
    FillPatient(page, QStringLiteral("A\\B") + QString(80, QLatin1Char('9')));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString id = StoredTags(StoredPath(page)).GetTagText(0x0010, 0x0020);
    EXPECT_EQ(id.size(), 64);
    EXPECT_TRUE(id.startsWith(QStringLiteral("A/B9")));
    // The side file keeps what was typed.
    const std::optional<SidecarJson::Content> side = SidecarJson::Read(SidecarJson::PathFor(StoredPath(page)));
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->patientid.size(), 83);
}

// Where a case breaks two things at once, the expected state names the one checked first: tooth
// before id, id before indication, age hint before id.
TEST_F(Patient2DPage, ValidateOrder)
{
    struct Case {
        const char* name;
        std::function<void(TfrmPatientImageTest2D*)> change;
        int state;
    };
    const Case cases[] = {
        {"complete", [](TfrmPatientImageTest2D*) {}, tsPassed},
        {"no tooth", [](TfrmPatientImageTest2D* p) { p->edZahnNr->clear(); p->edPatID->clear(); }, tsToothMissing},
        {"no id", [](TfrmPatientImageTest2D* p) { p->edPatID->clear(); p->edIndikation->clear(); }, tsPatientIdMissing},
        {"no indication", [](TfrmPatientImageTest2D* p) { p->edIndikation->clear(); }, tsIndicationMissing},
        {"box instead of text",
         [](TfrmPatientImageTest2D* p) {
             p->edIndikation->clear();
             // A ticked box counts as an indication, so the emptied text is no longer missed.
             p->IndicationBoxClicked(*p->FindCheckBox(QStringLiteral("cbPAR")));
         },
         tsPassed},
        {"150 days old and no id",
         [](TfrmPatientImageTest2D* p) {
             // The age hint wins over the missing id here. A commit treats the same data
             // differently and asks for the id.
             p->edPatID->clear();
             p->edDateTime->setText(QStringLiteral("09.02.2025"));
         },
         tsOlderThan3MonthsHint},
        {"future date", [](TfrmPatientImageTest2D* p) { p->edDateTime->setText(QStringLiteral("09.07.2025")); },
         tsFutureDate},
        {"no date", [](TfrmPatientImageTest2D* p) { p->edDateTime->clear(); }, tsNoDate},
        {"no image", [](TfrmPatientImageTest2D* p) { p->imgPreview->Clear(); }, tsImageMissing},
    };
    int type = ttPatient1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmPatientImageTest2D* page = ImportedPage(type);
        // Nine cases share four types. Starting over is fine because nothing is committed, so no
        // stored image gets in the way.
        type = type == ttPatient4 ? ttPatient1 : type + 1;
        FillPatient(page);
        c.change(page);
        EXPECT_EQ(page->Validate(), c.state);
    }
    EXPECT_TRUE(m_ui.questions.isEmpty());
}

// A commit asks one question, for the first thing wrong, and OK keeps the user on the page with
// nothing stored and the edits still unsaved. Its checks differ from Validate: an empty date
// counts as too old, and the milder age hint does not stop it.
TEST_F(Patient2DPage, CommitChecksInOrderAndOkStaysOnThePage)
{
    struct Case {
        const char* name;
        int type;
        std::function<void(TfrmPatientImageTest2D*)> change;
        QString question;
        int hintState;
    };
    const QString old = QStringLiteral("Die Aufnahme ist älter als 3 Monate.\nBitte prüfen Sie das Aufnahmedatum, "
                                       "oder importieren Sie eine neuere Aufnahme.");
    const Case cases[] = {
        {"too old before tooth", ttPatient1,
         [](TfrmPatientImageTest2D* p) {
             // The tooth is missing too, but the age question has to come first.
             p->edDateTime->setText(QStringLiteral("01.01.2025"));
             p->edZahnNr->clear();
         },
         old, tsOlderThan3Months},
        {"no date counts as too old", ttPatient2, [](TfrmPatientImageTest2D* p) { p->edDateTime->clear(); }, old,
         tsOlderThan3Months},
        {"150 days still asks for the id", ttPatient3,
         [](TfrmPatientImageTest2D* p) {
             // Old enough for the hint of Validate but not for the question, so the commit goes on
             // to the id.
             p->edDateTime->setText(QStringLiteral("09.02.2025"));
             p->edPatID->clear();
         },
         QStringLiteral("Bitte geben Sie die Patienten ID ein."), tsPatientIdMissing},
        {"tooth before id", ttPatient4,
         [](TfrmPatientImageTest2D* p) {
             p->edZahnNr->clear();
             p->edPatID->clear();
         },
         QStringLiteral("Bitte tragen Sie die Zahnangabe ein."), tsToothMissing},
        {"indication", ttPatient1, [](TfrmPatientImageTest2D* p) { p->edIndikation->clear(); },
         QStringLiteral("Bitte geben Sie eine Indikation ein."), tsIndicationMissing},
    };
    m_ui.answer = QMessageBox::Ok;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui.questions.clear();
        TfrmPatientImageTest2D* page = ImportedPage(c.type);
        FillPatient(page);
        c.change(page);
        EXPECT_EQ(CommitAndWait(*page), crStay);
        // Asserted because first() on an empty list is not allowed.
        ASSERT_EQ(m_ui.questions.size(), 1);
        EXPECT_EQ(m_ui.questions.first(), c.question);
        // This also lets the last case use ttPatient1 again.
        EXPECT_FALSE(QFileInfo::exists(StoredPath(page)));
        EXPECT_TRUE(page->IsModified());
        EXPECT_FALSE(page->HelpTitle.isEmpty());
    }
}

// The acquisition date 20.12.2024 is even earlier than the 01.01.2025 that a patient image is
// stopped for above, yet a guideline image is saved without a question.
TEST_F(Patient2DPage, GuidelineImageIsNeverTooOld)
{
    TBRQTestDeviceClass* dvt = MakeDevice(kKeyDVT);
    TfrmPatientImageTest2D* page = MakePage(dvt, ttS2K2D1);
    ASSERT_TRUE(Import(page, Source(QStringLiteral("s2k.dcm"), SourceSpec().Acquired("20241220"))));
    Type(page->edIndikation, QStringLiteral("x"));
    EXPECT_EQ(CommitAndWait(*page), crSaved);
    EXPECT_TRUE(m_ui.questions.isEmpty());
    EXPECT_EQ(page->btNoPatientImage.Caption, QStringLiteral("Keine Primärdiagnostik vorhanden"));
}

// The image goes, but its side file stays behind with blank fields and day 0 as birthday. It must
// not read as missing, and the page has nothing left to save.
TEST_F(Patient2DPage, DeleteLeavesAnEmptySideFile)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    FillPatient(page);
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    page->DeleteItem();
    EXPECT_FALSE(QFileInfo::exists(StoredPath(page)));
    const std::optional<SidecarJson::Content> side = SidecarJson::Read(SidecarJson::PathFor(StoredPath(page)));
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->patientid, QString());
    EXPECT_EQ(side->zahnnr, QString());
    EXPECT_EQ(side->gebdate, 0);
    EXPECT_FALSE(side->missing);
    EXPECT_FALSE(page->IsModified());
}

// Only a changed text may count as an edit. Passing through a field with Tab must not make the
// page ask to be saved.
TEST_F(Patient2DPage, PasteMarksModifiedAndTabDoesNot)
{
    TfrmPatientImageTest2D* page = MakePage(m_intraoral, ttPatient1);
    ASSERT_FALSE(page->IsModified());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(page->edPatID, &tab);
    // Sent by hand, since the page is not shown and the focus does not really move.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(page->edPatID, &out);
    EXPECT_FALSE(page->IsModified());

    QGuiApplication::clipboard()->setText(QStringLiteral("P-9"));
    // Pasting sends no key press, so tracking changes by keys alone would miss it.
    page->edPatID->paste();
    EXPECT_EQ(page->edPatID->text(), QStringLiteral("P-9"));
    EXPECT_TRUE(page->IsModified());
}

// Questions belong to the commit. Typing, binding and painting run often and must not open a
// dialog.
TEST_F(Patient2DPage, NoQuestionWhileTypingBindingOrPainting)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    FillPatient(page);
    // Renders the page into a pixmap, which runs its paint code without a window on screen.
    page->grab();
    page->IndicationBoxClicked(*page->FindCheckBox(QStringLiteral("cbZE")));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    // A second page on the stored item covers binding and the first paint with data present.
    MakePage(m_intraoral, ttPatient1)->grab();
    EXPECT_TRUE(m_ui.questions.isEmpty());
    EXPECT_TRUE(m_ui.notices.isEmpty());
}

// Cancel on a missing id normally stores the image and returns crNothing. When that write fails,
// the result must be crFailed, and the page stays modified so the input is not taken for stored.
TEST_F(Patient2DPage, CancelWhoseWriteFailsReportsTheFailure)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    FillPatient(page);
    page->edPatID->clear();
    // A folder where the image belongs: the store cannot replace it.
    ASSERT_TRUE(QDir().mkpath(StoredPath(page)));
    m_ui.answer = QMessageBox::Cancel;
    EXPECT_EQ(CommitAndWait(*page), crFailed);
    EXPECT_TRUE(page->IsModified());
    // The failed store must leave what was at the path alone.
    EXPECT_TRUE(QFileInfo(StoredPath(page)).isDir());
}

// The topic button and the calendar glyph are areas inside paint boxes, not widgets, so the page
// has to compare mouse positions with their rectangles.
TEST_F(Patient2DPage, TopicButtonAndCalendarAnswerTheMouse)
{
    TfrmPatientImageTest2D* page = MakePage(m_intraoral, ttPatient1);
    page->show();
    // Lays out and paints the page once before the rectangles are read.
    page->grab();
    // Sends the release alone, without a press before it.
    const auto release = [](QWidget* widget, const QPoint& pos) {
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(pos), widget->mapToGlobal(QPointF(pos)), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &up);
    };
    const HalfOpenRect button = page->btNoPatientImage.Rect;
    ASSERT_EQ(button.Width(), 170);
    EXPECT_EQ(button.right, page->pbTopic->width() - 7);
    m_ui.answer = QMessageBox::No;
    release(page->pbTopic, QPoint(button.left + 5, button.top + 5));
    EXPECT_EQ(m_ui.questions.size(), 1);
    // Five pixels left of the button: the count staying at 1 shows that the click was ignored.
    release(page->pbTopic, QPoint(button.left - 5, button.top + 5));
    EXPECT_EQ(m_ui.questions.size(), 1);

    const HalfOpenRect glyph = page->CalendarGlyphRect;
    ASSERT_GT(glyph.Width(), page->edGebTag->width());
    // Aims four pixels inside the right end, at half height; the right edge itself no longer
    // belongs to a half-open rectangle.
    release(page->pbPatInfo, QPoint(glyph.right - 4, glyph.top + glyph.Height() / 2));
    auto* calendar = page->findChild<TfmCalendar*>();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->TargetEdit(), page->edGebTag);
    // Stands for the user picking a day. The birthday edit must take it over, update the age and
    // mark the page as modified.
    emit calendar->Calendar()->clicked(QDate(2010, 3, 4));
    EXPECT_EQ(page->edGebTag->text(), QStringLiteral("04.03.2010"));
    EXPECT_EQ(page->edGebTag->placeholderText(), QStringLiteral("Geburtstag (Alter: 15)"));
    EXPECT_TRUE(page->IsModified());

    page->SetReadOnly(true);
    // Paints again, so the button's visibility is read as it is after a read-only paint.
    page->grab();
    EXPECT_FALSE(page->btNoPatientImage.Visible);
    EXPECT_FALSE(page->pnPatInfo->isEnabled());
}

// A note typed after a restart must not write the source's name away.
TEST_F(Patient2DPage, RebindingKeepsTheSourceNameForTheNextCommit)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    FillPatient(page);
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString side = SidecarJson::PathFor(StoredPath(page));
    // The name from the first import; the second page never imports and can only know it from the
    // side file.
    ASSERT_EQ(SidecarJson::Read(side)->importsourcefilename, QStringLiteral("src19.dcm"));

    // Makes the item read its files anew, as it would after a restart.
    Item(m_intraoral, ttPatient1)->Recheck();
    TfrmPatientImageTest2D* again = MakePage(m_intraoral, ttPatient1);
    ASSERT_TRUE(WaitIdle(*again));
    Retype(again->edNotiz, QStringLiteral("Nachtrag"));
    ASSERT_EQ(CommitAndWait(*again), crSaved);
    const std::optional<SidecarJson::Content> content = SidecarJson::Read(side);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->note, QStringLiteral("Nachtrag"));
    EXPECT_EQ(content->importsourcefilename, QStringLiteral("src19.dcm"));
}

// Typed patient data after a restart go into the stored file's tags; its
// pixel bytes are not encoded again.
TEST_F(Patient2DPage, ChangedPatientDataKeepTheStoredPixelBytes)
{
    TfrmPatientImageTest2D* page = ImportedPage();
    FillPatient(page);
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = StoredPath(page);
    // Returns the file from its pixel data to the end, or nothing if the file fails the check or
    // cannot be opened. Tags in front may change length and move the offset, so comparing whole
    // files would not work.
    const auto pixelData = [](const QString& path) {
        const DicomPreflight::Result check = DicomPreflight::CheckFile(path);
        QFile file(path);
        if (!check.ok || !check.hasPixelData || !file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll().mid(qsizetype(check.pixelDataOffset));
    };
    const QByteArray before = pixelData(stored);
    // Two failed reads would compare equal below, so the first one must have found something.
    ASSERT_FALSE(before.isEmpty());

    Item(m_intraoral, ttPatient1)->Recheck();
    TfrmPatientImageTest2D* again = MakePage(m_intraoral, ttPatient1);
    ASSERT_TRUE(WaitIdle(*again));
    // Taken after loading and just before the edits, so that only the second commit can raise the
    // count.
    const std::uint64_t encodes = DicomWriter::PixelEncodeCount();
    Retype(again->edPatID, QStringLiteral("B-18"));
    again->edDateTime->setText(QStringLiteral("10.06.2025"));
    ASSERT_EQ(CommitAndWait(*again), crSaved);
    EXPECT_EQ(DicomWriter::PixelEncodeCount(), encodes);
    // The count shows that no encoder ran, and this shows that the bytes were carried over
    // unchanged.
    EXPECT_EQ(pixelData(stored), before);
    DicomTagList tags;
    ImageParams params;
    const ApplicationThreadDecoderCheck::Allow direct;
    ASSERT_TRUE(ImageLoader::ReadDicomHeader(stored, &tags, &params).ok());
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0020), QStringLiteral("B-18"));
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0022), QStringLiteral("20250610"));
    // The new date must reach the side file as well as the tag, or the two would disagree about
    // the image's age.
    EXPECT_EQ(SidecarJson::Read(SidecarJson::PathFor(stored))->imagedate, EncodeDate(2025, 6, 10));
}

// Texts the file's own character set cannot decode would keep the image from
// ever being stored: they go (logged by tag), the rest moves to UTF-8.
TEST_F(Patient2DPage, UndecodableTextsAreDroppedSoTheImageCanBeStored)
{
    // The pixels do not depend on the character set, so the import must still give an image.
    TfrmPatientImageTest2D* page = ImportedPage(ttPatient1, SourceSpec().Charset("ISO_IR 999"));
    ASSERT_GT(page->ImageWidth(), 2);
    FillPatient(page);
    ASSERT_EQ(CommitAndWait(*page), crSaved) << page->GetErrorHelp()->Detail().toStdString();
    const DicomTagList tags = StoredTags(StoredPath(page));
    // The set is replaced although the old one was unknown; the new id is then written under
    // UTF-8.
    EXPECT_EQ(tags.CharacterSet(), QStringLiteral("ISO_IR 192"));
    EXPECT_FALSE(tags.Contains(0x0008, 0x1030)); // the study description only the unknown set could read
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0020), QStringLiteral("A-17"));
    EXPECT_FALSE(HoldsSourceName(StoredPath(page)));
}

// The undecodable text of a nested item goes as well; the write then passes.
TEST(PatientTagsWrite, UndecodableTextsOfNestedItemsGoToo)
{
    DicomTagList tags;
    // An item with an undecodable text inside a sequence is cleaned as well.
    DicomTagList item;
    // ä as the single Latin-1 byte E4. The trailing space makes six bytes, since DICOM values have
    // an even length.
    ASSERT_TRUE(item.SetTagBytes(0x0008, 0x0104, QStringLiteral("LO"), QByteArray("Z\xE4hne ")));
    ASSERT_TRUE(tags.SetSequence(0x0008, 0x2218, {item}));
    ASSERT_TRUE(tags.SetTagBytes(0x0008, 0x0005, QStringLiteral("CS"), QByteArray("ISO_IR 999")));
    // Makes sure the nested text really blocks the conversion; otherwise the write below would
    // pass without cleaning anything.
    ASSERT_FALSE(tags.CanReencodeTexts());
    QString reason;
    EXPECT_TRUE(PatientTags::Write(tags, PatientTags::Values{QStringLiteral("A-1"), 0, QString(), false, QString()},
                                   &reason))
        << reason.toStdString();
    EXPECT_TRUE(reason.isEmpty());
    EXPECT_EQ(tags.CharacterSet(), QStringLiteral("ISO_IR 192"));
    // Only the unreadable text is removed; the item that held it stays in the sequence.
    ASSERT_EQ(tags.SequenceItemCount(0x0008, 0x2218), 1);
    EXPECT_FALSE(tags.SequenceItem(0x0008, 0x2218, 0).Contains(0x0008, 0x0104));
}
