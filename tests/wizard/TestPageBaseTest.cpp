/*
 * Tests what the wizard pages have in common, through a recording page that notes what it was
 * asked to import, accept or delete, and recording UI services that answer the dialogs. The
 * fixture builds a device for each test, and MakePage binds a new page to one of that device's
 * test items. Input then arrives as clicks, drops, pastes or menu actions, and the expectations
 * read the recorded lists, the date edit and the files on disk. A picture paste finishes on a
 * worker, so those tests have to wait before they look at the result.
 */
#include "tests/model/TestModelFixture.h"
#include "tests/support/PictureOffer.h"
#include "tests/wizard/WizardTestSupport.h"

#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/view/ImageView.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "wizard/PaintBox.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmBRQTestSub.h"
#include "wizard/TfrmDeviceTest.h"

#include "foundation/core/BackgroundTask.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QUrl>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>

using namespace testmodel;
using namespace wizardtest;
using BRQClient::_BRQ_BUTTON;

namespace {

class TestPageBase : public TestModelFixture {
protected:
    void SetUp() override
    {
        TestModelFixture::SetUp();
        m_device = MakeDevice(kKey2D);
    }

    // Null when the device has no test of that type; the date hint test relies on this to skip
    // such types.
    TBRQTestClass* Item(int type) const { return m_device->FindTestByType(type); }

    // The page has no parent, so the returned pointer is its owner. The fixed size gives button
    // positions and the fitting zoom a known space to work in.
    std::unique_ptr<RecordingPage> MakePage(int type)
    {
        auto page = std::make_unique<RecordingPage>(nullptr);
        page->resize(952, 721);
        page->BindTest(Item(type));
        return page;
    }

    static QStringList Visible(TfrmBRQTestSub& page)
    {
        QStringList names;
        for (const _BRQ_BUTTON& button : page.ButtonBar.Buttons)
            if (button.Visible)
                names << button.Name;
        return names;
    }

    // Sends the release alone, so the widget has to act on that and not on a press. sendEvent
    // delivers before it returns, which lets the caller check the effect on the next line.
    static void Click(QWidget* widget, const QPoint& pos)
    {
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(pos), widget->mapToGlobal(QPointF(pos)), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &up);
    }

    TBRQTestDeviceClass* m_device = nullptr;
    RecordingUiServices m_ui;
};

// The tests read the imported list straight after this, so the paste flag must not fall before the
// import has been recorded.
void WaitForPaste(const TfrmBRQTestSub& page)
{
    BackgroundTask::WaitUntil([&page] { return !page.IsPasting(); });
}

// Creates missing parent folders, then writes a single byte. A file that already exists is cut to
// that byte.
bool Touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

} // namespace

TEST_F(TestPageBase, BindingSetsDateHintByType)
{
    struct Case {
        int type;
        QString hint;
    };
    const Case cases[] = {
        {ttAbnahmeXray, "Abnahmedatum (*)"},
        {ttUraufnahme, "Abnahmedatum (*)"},
        {ttKonstanzReport1, "Datum der Konstanzprüfung (*)"},
        {ttKonstanzImage1, "Datum der Konstanzprüfung (*)"},
    };
    for (const Case& c : cases) {
        if (!Item(c.type))
            continue;
        auto page = MakePage(c.type);
        EXPECT_EQ(page->edDateTime->placeholderText(), c.hint) << c.type;
        EXPECT_FALSE(page->edDateTime->toolTip().isEmpty()) << c.type;
        EXPECT_FALSE(page->IsModified());
    }
}

// The expected value is a range test, so it depends on the numeric order of the status constants.
// The status is set before MakePage because the page takes it into account when it is bound.
TEST_F(TestPageBase, DeviceStatusDuringTransferMakesPagesReadOnly)
{
    for (int status : {dsNotStarted, dsEncrypting, dsUploading, dsSubmitted, dsUploadFailed}) {
        m_device->Status = status;
        auto page = MakePage(ttAbnahmeXray);
        EXPECT_EQ(page->IsReadOnly(), status >= dsEncrypting && status <= dsSubmitted) << status;
    }
}

TEST_F(TestPageBase, ReadOnlySequencesRestoreTheButtonBar)
{
    auto page = MakePage(ttAbnahmeXray);
    // This button is hidden by default on such a page. Showing it means that a restore which only
    // went back to the default buttons would be noticed.
    page->ButtonBar.FindButtonByName(QStringLiteral("btImportClipboard"))->Visible = true;
    const QStringList before = Visible(*page);
    const QStringList locked = {"btZoomIn", "btZoomOut", "btZoom100"};
    page->SetReadOnly(true);
    EXPECT_EQ(Visible(*page), locked);
    EXPECT_FALSE(page->pnImageInfo->isEnabled());
    EXPECT_TRUE(page->imgPreview->isEnabled());
    page->SetReadOnly(true); // twice on keeps the first remembered state
    page->SetReadOnly(false);
    EXPECT_EQ(Visible(*page), before);
    EXPECT_TRUE(page->pnImageInfo->isEnabled());
    page->SetReadOnly(false);
    EXPECT_EQ(Visible(*page), before);
}

TEST_F(TestPageBase, ButtonBarStacksVisibleButtonsAtTheRightAndHits)
{
    auto page = MakePage(ttAbnahmeXray);
    page->show();
    // grab renders the paint box at once, so the checks below do not depend on when the event loop
    // would have painted it.
    page->pbImage->grab();
    const int left = page->pbImage->width() - 48;
    // Each visible button takes a 48 pixel square below the one before: the tops are 16, 64, 112,
    // 160 and 208. A hidden button such as btScan takes no slot.
    const QStringList expected = {"btImport", "btZoomIn", "btZoomOut", "btZoom100", "btDelete"};
    int top = 16;
    for (const QString& name : expected) {
        const _BRQ_BUTTON* button = page->ButtonBar.FindButtonByName(name);
        EXPECT_EQ(button->Rect, HalfOpenRect(left, top, left + 48, top + 48)) << name.toStdString();
        top += 48;
    }
    EXPECT_TRUE(page->ButtonBar.FindButtonByName(QStringLiteral("btScan"))->VisibleRect().IsHidden());
    const HalfOpenRect bar = page->GetButtonBarRect();
    // The bar starts at 0 and not at the first button, so the 16 pixel gap belongs to it. Its
    // bottom is 16 + 240 = 256.
    EXPECT_EQ(bar, HalfOpenRect(left, 0, left + 48, 16 + 5 * 48));

    // "+" opens the dialog; a hit one pixel outside the bar does nothing.
    m_ui.filesToOpen = {QStringLiteral("/data/a.pdf"), QStringLiteral("/data/b.pdf")};
    Click(page->pbImage, QPoint(left - 1, 20));
    EXPECT_TRUE(m_ui.filters.isEmpty());
    Click(page->pbImage, QPoint(left, 16));
    ASSERT_EQ(m_ui.filters.size(), 1);
    EXPECT_EQ(page->imported, QStringList{"/data/a.pdf"}); // one file without multi-select
    page->MultiSelect = true;
    page->imported.clear();
    // The last pixel inside the first button: rectangles are half-open, so left + 48 and 64 are
    // already outside.
    Click(page->pbImage, QPoint(left + 47, 16 + 47));
    EXPECT_EQ(page->imported, m_ui.filesToOpen);
}

// Without an image the click returns before asking, so no question is recorded; with one, the
// answer decides whether the delete count rises.
TEST_F(TestPageBase, DeleteAsksOnlyWithAnImage)
{
    auto page = MakePage(ttAbnahmeXray);
    page->DeleteClick();
    EXPECT_TRUE(m_ui.questions.isEmpty());
    QImage image(4, 4, QImage::Format_RGB888);
    image.fill(Qt::gray);
    page->imgPreview->SetImage(image);
    m_ui.answer = QMessageBox::No;
    page->DeleteClick();
    EXPECT_EQ(m_ui.questions, QStringList{"Wollen Sie die Datei wirklich entfernen?"});
    EXPECT_EQ(page->deletes, 0);
    m_ui.answer = QMessageBox::Yes;
    page->DeleteClick();
    EXPECT_EQ(page->deletes, 1);
}

// A dropped folder is walked with its subfolders and handed over as one sorted list in a single
// call. b.pdf comes in twice, through the folder and by itself, but is listed once. A.pdf and
// a.pdf stay two entries, so duplicates have to be found by exact spelling.
TEST_F(TestPageBase, DroppedFoldersAndFilesReachAcceptFilesSortedOnce)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(Touch(root + "/drop/b.pdf"));
    ASSERT_TRUE(Touch(root + "/drop/A.pdf"));
    ASSERT_TRUE(Touch(root + "/drop/a.pdf")); // a distinct name on this file system
    ASSERT_TRUE(Touch(root + "/drop/sub/c.PDF"));
    ASSERT_TRUE(Touch(root + "/outside/secret.pdf"));
    // Links are not followed. This one leads back to a folder above it and would bring the same
    // files again under ever longer paths; the next one would let in secret.pdf from outside the
    // dropped folder.
    ASSERT_TRUE(QFile::link(root + "/drop", root + "/drop/sub/loop"));
    ASSERT_TRUE(QFile::link(root + "/outside", root + "/drop/away"));

    auto page = MakePage(ttAbnahmeXray);
    page->AcceptDroppedFiles({root + "/drop", root + "/drop/b.pdf"});
    ASSERT_EQ(page->accepted.size(), 1u);
    const QStringList expected = {root + "/drop/A.pdf", root + "/drop/a.pdf", root + "/drop/b.pdf",
                                  root + "/drop/sub/c.PDF"};
    EXPECT_EQ(page->accepted[0], expected);

    page->SetReadOnly(true);
    page->AcceptDroppedFiles({root + "/drop/b.pdf"});
    EXPECT_EQ(page->accepted.size(), 1u);
}

TEST_F(TestPageBase, ClipFilesAreNewAndNeverReplaceAnything)
{
    QTemporaryDir dir;
    const QString work = dir.path();
    ASSERT_TRUE(Touch(work + "/clip.bmp"));
    ASSERT_TRUE(Touch(work + "/clip1.bmp"));
    ASSERT_TRUE(Touch(work + "/target.txt"));
    ASSERT_TRUE(QFile::link(work + "/target.txt", work + "/clip3.bmp"));
    EXPECT_EQ(TfrmBRQTestSub::CreateClipFile(work), work + "/clip2.bmp");
    EXPECT_EQ(TfrmBRQTestSub::CreateClipFile(work), work + "/clip4.bmp");
    QFile target(work + "/target.txt");
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "x");
    EXPECT_TRUE(TfrmBRQTestSub::CreateClipFile(work + "/missing").isEmpty());
}

TEST_F(TestPageBase, ClipboardPictureIsStoredInWorkAndImported)
{
    QClipboard* clipboard = QApplication::clipboard();
    QImage image(6, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    clipboard->setImage(image);
    if (!clipboard->mimeData() || !clipboard->mimeData()->hasImage())
        GTEST_SKIP() << "no clipboard on this platform";

    auto page = MakePage(ttUraufnahme);
    page->SetReadOnly(true);
    page->PasteFromClipboard();
    EXPECT_FALSE(page->IsPasting());
    EXPECT_TRUE(page->imported.isEmpty());
    page->SetReadOnly(false);
    page->PasteFromClipboard();
    WaitForPaste(*page);
    ASSERT_EQ(page->imported.size(), 1);
    EXPECT_EQ(page->imported[0], m_dataDir + "/work/clip.bmp");
    EXPECT_EQ(QImage(page->imported[0]).size(), QSize(6, 5));

    // A successful paste takes the picture off the clipboard, so it is put there again. clip.bmp
    // is still in the work folder, which is why the second import gets clip1.bmp.
    clipboard->setImage(image);
    page->PasteIntoView(); // "Einfügen" goes the same way
    WaitForPaste(*page);
    ASSERT_EQ(page->imported.size(), 2);
    EXPECT_EQ(page->imported[1], m_dataDir + "/work/clip1.bmp");
}

// An encoded format that decodes wins over the clipboard's own picture, one that does not decode
// is passed over, and the own picture is the last resort. Size and colour tell them apart: 7 x 4
// green is the PNG, 2 x 2 blue the own picture.
TEST_F(TestPageBase, ClipboardBytesAreDecodedOnAWorkerWhileThePageGoesOn)
{
    QClipboard* clipboard = QApplication::clipboard();
    QImage picture(7, 4, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "PNG"));
    }
    const auto offer = [&](const QList<std::pair<QString, QByteArray>>& formats, const QImage& own) {
        // The clipboard takes ownership of the offer, so it is not deleted here.
        clipboard->setMimeData(new PictureOffer(formats, own));
    };
    offer({ { QStringLiteral("image/png"), png } }, QImage());
    if (!clipboard->mimeData() || !clipboard->mimeData()->hasImage())
        GTEST_SKIP() << "no clipboard on this platform";
    QImage own(2, 2, QImage::Format_RGB32);
    own.fill(Qt::blue);

    // Starts with the PNG signature, so it passes as a PNG until the decoder reads on and fails.
    const QByteArray broken("\x89PNG\r\n\x1a\n cut short");
    struct Case {
        const char* name;
        QList<std::pair<QString, QByteArray>> formats;
        QImage own;
        QSize imported; // empty: nothing
    };
    const Case cases[] = {
        { "png before the own picture", { { QStringLiteral("image/png"), png } }, own, QSize(7, 4) },
        { "a broken format, then png",
          { { QStringLiteral("image/bmp"), QByteArray("BM not a bitmap") }, { QStringLiteral("image/png"), png } },
          QImage(), QSize(7, 4) },
        { "broken bytes, then the own picture", { { QStringLiteral("image/png"), broken } }, own, QSize(2, 2) },
        { "no picture at all", { { QStringLiteral("image/png"), broken } }, QImage(), QSize() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = MakePage(ttUraufnahme);
        offer(c.formats, c.own);
        page->PasteFromClipboard();
        // The window's thread is back before the decode: the page shows it is busy and takes no second paste.
        EXPECT_TRUE(page->IsPasting());
        EXPECT_EQ(page->cursor().shape(), Qt::BusyCursor);
        page->PopupMenu1Popup();
        EXPECT_FALSE(page->btCopyFromClipboard->isEnabled());
        // This second paste is dropped while the first is running; otherwise the count below could
        // be 2.
        page->PasteFromClipboard();
        WaitForPaste(*page);
        EXPECT_EQ(page->cursor().shape(), Qt::ArrowCursor);
        ASSERT_EQ(page->imported.size(), c.imported.isEmpty() ? 0 : 1);
        if (!c.imported.isEmpty()) {
            const QImage stored(page->imported[0]);
            EXPECT_EQ(stored.size(), c.imported);
            EXPECT_EQ(stored.pixel(1, 1), QColor(c.imported == QSize(2, 2) ? Qt::blue : Qt::green).rgb());
            EXPECT_FALSE(clipboard->mimeData() && clipboard->mimeData()->hasImage()); // taken
        }
        page->PopupMenu1Popup();
        // After an import the clipboard holds no picture and the menu entry goes off; after a
        // failed decode the offer is still there, so the entry stays on for another try.
        EXPECT_EQ(page->btCopyFromClipboard->isEnabled(), c.imported.isEmpty());
    }

    // A drop while the picture decodes replaces the paste: only the dropped files arrive.
    auto page = MakePage(ttUraufnahme);
    const int clipsBefore = QDir(m_dataDir + "/work").entryList(QDir::Files).size();
    offer({ { QStringLiteral("image/png"), png } }, QImage());
    page->PasteFromClipboard();
    QTemporaryDir dir;
    ASSERT_TRUE(Touch(dir.path() + "/a.pdf"));
    page->AcceptDroppedFiles({ dir.path() + "/a.pdf" });
    EXPECT_FALSE(page->IsPasting());
    // The worker must finish and its queued result must reach this thread before the checks;
    // otherwise an unwanted import could simply not have arrived yet.
    BackgroundTask::WaitForWork();
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->imported.isEmpty());
    ASSERT_EQ(page->accepted.size(), 1u);
    EXPECT_EQ(QDir(m_dataDir + "/work").entryList(QDir::Files).size(), clipsBefore);
}

// New pixels must not keep what belonged to the old ones, so the tags and the entered date go. The
// second argument says whether an image already shown may be replaced. The result is true even
// when the old image is kept, so it does not tell the caller whether the bitmap changed.
TEST_F(TestPageBase, AssignBitmapDropsTagsAndMarksModified)
{
    auto page = MakePage(ttAbnahmeKontrast);
    QImage image(8, 8, QImage::Format_RGB888);
    image.fill(Qt::white);
    ImageParams params;
    // DICOM tag 0008,0018 is the SOP Instance UID; left in place it would name an image that is no
    // longer shown.
    params.tags.SetTagString(0x0008, 0x0018, QStringLiteral("1.2.3"));
    page->imgPreview->SetParams(params);
    page->edDateTime->setText(QStringLiteral("01.02.2024"));
    page->SetModified(false);

    EXPECT_TRUE(page->AssignBitmap(image, false));
    EXPECT_FALSE(page->imgPreview->HasParams());
    EXPECT_TRUE(page->edDateTime->text().isEmpty());
    EXPECT_TRUE(page->IsModified());

    QImage other(4, 4, QImage::Format_RGB888);
    other.fill(Qt::black);
    EXPECT_TRUE(page->AssignBitmap(other, false)); // keeps the image it has
    EXPECT_EQ(page->imgPreview->Bitmap().Width(), 8);
    EXPECT_TRUE(page->AssignBitmap(other, true));
    EXPECT_EQ(page->imgPreview->Bitmap().Width(), 4);
}

// One call carries the page's values into a side file whose path is derived from that of the
// stored report. Of the source path only the last part is kept. The result is 1 on success and 0
// on failure, as the next test shows.
TEST_F(TestPageBase, SideFileStepWritesCommonMembersAndRefusesOutside)
{
    auto page = MakePage(ttAbnahmeXray);
    TBRQTestClass* item = Item(ttAbnahmeXray);
    page->edDateTime->setText(QStringLiteral("03.04.2025"));
    page->SourceFileName = QStringLiteral("/home/user/Scans/report.pdf");
    const QString stored = page->StoredFilePath();
    ASSERT_FALSE(stored.isEmpty());
    ASSERT_TRUE(WriteBytes(stored, "pdf"));
    EXPECT_EQ(page->WriteSidecarJson(), 1);
    const auto content = SidecarJson::Read(SidecarJson::PathFor(stored));
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->typ, ttAbnahmeXray);
    EXPECT_EQ(content->praxisguid, "P-1");
    EXPECT_DOUBLE_EQ(content->imagedate, EncodeDate(2025, 4, 3));
    EXPECT_EQ(content->importsourcefilename, "report.pdf");
    EXPECT_DOUBLE_EQ(item->Date, EncodeDate(2025, 4, 3)); // the item rechecked

    EXPECT_FALSE(page->IsInsideDeviceFolder(m_dataDir + "/Z1/K3/G2/x.pdf"));
    // This path begins with the device's own folder but leaves it again through "..", so comparing
    // the start of the text would accept it; the path has to be resolved first.
    EXPECT_FALSE(page->IsInsideDeviceFolder(DeviceFolder() + "/../G2/x.pdf"));
    EXPECT_TRUE(page->IsInsideDeviceFolder(stored));
}

TEST_F(TestPageBase, SideFileFailureKeepsThePageModified)
{
    auto page = MakePage(ttAbnahmeXray);
    const QString stored = page->StoredFilePath();
    ASSERT_FALSE(stored.isEmpty());
    // A folder where the side file should go makes the write fail.
    ASSERT_TRUE(QDir().mkpath(SidecarJson::PathFor(stored)));
    // Lowered first, so that the flag seen below can only come from the failed write.
    page->SetModified(false);
    EXPECT_EQ(page->WriteSidecarJson(), 0);
    EXPECT_TRUE(page->IsModified());
    ASSERT_NE(page->GetErrorHelp(), nullptr);
    EXPECT_FALSE(page->GetErrorHelp()->Title().isEmpty());
}

// Day and month may have one digit, but the year needs four: 07.01.25 gives 0, which stands for no
// date, instead of a guessed century.
TEST_F(TestPageBase, DateEditMarksModifiedAndParsesStrictly)
{
    auto page = MakePage(ttAbnahmeXray);
    page->edDateTime->setText(QStringLiteral("7.1.2025"));
    EXPECT_TRUE(page->IsModified());
    EXPECT_DOUBLE_EQ(page->GetEnteredDate(), EncodeDate(2025, 1, 7));
    page->edDateTime->setText(QStringLiteral("07.01.25"));
    EXPECT_DOUBLE_EQ(page->GetEnteredDate(), 0);
}

TEST_F(TestPageBase, HelpNoteFollowsStateAndMovesUpToFit)
{
    auto page = MakePage(ttAbnahmeXray);
    page->state = tsNoDate;
    page->NotifyChanged();
    EXPECT_EQ(page->HelpTitle, "Fehlendes Datum");
    EXPECT_EQ(page->HelpAnchor.data(), page->edDateTime);
    page->state = tsPassed;
    page->NotifyChanged();
    EXPECT_TRUE(page->HelpTitle.isEmpty());
    EXPECT_EQ(page->HelpAnchor.data(), nullptr);

    int patientState = 0;
    page->PatientHint = [&](int state, bool) { patientState = state; };
    page->ShowResultHint(25, false);
    EXPECT_EQ(patientState, 25);

    const QSize column(216, 400);
    const HalfOpenRect clip(0, 0, 216, 400);
    const auto high = TfrmBRQTestSub::LayoutHelpNote(column, 100, "Titel", "Text", clip);
    EXPECT_EQ(high.title.top, 100);
    EXPECT_EQ(high.frame.top, 84);
    // At 390 the note would run past the column's end at 400, so it moves up until its bottom is
    // 400. It moves as a whole: the height and the 16 pixels between frame and title stay the
    // same.
    const auto low = TfrmBRQTestSub::LayoutHelpNote(column, 390, "Titel", "Text", clip);
    EXPECT_EQ(low.frame.bottom, 400);
    EXPECT_EQ(low.frame.Height(), high.frame.Height());
    EXPECT_EQ(low.title.top - low.frame.top, 16);
    // A note higher than the column stops at the top.
    const auto tall = TfrmBRQTestSub::LayoutHelpNote(QSize(216, 60), 40, "Titel", QString(40, QLatin1Char('x')).replace("x", "Wort "), HalfOpenRect(0, 0, 216, 60));
    // The text is 40 words, more than 60 pixels can hold. Fitting the bottom would push the top
    // above 0 and the title out of sight, so the top wins.
    EXPECT_EQ(tall.frame.top, 0);
}

TEST_F(TestPageBase, ZoomStepsAndFit)
{
    auto page = MakePage(ttUraufnahme);
    page->show();
    // Wider than the whole page of 952 pixels, so fitting has to shrink it and leaves room between
    // the fitting zoom and 100.
    QImage image(2000, 1000, QImage::Format_RGB888);
    image.fill(Qt::gray);
    page->imgPreview->SetImage(image);
    const double fit = page->imgPreview->Zoom();
    ASSERT_LT(fit, 100);
    page->ZoomOutClick();
    EXPECT_NEAR(page->imgPreview->Zoom(), fit, 0.5); // never below fitting
    page->ZoomInClick();
    EXPECT_GT(page->imgPreview->Zoom(), fit);
    page->Zoom100Click();
    EXPECT_NEAR(page->imgPreview->Zoom(), 100, 0.01);
    page->ZoomInClick();
    const double above = page->imgPreview->Zoom();
    page->Zoom100Click();
    EXPECT_NEAR(page->imgPreview->Zoom(), above, 0.01); // at 100 % or more nothing changes
}

// Of the four devices G1 is left out as the page's own and G3 because it has no report on disk,
// which leaves G2 and G4. Menu entries and DeviceCopyList run in step, so an action's position is
// also the index for CopyFromDeviceClick.
TEST_F(TestPageBase, CopyFromDeviceOffersOtherDevicesMonitorReports)
{
    // The factory is shared and must be set before the frame builds its pages; the static_cast
    // further down is valid only because those pages are RecordingPage objects.
    TfrmBRQTestCollectionSub::DefaultPageFactory() = [](TBRQTestClass*, QWidget* sheet) {
        return new RecordingPage(sheet);
    };
    TBRQPraxisInfoClass praxis;
    const char* names[] = {"Eigenes", "Zweites", "Drittes", "Viertes"};
    for (int i = 0; i < 4; ++i) {
        auto entry = MakeEntry(kKey2D, QStringLiteral("G%1").arg(i + 1));
        entry->DeviceEntry.DeviceNameEntry.text01 = QString::fromLatin1(names[i]);
        entry->DeviceEntry.seriennr = QStringLiteral("S-%1").arg(i + 1);
        entry->BuildTestDevice();
        praxis.ZyklusEntry.ZyklusgeraetEntry.push_back(std::move(entry));
    }
    auto monitorItem = [&](int i) { return praxis.ZyklusEntry.ZyklusgeraetEntry[size_t(i)]->TestDevice->FindTestByType(ttAbnahmeMonitor); };
    // Reports of the own device, the second and the fourth; the third has none.
    for (int i : {0, 1, 3})
        ASSERT_TRUE(Touch(monitorItem(i)->GetTestFilePath(ttAbnahmeMonitor, false)));
    monitorItem(1)->Date = EncodeDate(2024, 5, 6);
    monitorItem(3)->Date = 0;

    // Declared after praxis and so destroyed before it, because the page in the frame keeps a
    // pointer to it.
    TfrmDeviceTest frame(nullptr);
    frame.SetPraxisInfo(&praxis);
    frame.SetDevice(praxis.ZyklusEntry.ZyklusgeraetEntry[0]->TestDevice.get());
    auto* page = static_cast<RecordingPage*>(frame.Abnahme->FindPageByType(ttAbnahmeMonitor));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PraxisInfo(), &praxis);
    page->BuildCopyFromDeviceMenu();
    QStringList captions;
    for (QAction* action : page->pmCopyMonAbnahme->actions())
        captions << action->text();
    EXPECT_EQ(captions, (QStringList{"Zweites(S-2)", "Viertes(S-4)"}));
    ASSERT_EQ(page->DeviceCopyList.size(), 2u);
    EXPECT_EQ(page->DeviceCopyList[0].path, monitorItem(1)->GetTestFilePath(ttAbnahmeMonitor, false));
    EXPECT_EQ(page->DeviceCopyList[0].testtyp, 0);

    // The copy's date goes into the date edit, or the edit is emptied without one.
    page->pmCopyMonAbnahme->actions()[0]->trigger();
    EXPECT_EQ(page->imported, QStringList{page->DeviceCopyList[0].path});
    EXPECT_EQ(page->edDateTime->text(), "06.05.2024");
    page->CopyFromDeviceClick(1);
    EXPECT_TRUE(page->edDateTime->text().isEmpty());

    // A failed import or an index outside the list leaves the date alone.
    page->edDateTime->setText(QStringLiteral("01.01.2025"));
    page->importResult = false;
    page->CopyFromDeviceClick(0);
    page->CopyFromDeviceClick(2);
    page->CopyFromDeviceClick(-1);
    // Two earlier copies plus the failed one. The list has two entries, so indexes 2 and -1 do not
    // reach the import.
    EXPECT_EQ(page->imported.size(), 3);
    EXPECT_EQ(page->edDateTime->text(), "01.01.2025");

    // Rebuilding starts over; outside a frame there is no practice to offer.
    page->BuildCopyFromDeviceMenu();
    EXPECT_EQ(page->pmCopyMonAbnahme->actions().size(), 2);
    auto lone = MakePage(ttAbnahmeMonitor);
    lone->BuildCopyFromDeviceMenu();
    EXPECT_TRUE(lone->pmCopyMonAbnahme->actions().isEmpty());
    // The factory outlives this test, so it is reset to keep recording pages out of frames made
    // later.
    TfrmBRQTestCollectionSub::DefaultPageFactory() = nullptr;
}

TEST_F(TestPageBase, CopyFromRubricOffersStoredSiblingsOnly)
{
    auto page = MakePage(ttKonstanzImage1);
    page->BuildCopyFromRubricMenu();
    EXPECT_TRUE(page->pmCopyMonAbnahme->actions().isEmpty());

    TBRQTestClass* third = Item(ttKonstanzImage3);
    const QString stored = third->GetTestFilePath(ttKonstanzImage3, true);
    ASSERT_TRUE(Touch(stored));
    // The date 03.02.2025 seen after the copy comes from this side file; the test sets it nowhere
    // else.
    ASSERT_TRUE(SidecarJson::Write(SidecarJson::PathFor(stored), Common(third, EncodeDate(2025, 2, 3))));
    page->BuildCopyFromRubricMenu();
    ASSERT_EQ(page->pmCopyMonAbnahme->actions().size(), 1);
    EXPECT_EQ(page->pmCopyMonAbnahme->actions()[0]->text(), TBRQTestClass::GetTypeName(ttKonstanzImage3));
    ASSERT_EQ(page->RubricCopyList.size(), 1u);
    EXPECT_EQ(page->RubricCopyList[0].testtyp, int(ttKonstanzImage3));
    page->pmCopyMonAbnahme->actions()[0]->trigger();
    EXPECT_EQ(page->imported, QStringList{stored});
    EXPECT_EQ(page->edDateTime->text(), "03.02.2025");

    page->SetReadOnly(true); // a locked page takes no copy
    page->CopyFromRubricClick(0);
    EXPECT_EQ(page->imported.size(), 1);
}

TEST_F(TestPageBase, EinfuegenMenuFollowsTheClipboardAndImports)
{
    QClipboard* clipboard = QApplication::clipboard();
    auto page = MakePage(ttAbnahmeXray);
    auto enabled = [&] {
        page->PopupMenu1Popup();
        return page->btCopyFromClipboard->isEnabled();
    };
    EXPECT_EQ(page->btCopyFromClipboard->text(), "Einfügen");
    clipboard->clear();
    EXPECT_FALSE(enabled());

    QTemporaryDir dir;
    ASSERT_TRUE(Touch(dir.path() + "/b.pdf"));
    ASSERT_TRUE(Touch(dir.path() + "/a.pdf"));
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(dir.path() + "/b.pdf"), QUrl::fromLocalFile(dir.path() + "/a.pdf")});
    clipboard->setMimeData(mime);
    if (!clipboard->mimeData() || !clipboard->mimeData()->hasUrls())
        GTEST_SKIP() << "no clipboard on this platform";
    EXPECT_TRUE(enabled());
    page->SetReadOnly(true);
    EXPECT_FALSE(enabled());
    page->PasteIntoView(); // a locked page takes nothing, even when asked
    EXPECT_TRUE(page->accepted.empty());
    page->SetReadOnly(false);
    EXPECT_TRUE(enabled());
    // A disabled action ignores trigger, so the state has to be refreshed by enabled() first.
    page->btCopyFromClipboard->trigger();
    ASSERT_EQ(page->accepted.size(), 1u);
    EXPECT_EQ(page->accepted[0], (QStringList{dir.path() + "/a.pdf", dir.path() + "/b.pdf"}));

    // A picture is stored as a clip file and imported, never only shown.
    QImage image(3, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    clipboard->setImage(image);
    EXPECT_TRUE(enabled());
    page->btCopyFromClipboard->trigger();
    WaitForPaste(*page);
    ASSERT_EQ(page->imported.size(), 1);
    EXPECT_TRUE(page->imported[0].startsWith(m_dataDir + "/work/clip"));

    // The image view's context menu is this menu.
    emit page->imgPreview->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(page->PopupMenu1->isVisible());
    // An open popup takes the input, so it is closed before the page goes.
    page->PopupMenu1->close();
}
