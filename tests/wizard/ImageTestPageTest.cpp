/*
 * Drives the image page end to end against real files: a picture or DICOM is imported, committed
 * as a stored DICOM plus a JSON side file, then rebound, redated, deleted or locked, and the
 * results are read back from disk. Many tests share one chain: MakePage, Import, an edit of the
 * date field, CommitAndWait, then a comparison of stored bytes, header tags, side file and page
 * state. Loads and encodes end through the event loop, so WaitIdle or CommitAndWait has to come
 * before their results are checked, while a bare ImportFile creates the overlapping cases. Message
 * boxes are answered from m_ui.answer and recorded in m_ui.questions and m_ui.notices.
 */
#include "tests/wizard/ImageTestPageSupport.h"

#include "foundation/core/TNewTools.h"
#include "foundation/core/UiThreadWork.h"
#include "foundation/core/TextHelpers.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/io/DicomPreflight.h"
#include "foundation/platform/StoredPair.h"
#include "imaging/io/DicomWriter.h"
#include "wizard/StoredFileRemoval.h"
#include "wizard/TfmKonstanzVolumeSelector.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace imagepagetest;
using BRQClient::_BRQ_BUTTON;

namespace {

// Adds nothing to the shared fixture; the subclass gives the tests below their suite name.
class ImageTestPage : public ImagePageFixture {};

// Keeps the bar's own order, so comparing two results checks the order as well as the set. An
// empty list means that no button shows.
QStringList VisibleButtons(const TfrmBRQTestSub& page)
{
    QStringList names;
    for (const _BRQ_BUTTON& button : page.ButtonBar.Buttons)
        if (button.Visible)
            names << button.Name;
    return names;
}

// The page's import step recorded instead of run.
class RecordingImportPage : public TfrmBRQDeviceKonstanzTest {
public:
    using TfrmBRQDeviceKonstanzTest::TfrmBRQDeviceKonstanzTest;
    // Reports success without loading, so AcceptFiles sees an accepted import while no decode
    // starts. Only the bare name is kept, which lets the test compare names without the folder.
    bool ImportFile(const QString& path) override
    {
        imported << QFileInfo(path).fileName();
        return true;
    }
    // One entry for each call, so a second import from the same list of files would show up as a
    // second name.
    QStringList imported;
};

} // namespace

TEST_F(ImageTestPage, CommitStoresTheDicomsOwnPixelsWithDateAndSideFile)
{
    auto page = MakePage(ttUraufnahme);
    const QString source = File(QStringLiteral("pano.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source));
    // Read before the import, because the source is deleted further down and could no longer be
    // compared.
    const PixelBitmap original = NativePixels(source);
    ASSERT_FALSE(original.IsEmpty());

    ASSERT_TRUE(Import(*page, source));
    // The default test DICOM is 64 x 48 and acquired on 1 July 2025, so width and date both show
    // that the page took them from this file.
    EXPECT_EQ(page->imgPreview->Bitmap().Width(), 64);
    EXPECT_EQ(page->edDateTime->text(), QStringLiteral("01.07.2025"));
    EXPECT_TRUE(page->IsModified());
    EXPECT_EQ(page->SourceFileName, source);
    EXPECT_TRUE(m_ui.questions.isEmpty()) << m_ui.questions.join('|').toStdString();

    // The source may go away before the page is left: the import keeps it.
    ASSERT_TRUE(QFile::remove(source));
    page->edDateTime->setText(QStringLiteral("03.07.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    EXPECT_FALSE(page->IsModified());

    const QString stored = Stored(ttUraufnahme);
    ASSERT_TRUE(QFileInfo(stored).isFile());
    // Masking with the two read bits and comparing with an empty set demands that neither is set:
    // accounts other than the owner must not be able to read the stored image.
    EXPECT_EQ(QFileInfo(stored).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The transfer syntax stands in the DICOM meta header, shortly after the 128-byte preamble, so
    // the first 400 bytes are enough and no pixel data is searched.
    EXPECT_TRUE(ReadBytes(stored).left(400).contains(DicomWriter::Jpeg2000Lossless));
    const DicomTagList tags = HeaderTags(stored);
    // (0008,0022) is the acquisition date. It has to follow the edited field, 03.07.2025, and not
    // the 01.07.2025 that the source carried.
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0022), QStringLiteral("20250703"));
    // The file's own window and rescale go out with the file's own pixels.
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0018), QStringLiteral("1.2.826.0.1.3680043.10.1.1"));
    // (0028,1050) is the window centre and (0028,1052) the rescale intercept. Both describe the
    // raw values, so they would be wrong if the pixels had been rescaled on the way.
    EXPECT_EQ(tags.GetTagText(0x0028, 0x1050), QStringLiteral("1800"));
    EXPECT_EQ(tags.GetTagText(0x0028, 0x1052), QStringLiteral("-100"));
    EXPECT_EQ(tags.GetTagText(0x0028, 0x0004), QStringLiteral("MONOCHROME2"));
    EXPECT_TRUE(NativePixels(stored) == original);

    // The side file is compared byte for byte, so field order and formatting count too. The source
    // is recorded by its bare name, without the folder it came from.
    SidecarJson::Content expected = Common(Item(ttUraufnahme), Day(2025, 7, 3));
    expected.importsourcefilename = QStringLiteral("pano.dcm");
    EXPECT_EQ(ReadBytes(SidecarJson::PathFor(stored)), SidecarJson::Serialize(expected));
    TDateTime date = 0;
    QString name;
    // Reading the file back through TBRQTestClass checks that its reader agrees with the writer on
    // the format.
    ASSERT_TRUE(TBRQTestClass::ReadSidecarJson(SidecarJson::PathFor(stored), date, name));
    EXPECT_EQ(date, Day(2025, 7, 3));
    EXPECT_EQ(name, QStringLiteral("pano.dcm"));
    // With no edit since the last commit there is nothing to save; a page that failed to clear its
    // modified state would store again here.
    EXPECT_EQ(CommitAndWait(*page), crNothing);
}

// The first page only produces the stored pair. A second page bound to the same item then passes
// through three stages: side file values at once, the size from the header next, the pixels last.
TEST_F(ImageTestPage, BindingAsksForTheHeaderAndDecodesInTheBackground)
{
    auto first = MakePage(ttUraufnahme);
    const QString source = File(QStringLiteral("pano.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source, GrayDicomSpec().Size(80, 60).Acquired("20250620")));
    ASSERT_TRUE(Import(*first, source));
    ASSERT_EQ(CommitAndWait(*first), crSaved);
    const QString stored = Stored(ttUraufnahme);
    const QByteArray storedBytes = ReadBytes(stored);

    // Bound by the test itself, with no turn of the event loop before the checks, so that each
    // stage can be seen before the next one replaces it.
    auto page = std::make_unique<TfrmBRQDeviceKonstanzTest>(nullptr);
    page->BindTest(Item(ttUraufnahme));
    // At once: the side file's date and source name, a placeholder; the
    // header is asked for on a worker.
    EXPECT_TRUE(page->IsAwaitingStoredHeader());
    EXPECT_TRUE(page->IsLoading());
    EXPECT_TRUE(page->PlaceholderText.startsWith(QStringLiteral("Daten werden geladen")));
    EXPECT_EQ(page->edDateTime->text(), QStringLiteral("20.06.2025"));
    EXPECT_FALSE(page->IsModified());
    // Size and date are there before any pixel is decoded.
    while (page->IsAwaitingStoredHeader())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The header has arrived but the decode has not ended: the width is known while the bitmap is
    // still empty and the loading text still stands.
    EXPECT_TRUE(page->imgPreview->Bitmap().IsEmpty());
    EXPECT_TRUE(page->PlaceholderText.startsWith(QStringLiteral("Daten werden geladen")));
    EXPECT_EQ(page->ImageWidth(), 80);
    // The header alone is enough for Validate: it returns neither tsImageMissing nor tsNoDate
    // although no pixel has been decoded.
    EXPECT_EQ(page->Validate(), tsAbnahmeDocumentMissing);
    EXPECT_EQ(page->edDateTime->text(), QStringLiteral("20.06.2025"));
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->SourceFileName, QStringLiteral("pano.dcm")); // from the side file
    ASSERT_TRUE(WaitIdle(*page));
    EXPECT_EQ(page->imgPreview->Bitmap().Width(), 80);
    EXPECT_TRUE(page->PlaceholderText.isEmpty());
    EXPECT_FALSE(page->IsModified());

    // A date change alone re-stores the stored pixels and keeps the source's name.
    page->edDateTime->setText(QStringLiteral("21.06.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    EXPECT_TRUE(NativePixels(stored) == NativePixels(source));
    EXPECT_EQ(HeaderTags(stored).GetTagText(0x0008, 0x0022), QStringLiteral("20250621"));
    SidecarJson::Content expected = Common(Item(ttUraufnahme), Day(2025, 6, 21));
    expected.importsourcefilename = QStringLiteral("pano.dcm");
    EXPECT_EQ(ReadBytes(SidecarJson::PathFor(stored)), SidecarJson::Serialize(expected));
    // The DICOM itself must differ from before, which shows that the new date went into its header
    // and not just into the side file.
    EXPECT_NE(ReadBytes(stored), storedBytes);
}

// The pixel data element as written: from its header to the end of the file.
QByteArray StoredPixelData(const QString& path)
{
    // A file that fails the preflight or has no pixel data gives an empty array. Callers have to
    // rule that out first, since two empty results would compare as equal.
    const DicomPreflight::Result check = DicomPreflight::CheckFile(path);
    if (!check.ok || !check.hasPixelData)
        return QByteArray();
    // The offset points at the element's header, so its length and framing are compared along with
    // the compressed bytes.
    return ReadBytes(path).mid(qsizetype(check.pixelDataOffset));
}

// A changed date rewrites the date tags and the side file; the stored pixel
// bytes stay as they are and nothing is encoded.
TEST_F(ImageTestPage, ADateChangeAloneKeepsTheStoredPixelBytes)
{
    auto first = MakePage(ttUraufnahme);
    const QString source = File(QStringLiteral("pano.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source, GrayDicomSpec().Size(80, 60).Acquired("20250620")));
    ASSERT_TRUE(Import(*first, source));
    ASSERT_EQ(CommitAndWait(*first), crSaved);
    const QString stored = Stored(ttUraufnahme);
    const QByteArray pixelData = StoredPixelData(stored);
    ASSERT_FALSE(pixelData.isEmpty());
    // A date change keeps the object's identity, so one UID is recorded here and expected again in
    // both rounds.
    const QString uid = HeaderTags(stored).GetTagText(0x0008, 0x0018);

    // Right after the commit on the same page, and after a rebinding.
    for (const bool rebind : {false, true}) {
        SCOPED_TRACE(rebind ? "rebound" : "same page");
        std::unique_ptr<TfrmBRQDeviceKonstanzTest> again;
        // The rebound page is owned by again and lives to the end of the round; this pointer only
        // names whichever page is under test.
        TfrmBRQDeviceKonstanzTest* page = first.get();
        if (rebind) {
            again = std::make_unique<TfrmBRQDeviceKonstanzTest>(nullptr);
            again->BindTest(Item(ttUraufnahme));
            ASSERT_TRUE(WaitIdle(*again));
            page = again.get();
        }
        // Each round needs a date that differs from the stored one, or the commit would find
        // nothing to save: 20 June becomes the 21st in the first round and the 22nd in the second.
        const QString day = rebind ? QStringLiteral("22") : QStringLiteral("21");
        // The counter runs on across commits, so it is read right before this one. An unchanged
        // value afterwards shows that no pixel was encoded.
        const std::uint64_t encodes = DicomWriter::PixelEncodeCount();
        page->edDateTime->setText(day + QStringLiteral(".06.2025"));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        EXPECT_EQ(DicomWriter::PixelEncodeCount(), encodes);
        EXPECT_EQ(StoredPixelData(stored), pixelData);
        const DicomTagList tags = HeaderTags(stored);
        EXPECT_EQ(tags.GetTagText(0x0008, 0x0022), QStringLiteral("202506") + day);
        EXPECT_EQ(tags.GetTagText(0x0008, 0x0018), uid);
        EXPECT_TRUE(ReadBytes(stored).left(400).contains(DicomWriter::Jpeg2000Lossless));
        EXPECT_EQ(QFileInfo(stored).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        SidecarJson::Content expected = Common(Item(ttUraufnahme), Day(2025, 6, day.toInt()));
        expected.importsourcefilename = QStringLiteral("pano.dcm");
        EXPECT_EQ(ReadBytes(SidecarJson::PathFor(stored)), SidecarJson::Serialize(expected));
        EXPECT_TRUE(NativePixels(stored) == NativePixels(source));
    }
}

TEST_F(ImageTestPage, DicomWithoutDatesStoresWithDayZero)
{
    auto page = MakePage(ttUraufnahme);
    const QString source = File(QStringLiteral("nodate.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source, GrayDicomSpec().Acquired("")));
    ASSERT_TRUE(Import(*page, source));
    EXPECT_TRUE(page->edDateTime->text().isEmpty());
    // A missing date is reported by Validate but does not block the commit that follows.
    EXPECT_EQ(page->Validate(), tsNoDate);
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = Stored(ttUraufnahme);
    // An empty date field leaves the tag out altogether instead of writing it with an empty value.
    EXPECT_FALSE(HeaderTags(stored).Contains(0x0008, 0x0022));
    // Day zero of TDateTime is 30 December 1899, so a page without a date writes that day into the
    // side file.
    EXPECT_TRUE(ReadBytes(SidecarJson::PathFor(stored)).contains("\"imagedate\":\"1899-12-30\""));
}

TEST_F(ImageTestPage, DateFallsBackFromAcquisitionToStudy)
{
    struct Case {
        GrayDicomSpec spec;
        QString expected;
    };
    // A valid acquisition date wins over the study date. An empty one falls through to the study
    // date, and so does 20251340, because its month 13 and day 40 do not exist.
    const Case cases[] = {
        {GrayDicomSpec().Acquired("20250102").Study("20240101"), "02.01.2025"},
        {GrayDicomSpec().Acquired("").Study("20240303"), "03.03.2024"},
        {GrayDicomSpec().Acquired("20251340").Study("20240404"), "04.04.2024"},
    };
    auto page = MakePage(ttUraufnahme);
    int n = 0;
    for (const Case& c : cases) {
        const QString path = File(QStringLiteral("d%1.dcm").arg(++n));
        GrayDicomSpec spec = c.spec;
        // Its own UID and seed make each file a distinct image, while the same page takes them one
        // after another, so each date has to replace the previous one.
        spec.uid = "1.2.826.0.1.3680043.10.2." + QByteArray::number(n);
        spec.seed = n;
        ASSERT_TRUE(WriteGrayDicom(path, spec));
        ASSERT_TRUE(Import(*page, path));
        EXPECT_EQ(page->edDateTime->text(), c.expected) << n;
    }
}

TEST_F(ImageTestPage, BadFilesStoreNothingAndKeepTheEarlierImage)
{
    auto page = MakePage(ttUraufnahme);
    const QString good = File(QStringLiteral("good.dcm"));
    ASSERT_TRUE(WriteGrayDicom(good));
    ASSERT_TRUE(Import(*page, good));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = Stored(ttUraufnahme);
    const QByteArray storedBytes = ReadBytes(stored);
    const QByteArray sideBytes = ReadBytes(SidecarJson::PathFor(stored));
    // What the page shows after the good import; each failed import has to leave exactly this
    // bitmap in place.
    const PixelBitmap shown = page->imgPreview->Bitmap();

    const QByteArray dicom = ReadBytes(good);
    const QByteArray png = PngBytes(GrayPicture(200, 150));
    // The result of the copy is not looked at here; the isFile check in the loop catches a copy
    // that failed. Only the directory file is brought in, so opening it has to end in the error
    // display.
    QFile::copy(QStringLiteral(TERVAN_TEST_DATA_DIR) + QStringLiteral("/imaging/corpus/dicomdir/valid-tree.dcmdir"),
                File(QStringLiteral("DICOMDIR")));
    struct Case {
        QString name;
        QByteArray bytes; // empty: already there
    };
    // Both cuts keep the start of the file, so the failure comes from the missing end: the DICOM
    // lacks its last 2000 bytes, the PNG its second half.
    const Case cases[] = {
        {"broken.dcm", dicom.left(dicom.size() - 2000)},
        {"cut.png", png.left(png.size() / 2)},
        {"DICOMDIR", {}},
    };
    for (const Case& c : cases) {
        const QString path = File(c.name);
        if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(WriteBytes(path, c.bytes));
        }
        ASSERT_TRUE(QFileInfo(path).isFile()) << c.name.toStdString();
        // AcceptFiles also chooses by name, so each of these names has to pass that choice before
        // the content is found to be bad.
        page->AcceptFiles({path});
        ASSERT_TRUE(WaitIdle(*page));
        EXPECT_EQ(page->GetErrorHelp()->Title(), TfmBRQErrorHelp::TopicTitle(2)) << c.name.toStdString();
        // Detail has to name the current file, so a message left from the previous round cannot
        // pass for a new one.
        EXPECT_TRUE(page->GetErrorHelp()->Detail().contains(c.name)) << c.name.toStdString();
        EXPECT_TRUE(page->imgPreview->Bitmap() == shown) << c.name.toStdString();
        EXPECT_FALSE(page->imgPreview->isHidden());
        EXPECT_FALSE(page->SourceFileName.endsWith(QStringLiteral("(*)")));
        EXPECT_FALSE(page->IsModified()) << c.name.toStdString();
        EXPECT_EQ(CommitAndWait(*page), crNothing);
        EXPECT_EQ(ReadBytes(stored), storedBytes);
        EXPECT_EQ(ReadBytes(SidecarJson::PathFor(stored)), sideBytes);
        page->GetErrorHelp()->hide();
    }
}

TEST_F(ImageTestPage, NoToAQuestionKeepsStoredFileAndSideFile)
{
    // Both pages live in one container, because a new image is compared with the images that the
    // other pages hold.
    auto& container = Container({ttUraufnahme, ttKonstanzImage1});
    TfrmBRQDeviceKonstanzTest* page = PageOf(container, ttKonstanzImage1);
    TfrmBRQDeviceKonstanzTest* other = PageOf(container, ttUraufnahme);
    ASSERT_TRUE(page && other);

    const QString first = File(QStringLiteral("first.dcm"));
    // Separate UIDs and seeds keep the first, reference and MR images from matching one another.
    // Only the twin, a plain copy of the reference, is meant to be a duplicate.
    ASSERT_TRUE(WriteGrayDicom(first, GrayDicomSpec().Uid("1.2.826.0.1.3680043.10.3.1").Seed(1)));
    ASSERT_TRUE(Import(*page, first));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = Stored(ttKonstanzImage1);
    const QByteArray storedBytes = ReadBytes(stored);
    const QByteArray sideBytes = ReadBytes(SidecarJson::PathFor(stored));
    const PixelBitmap shown = page->imgPreview->Bitmap();
    const QString shownDate = page->edDateTime->text();

    // The reference page holds an image that a later import repeats.
    const QString reference = File(QStringLiteral("reference.dcm"));
    ASSERT_TRUE(WriteGrayDicom(reference, GrayDicomSpec().Uid("1.2.826.0.1.3680043.10.3.2").Seed(2)));
    m_ui.answer = QMessageBox::Yes;
    // Imported but not committed, so the twin further down can be recognised only by what this
    // page holds, not by a stored file. Yes is set just for this import; the questions in the loop
    // get No.
    ASSERT_TRUE(Import(*other, reference));
    m_ui.answer = QMessageBox::No;

    const QString mr = File(QStringLiteral("mr.dcm"));
    ASSERT_TRUE(WriteGrayDicom(mr, GrayDicomSpec().Modality("MR").Uid("1.2.826.0.1.3680043.10.3.3").Seed(3)));
    const QString colour = File(QStringLiteral("colour.png"));
    ASSERT_TRUE(WriteBytes(colour, PngBytes(ColourPicture())));
    const QString twin = File(QStringLiteral("twin.dcm"));
    ASSERT_TRUE(QFile::copy(reference, twin));

    struct Case {
        QString path;
        QString question;
    };
    // Each file is built to trip one check: modality, colour or duplicate. The loop insists on a
    // single question, so a file that also raised a second one would fail.
    const Case cases[] = {
        {mr, QStringLiteral("Die Art des Bildes - ") + ModalityDescription("MR") +
                 QStringLiteral(" - passt nicht zum Gerät.\nErwartete Modalitäten wären:\n\n- ") +
                 ModalityDescription("PX")},
        {colour, QStringLiteral("Das Bild scheint kein Röntgenbild zu sein.")},
        {twin, QStringLiteral("Es scheint, als wäre dieses Bild bereits in Abnahme/ Referenzaufnahme vorhanden.")},
    };
    for (const Case& c : cases) {
        // The list collects questions across the whole test, so without clearing it the count of
        // one would hold in the first round at most.
        m_ui.questions.clear();
        ASSERT_TRUE(Import(*page, c.path));
        ASSERT_EQ(m_ui.questions.size(), 1) << c.path.toStdString();
        EXPECT_TRUE(m_ui.questions.first().startsWith(c.question)) << m_ui.questions.first().toStdString();
        EXPECT_TRUE(page->imgPreview->Bitmap() == shown);
        EXPECT_EQ(page->edDateTime->text(), shownDate);
        EXPECT_FALSE(page->IsModified());
        // This page did the import itself and therefore still holds the full path; a page rebound
        // from the side file holds the bare name.
        EXPECT_EQ(page->SourceFileName, first);
        EXPECT_TRUE(page->StatusText.isEmpty());
        EXPECT_EQ(CommitAndWait(*page), crNothing);
        EXPECT_EQ(ReadBytes(stored), storedBytes);
        EXPECT_EQ(ReadBytes(SidecarJson::PathFor(stored)), sideBytes);
    }

    // Yes takes the image.
    m_ui.answer = QMessageBox::Yes;
    ASSERT_TRUE(Import(*page, mr));
    EXPECT_TRUE(page->IsModified());
    EXPECT_EQ(page->SourceFileName, mr);
}

TEST_F(ImageTestPage, ImportDuringALoadKeepsTheButtonBarUsable)
{
    auto page = MakePage(ttUraufnahme);
    // Recorded before any load starts; the bar has to come back to exactly this list.
    const QStringList before = VisibleButtons(*page);
    const QString a = File(QStringLiteral("a.png"));
    const QString b = File(QStringLiteral("b.png"));
    ASSERT_TRUE(WriteBytes(a, PngBytes(GrayPicture(40, 30))));
    ASSERT_TRUE(WriteBytes(b, PngBytes(GrayPicture(50, 30))));

    // Called directly instead of through Import, which would wait, so the checks below see the
    // page in the middle of its load.
    ASSERT_TRUE(page->ImportFile(a));
    // The bar is emptied for the length of a load. The second import therefore starts from an
    // empty bar, and a page that remembered that state would restore no buttons; the comparison
    // with the first list catches this.
    EXPECT_TRUE(VisibleButtons(*page).isEmpty());
    EXPECT_TRUE(page->PlaceholderText.startsWith(QStringLiteral("Daten werden geladen")));
    EXPECT_TRUE(page->LoadThreadPaintTimer->isActive());
    // The first load's end is still queued: this import runs during it.
    ASSERT_TRUE(page->ImportFile(b));
    ASSERT_TRUE(WaitIdle(*page));
    EXPECT_EQ(VisibleButtons(*page), before);
    // A width of 50 belongs to b.png; 40 would mean that the superseded first load had won.
    EXPECT_EQ(page->imgPreview->Bitmap().Width(), 50);
    EXPECT_EQ(page->SourceFileName, b);
    EXPECT_FALSE(page->LoadThreadPaintTimer->isActive());
    EXPECT_TRUE(page->PlaceholderText.isEmpty());
}

TEST_F(ImageTestPage, LoadingCaptionCycles)
{
    auto page = MakePage(ttUraufnahme);
    const QString base = QStringLiteral("Daten werden geladen");
    // One full round of the caption: each tick adds a dot, and the tick after three dots returns
    // to the bare text. Entry i is the text expected after i ticks, with entry 0 as the start.
    const QStringList cycle = {base, base + ".", base + "..", base + "...", base};
    page->PlaceholderText = base;
    for (int i = 1; i < cycle.size(); ++i) {
        // The timer's handler is called by hand, so the test depends neither on the interval nor
        // on a running event loop.
        page->LoadThreadPaintTimerTimer();
        EXPECT_EQ(page->PlaceholderText, cycle.at(i));
    }
    // A text outside the cycle is left alone, so a late tick cannot add dots to some other
    // message.
    page->PlaceholderText = QStringLiteral("anders");
    page->LoadThreadPaintTimerTimer();
    EXPECT_EQ(page->PlaceholderText, QStringLiteral("anders"));
}

TEST_F(ImageTestPage, AcceptFilesTakesTheFirstImageOrDicomName)
{
    struct Case {
        QStringList names;
        QStringList imported;
        int notices;
    };
    // Position decides, not type: b.png is taken before a.dcm once notes.txt has been passed over.
    // DICOMDIR and IM0001 count without an extension. A list with no usable name gives one notice,
    // an empty list none.
    const Case cases[] = {
        {{"notes.txt", "b.png", "a.dcm"}, {"b.png"}, 0},
        {{"DICOMDIR"}, {"DICOMDIR"}, 0},
        {{"scan.dic"}, {"scan.dic"}, 0},
        {{"IM0001"}, {"IM0001"}, 0},
        {{"a.txt", "b.pdf"}, {}, 1},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        // A fresh page starts each case with an empty record. None of the named files is created,
        // so the choice rests on the names alone.
        RecordingImportPage page(nullptr);
        page.BindTest(Item(ttUraufnahme));
        m_ui.notices.clear();
        QStringList paths;
        for (const QString& name : c.names)
            paths << File(name);
        page.AcceptFiles(paths);
        EXPECT_EQ(page.imported, c.imported) << c.names.join(',').toStdString();
        EXPECT_EQ(m_ui.notices.size(), c.notices);
        // first() needs a non-empty list, so the text is compared only where a notice is expected.
        if (c.notices) {
            EXPECT_EQ(m_ui.notices.first(), QStringLiteral("Bitte importieren Sie ein gültiges Bildformat, oder DICOMDIR"));
        }
    }
}

TEST_F(ImageTestPage, VanishedFileChangesNothing)
{
    auto page = MakePage(ttUraufnahme);
    // A path without a file is refused at once and no load starts, which is why no wait is needed
    // before the checks.
    EXPECT_FALSE(page->ImportFile(File(QStringLiteral("gone.png"))));
    EXPECT_FALSE(page->IsLoading());
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->ImageWidth(), 0);
}

TEST_F(ImageTestPage, PicturesBecomeNewObjectsDescribingTheirPixels)
{
    auto page = MakePage(ttUraufnahme);
    const QString picture = File(QStringLiteral("pano.png"));
    ASSERT_TRUE(WriteBytes(picture, PngBytes(GrayPicture(40, 30))));
    ASSERT_TRUE(Import(*page, picture));
    page->edDateTime->setText(QStringLiteral("02.07.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = Stored(ttUraufnahme);
    const DicomTagList tags = HeaderTags(stored);
    // A PNG brings no UID, so one has to be made up for the new object. Its value cannot be
    // foretold, and the test asks only that it is there.
    EXPECT_FALSE(tags.GetTagText(0x0008, 0x0018).isEmpty());
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0022), QStringLiteral("20250702"));
    // The window centre is left out, since the picture supplies none and the stored pixels are
    // already the displayed ones.
    EXPECT_FALSE(tags.Contains(0x0028, 0x1050));
    // (0028,0010) holds the rows and (0028,0011) the columns, so the height of 30 comes before the
    // width of 40.
    EXPECT_EQ(tags.GetTagText(0x0028, 0x0010), QStringLiteral("30"));
    EXPECT_EQ(tags.GetTagText(0x0028, 0x0011), QStringLiteral("40"));
    EXPECT_TRUE(NativePixels(stored) == page->imgPreview->Bitmap());
}

TEST_F(ImageTestPage, DeleteLeavesASideFileWithIdentifiersOnly)
{
    auto page = MakePage(ttUraufnahme);
    const QString source = File(QStringLiteral("pano.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source));
    ASSERT_TRUE(Import(*page, source));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = Stored(ttUraufnahme);

    page->DeleteItem();
    EXPECT_FALSE(QFileInfo::exists(stored));
    EXPECT_EQ(page->ImageWidth(), 0);
    EXPECT_TRUE(page->edDateTime->text().isEmpty());
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->Validate(), tsImageMissing);
    // The side file outlives the image. It must still be readable and name the item, while its
    // date is back at 0, the value for no date.
    const auto side = SidecarJson::Read(SidecarJson::PathFor(stored));
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->typ, ttUraufnahme);
    EXPECT_EQ(side->geraetezyklusguid, QStringLiteral("ZG-G1"));
    EXPECT_EQ(side->imagedate, 0);
}

// Tests run as root: the stand-in refuses the delete a read-only folder would.
TEST_F(ImageTestPage, DeleteThatLeavesTheFileChangesNothing)
{
    auto page = MakePage(ttKonstanzImage1);
    const QString source = File(QStringLiteral("konstanz.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source));
    ASSERT_TRUE(Import(*page, source));
    page->edDateTime->setText(QStringLiteral("02.07.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = Stored(ttKonstanzImage1);
    const QByteArray storedBytes = ReadBytes(stored);
    const QByteArray side = ReadBytes(SidecarJson::PathFor(stored));
    const int width = page->ImageWidth();
    // Makes sure that a real image is shown, so the later comparison of widths is not one between
    // two empty pages.
    ASSERT_GT(width, 2);

    // Only the stored image's own path is refused, so the error has to come from that file and
    // from no other removal during the delete.
    SetStoredRemovalRefusalForTesting([stored](const QString& path) { return path == stored; });
    m_ui.answer = QMessageBox::Yes;
    page->DeleteClick();
    // An empty function lifts the refusal. This happens before the checks, so that neither the
    // second click nor a later test inherits it.
    SetStoredRemovalRefusalForTesting({});

    EXPECT_EQ(m_ui.questions, QStringList {QStringLiteral("Wollen Sie die Datei wirklich entfernen?")});
    EXPECT_TRUE(page->GetErrorHelp()->isVisible());
    EXPECT_EQ(page->GetErrorHelp()->Title(), TfmBRQErrorHelp::TopicTitle(3));
    EXPECT_TRUE(page->GetErrorHelp()->Detail().contains(stored));
    EXPECT_EQ(ReadBytes(stored), storedBytes);
    EXPECT_EQ(ReadBytes(SidecarJson::PathFor(stored)), side);
    EXPECT_EQ(page->ImageWidth(), width);
    EXPECT_EQ(page->edDateTime->text(), QStringLiteral("02.07.2025"));
    EXPECT_FALSE(page->IsModified());
    // After a recheck the item still has its date, so the failed delete left the item's view of
    // the files intact as well.
    Item(ttKonstanzImage1)->Recheck();
    EXPECT_EQ(Item(ttKonstanzImage1)->Date, EncodeDate(2025, 7, 2));
    page->GetErrorHelp()->hide();

    // Once the file can go, the same click empties the page.
    page->DeleteClick();
    EXPECT_FALSE(QFileInfo::exists(stored));
    EXPECT_EQ(page->ImageWidth(), 0);
}

namespace {

// Between the two steps of a delete, a file mounted over the side file: like
// an immutable file, it can then be neither renamed nor removed (EBUSY).
QString g_pinnedSide;
// The hook is a plain function without arguments, so the paths and the outcome pass through these
// globals, which the test has to fill before the click.
QString g_pinSource;
bool g_pinned = false;
void PinSideFile()
{
    // A bind mount covers the side file without changing it: once it is undone, the original bytes
    // can be read again. Both paths must already exist as files, and the call needs the privilege
    // to mount.
    g_pinned = ::mount(QFile::encodeName(g_pinSource).constData(), QFile::encodeName(g_pinnedSide).constData(),
                       nullptr, MS_BIND, nullptr)
        == 0;
}

} // namespace

// The picture goes aside first, then its side file cannot: the picture comes
// back, both stay, and the page says the delete failed.
TEST_F(ImageTestPage, ADeleteWhoseSecondStepFailsKeepsBothFilesAndShowsTheError)
{
    auto page = MakePage(ttKonstanzImage2);
    const QString source = File(QStringLiteral("konstanz2.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source));
    ASSERT_TRUE(Import(*page, source));
    page->edDateTime->setText(QStringLiteral("03.07.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const QString stored = Stored(ttKonstanzImage2);
    const QString sidePath = SidecarJson::PathFor(stored);
    const QByteArray storedBytes = ReadBytes(stored);
    const QByteArray side = ReadBytes(sidePath);
    const int width = page->ImageWidth();
    ASSERT_GT(width, 2);

    g_pinnedSide = sidePath;
    g_pinSource = File(QStringLiteral("pin.json"));
    ASSERT_TRUE(WriteBytes(g_pinSource, "pinned"));
    // Reset before the click, so that true afterwards can only come from a mount made during this
    // delete.
    g_pinned = false;
    StoredPair::SetBetweenStepsHook(&PinSideFile);
    m_ui.answer = QMessageBox::Yes;
    page->DeleteClick();
    StoredPair::SetBetweenStepsHook(nullptr);
    // Undone before the checks: while the mount stands, reading the side path gives the content of
    // pin.json, and the file under it cannot be removed. MNT_DETACH lets go even if the file is
    // still open somewhere.
    if (g_pinned)
        ::umount2(QFile::encodeName(sidePath).constData(), MNT_DETACH);
    // Without the mount nothing stood in the way of the delete, so the checks for a failed one
    // would not apply.
    if (!g_pinned)
        GTEST_SKIP() << "mounting over a file is not permitted here: " << std::strerror(errno);

    EXPECT_EQ(ReadBytes(stored), storedBytes);
    EXPECT_EQ(ReadBytes(sidePath), side);
    EXPECT_TRUE(page->GetErrorHelp()->isVisible());
    EXPECT_EQ(page->GetErrorHelp()->Title(), TfmBRQErrorHelp::TopicTitle(3));
    EXPECT_EQ(page->ImageWidth(), width);
    EXPECT_EQ(page->edDateTime->text(), QStringLiteral("03.07.2025"));
    // The picture set aside during the delete must have been moved back, not copied, so no entry
    // with that prefix may remain in the work folder.
    EXPECT_TRUE(QDir(TNewTools().GetClientDataDir(false) + QStringLiteral("/work"))
                    .entryList({QStringLiteral("replaced-*")}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
    page->GetErrorHelp()->hide();

    // Nothing in the way: the same click removes both.
    page->DeleteClick();
    EXPECT_FALSE(QFileInfo::exists(stored));
    EXPECT_EQ(page->ImageWidth(), 0);
}

// An upload locks the device while a file still loads: the load's end
// changes nothing and gives no locked button back.
TEST_F(ImageTestPage, LoadEndingOnAReadOnlyPageIsDropped)
{
    auto page = MakePage(ttKonstanzImage1);
    // Asks the bar anew on each call, because the load and the lock change it between checks. The
    // name has to be one that the bar knows.
    const auto visible = [&page](const char* name) {
        return page->ButtonBar.FindButtonByName(QLatin1String(name))->Visible;
    };
    ASSERT_TRUE(visible("btImport"));
    const QString source = File(QStringLiteral("late.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source));
    ASSERT_TRUE(page->ImportFile(source)); // its end is queued: nothing runs before the lock
    page->SetReadOnly(true);
    ASSERT_TRUE(WaitIdle(*page));

    EXPECT_FALSE(visible("btImport"));
    EXPECT_FALSE(visible("btDelete"));
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->ImageWidth(), 0);
    EXPECT_TRUE(page->edDateTime->text().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Stored(ttKonstanzImage1)));
    // Commit is called directly here: with nothing to save the answer comes at once and there is
    // no encode to wait for.
    EXPECT_EQ(page->Commit(true), crNothing);

    // Unlocked (the upload failed), the bar is the one from before the import.
    page->SetReadOnly(false);
    EXPECT_TRUE(visible("btImport"));
}

// After a restart the page shows what the side file holds: a date the user
// cleared stays cleared, and the source's name stays for the next commit.
TEST_F(ImageTestPage, RebindingShowsTheSideFilesDateAndKeepsTheSourceName)
{
    const QString source = File(QStringLiteral("Konstanz Juli.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source)); // acquired 01.07.2025
    {
        // The inner scope destroys this page before the item is bound again, so nothing but the
        // files can carry the date and the name over.
        auto page = MakePage(ttKonstanzImage1);
        ASSERT_TRUE(Import(*page, source));
        ASSERT_EQ(page->edDateTime->text(), QStringLiteral("01.07.2025"));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        // Clearing the field counts as an edit, so the commit that follows saves a date of 0
        // instead of finding nothing to do.
        page->edDateTime->clear();
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        ASSERT_EQ(SidecarJson::Read(SidecarJson::PathFor(Stored(ttKonstanzImage1)))->imagedate, 0);
    }
    Item(ttKonstanzImage1)->Recheck();
    auto page = MakePage(ttKonstanzImage1);
    // A date of 0 in the side file is an answer, not a gap: it must not be filled from the DICOM
    // header or from the source's 01.07.2025.
    EXPECT_TRUE(page->edDateTime->text().isEmpty()) << page->edDateTime->text().toStdString();
    EXPECT_EQ(Item(ttKonstanzImage1)->Date, 0);
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->SourceFileName, QStringLiteral("Konstanz Juli.dcm"));

    // Any later edit keeps the source's name in the side file.
    page->edDateTime->setText(QStringLiteral("03.07.2025"));
    ASSERT_EQ(CommitAndWait(*page), crSaved);
    const auto side = SidecarJson::Read(SidecarJson::PathFor(Stored(ttKonstanzImage1)));
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->importsourcefilename, QStringLiteral("Konstanz Juli.dcm"));
    EXPECT_EQ(side->imagedate, EncodeDate(2025, 7, 3));
    // A third page reads the pair afresh, so the date is checked through the files and not through
    // the page that wrote them.
    auto again = MakePage(ttKonstanzImage1);
    EXPECT_EQ(again->edDateTime->text(), QStringLiteral("03.07.2025"));
}

TEST_F(ImageTestPage, ZoomHintsAndFilter)
{
    auto page = MakePage(ttUraufnahme);
    EXPECT_TRUE(page->ButtonBar.FindButtonByName(QStringLiteral("btZoomIn"))
                    ->Hint.startsWith(QStringLiteral("Zoom +\nHier können Sie die Ansicht des ausgewählten Bildes")));
    EXPECT_TRUE(page->ButtonBar.FindButtonByName(QStringLiteral("btZoomOut"))->Hint.startsWith(QStringLiteral("Zoom -\n")));
    EXPECT_TRUE(page->FileFilter.contains(QStringLiteral("*.dcm")));
    EXPECT_FALSE(page->ButtonBar.FindButtonByName(QStringLiteral("btImportDVT"))->Visible);
}

TEST_F(ImageTestPage, FailedImportDuringTheStoredDecodeShowsTheStoredImage)
{
    {
        auto first = MakePage(ttUraufnahme);
        const QString source = File(QStringLiteral("pano.dcm"));
        ASSERT_TRUE(WriteGrayDicom(source));
        ASSERT_TRUE(Import(*first, source));
        ASSERT_EQ(CommitAndWait(*first), crSaved);
    }
    const QString stored = Stored(ttUraufnahme);
    const PixelBitmap storedPixels = NativePixels(stored);
    const QString cut = File(QStringLiteral("cut.png"));
    const QByteArray png = PngBytes(GrayPicture(200, 150));
    ASSERT_TRUE(WriteBytes(cut, png.left(png.size() / 2)));

    // Each round leaves its date for the next: the first expects 01.07. and saves 02.07., the
    // second expects 02.07. and saves 03.07.
    QString shownDate = QStringLiteral("01.07.2025");
    int day = 1;
    // Two ways for an import to come to nothing: with No the colour picture is declined at its
    // question, with Yes the cut PNG fails in its decode whatever the answer.
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        m_ui.answer = answer;
        TfrmBRQDeviceKonstanzTest page(nullptr);
        page.BindTest(Item(ttUraufnahme));
        // No wait: the stored pixels are still being decoded.
        const QString next = answer == QMessageBox::No ? File(QStringLiteral("colour.png")) : cut;
        ASSERT_TRUE(WriteBytes(File(QStringLiteral("colour.png")), PngBytes(ColourPicture())));
        ASSERT_TRUE(page.ImportFile(next));
        ASSERT_TRUE(WaitIdle(page));
        // 64 x 48 is the stored image. It was not on screen when the import began, so the page
        // cannot simply keep what it showed; it has to finish or repeat the stored decode.
        EXPECT_EQ(page.imgPreview->Bitmap().Width(), 64);
        EXPECT_EQ(page.imgPreview->Bitmap().Height(), 48);
        EXPECT_EQ(page.edDateTime->text(), shownDate);
        EXPECT_FALSE(page.IsModified());
        EXPECT_EQ(CommitAndWait(page), crNothing);
        // A later date change stores the very same pixels.
        shownDate = QStringLiteral("0%1.07.2025").arg(++day);
        page.edDateTime->setText(shownDate);
        ASSERT_EQ(CommitAndWait(page), crSaved);
        // Compared with the pixels read before the loop, so a trace of either dropped import in
        // the stored file would show.
        EXPECT_TRUE(NativePixels(stored) == storedPixels);
    }
}

TEST_F(ImageTestPage, DuplicateCheckWaitsForTheOtherPagesDecode)
{
    const QString reference = File(QStringLiteral("reference.dcm"));
    ASSERT_TRUE(WriteGrayDicom(reference));
    {
        // This page stores the reference and is then destroyed, so the container's page has to
        // decode the image from disk.
        auto first = MakePage(ttUraufnahme);
        ASSERT_TRUE(Import(*first, reference));
        ASSERT_EQ(CommitAndWait(*first), crSaved);
    }
    TfrmBRQTestCollectionSub container(nullptr);
    // Makes the same page class for whatever item is added, which is what the static casts below
    // rely on.
    container.Factory = [](TBRQTestClass*, QWidget* sheet) -> TfrmBRQTestSub* {
        return new TfrmBRQDeviceKonstanzTest(sheet);
    };
    auto* stored = static_cast<TfrmBRQDeviceKonstanzTest*>(container.AddPage(Item(ttUraufnahme)));
    auto* page = static_cast<TfrmBRQDeviceKonstanzTest*>(container.AddPage(Item(ttKonstanzImage1)));
    // The point of the test rests on this: the pixels to compare with are not there yet when the
    // import starts, and a check that took this page for empty would ask nothing.
    EXPECT_TRUE(stored->IsLoading());
    m_ui.answer = QMessageBox::No;
    ASSERT_TRUE(page->ImportFile(reference));
    ASSERT_TRUE(WaitIdle(*page));
    ASSERT_TRUE(WaitIdle(*stored));
    ASSERT_EQ(m_ui.questions.size(), 1);
    EXPECT_TRUE(m_ui.questions.first().startsWith(QStringLiteral("Es scheint, als wäre dieses Bild bereits in")));
    // The page had no image before, so No leaves it as empty as it was.
    EXPECT_EQ(page->ImageWidth(), 0);
    EXPECT_FALSE(page->IsModified());
}

TEST_F(ImageTestPage, TheEncodeRunsOnAWorkerWhileTheWindowKeepsServingItsEvents)
{
    // Both ways a picture is stored: the file's own pixels, and a picture's pixels.
    for (const QString& name : { QStringLiteral("pano.dcm"), QStringLiteral("pano.png") }) {
        SCOPED_TRACE(name.toStdString());
        auto page = MakePage(ttUraufnahme);
        const QString source = File(name);
        // At 640 x 480 the encode has a hundred times the pixels of the default DICOM, which gives
        // the watchdog time to tick while it runs.
        if (name.endsWith(QStringLiteral(".dcm")))
            ASSERT_TRUE(WriteGrayDicom(source, GrayDicomSpec().Size(640, 480)));
        else
            ASSERT_TRUE(WriteBytes(source, PngBytes(GrayPicture(640, 480))));
        ASSERT_TRUE(Import(*page, source));
        page->edDateTime->setText(QStringLiteral("03.07.2025"));

        // A watchdog on the window's thread: it ticks only while the loop runs.
        int ticks = 0;
        bool busyMark = false;
        QTimer watchdog;
        // With an interval of 0 the timer is due on each turn of the event loop, so even a short
        // commit lets it tick.
        watchdog.setInterval(0);
        QObject::connect(&watchdog, &QTimer::timeout, [&ticks, &busyMark] {
            ++ticks;
            // Once the busy cursor has been seen the mark stays set, because the cursor is gone
            // again by the time of the check. The null test comes first, as overrideCursor() gives
            // null when none is set.
            busyMark = busyMark
                || (QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor);
        });
        watchdog.start();
        // Reset after the import and right before the commit, so that only work done while saving
        // is counted.
        UiThreadWork::Reset();
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        const int ticksDuringCommit = ticks;
        watchdog.stop();
        EXPECT_EQ(UiThreadWork::Count(), 0) << "the encode ran on the user interface thread";
        EXPECT_GT(ticksDuringCommit, 0) << "the event loop stood still while the page was saved";
        EXPECT_TRUE(busyMark);
        // Null means that each override was taken back; one left over would keep the whole
        // application showing the busy cursor.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(page->IsModified());
        EXPECT_TRUE(QFileInfo(SidecarJson::PathFor(Stored(ttUraufnahme))).isFile());
        EXPECT_TRUE(NativePixels(Stored(ttUraufnahme)).Width() == 640);
    }
}
