/*
 * Puts the screenshot dialog through its paces against real files: a picture arrives by clipboard,
 * drop or file choice, may be cropped, and is saved as an anonymised DICOM beside a volume. The
 * fixture takes over what would block or vary, with scripted file choices, recorded notices,
 * captured error help and a fixed clock. The tests call the dialog's handlers directly and judge
 * by the preview's size, the dialog result and the tags read back from disk. The clipboard is
 * shared by the whole process, so the fixture empties it after its tests. Two plain tests cover
 * the target path and the tag function without a dialog.
 */
#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "foundation/ui/UiServices.h"
#include "imaging/dialogs/AnonymizeScreenshotTags.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/dialogs/TfmBRQScreenShot.h"
#include "imaging/io/DicomTagList.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/view/ImageView.h"
#include "model/TBRQIndikationClass.h"
#include "model/TestEnums.h"
#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/PictureOffer.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <vector>

namespace {

// Answers the open dialog and records notices.
class RecordingUi : public UiServices {
public:
    // Registration lasts as long as the object, so it has to exist before the dialog reports
    // anything and until the dialog is gone.
    RecordingUi() { UiServices::SetCurrent(this); }
    ~RecordingUi() override { UiServices::SetCurrent(nullptr); }

    void Notify(QWidget*, const QString& text, QMessageBox::Icon icon) override { notices.push_back({text, icon}); }
    QStringList OpenFiles(QWidget*, const QString&, const QString& filter) override
    {
        // Keeps the filter for later checks and answers with whatever the test put into chosen,
        // without looking at the files.
        filters.push_back(filter);
        return chosen;
    }

    std::vector<std::pair<QString, QMessageBox::Icon>> notices;
    QStringList filters;
    QStringList chosen;
};

// Encodes a single-colour picture in memory. The tests give their pictures different widths, so
// the preview's width alone tells which one was loaded.
QByteArray Png(int width, int height, QColor colour = Qt::gray)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ScreenShot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the test body be skipped, so no test runs without its
        // folders.
        ASSERT_TRUE(folders.IsValid());
        // These texts come back in the saved tag (0040,1002) as "Implantation Regio|34–36|Art:
        // Einzelzahn".
        indication.isset = true;
        indication.regio = QStringLiteral("34–36");
        indication.art = QStringLiteral("Einzelzahn");
        // Captures the fixture, not the dialog, so the same callback can be handed to a second
        // dialog and still fills these two lists.
        dialog.ShowErrorHelp = [this](TfmBRQErrorHelp& help) {
            helpTitles.push_back(help.Title());
            helpDetails.push_back(help.Detail());
        };
        // The content is no DICOM volume; the path serves for deriving the screenshot's name:
        // Patient1.dcm with an implant indication gives Patient1_brq_scr_implant.dcm in the same
        // folder.
        volume = folders.WriteFile(QStringLiteral("device/Patient1.dcm"), "volume");
        target = QDir(folders.Root()).filePath(QStringLiteral("device/Patient1_brq_scr_implant.dcm"));
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    static DicomTagList ReadTags(const QString& path, ImageParams* params = nullptr)
    {
        const ApplicationThreadDecoderCheck::Allow direct; // the test's own look at the file
        DicomTagList tags;
        // A fatal assertion cannot be used in a function that returns a value. After a failed read
        // the caller goes on with what the list holds, and its own tag checks report as well.
        EXPECT_TRUE(ImageLoader::ReadDicomHeader(path, &tags, params).ok()) << path.toStdString();
        return tags;
    }

    // The dialog never asks the helper on the window's thread.
    ApplicationThreadDecoderCheck::Scope check;
    TestDataFolders folders;
    // Fixes the day that the saved files must carry as acquisition date: 20250307.
    ScopedFakeClock clock { EncodeDateTime(2025, 3, 7, 14, 30, 0) };
    // Declared before the dialog because members are destroyed in reverse order: the dialog goes
    // first, while this service is still registered.
    RecordingUi ui;
    TBRQIndikationClass indication { ikImplant };
    TfmBRQScreenShot dialog;
    std::vector<QString> helpTitles;
    std::vector<QString> helpDetails;
    QString volume;
    QString target;
};

} // namespace

// The dot in the folder name dev.3 must not be taken for an extension, a name without a dot gets
// the suffix appended, and of scan.tar.gz just the last part, .gz, is dropped.
TEST(ScreenShotTarget, ReplacesTheExtensionOfTheFileNameOnly)
{
    const struct {
        const char* source;
        const char* target;
    } cases[] = {
        {"/praxis/dev.3/Patient1.dcm", "/praxis/dev.3/Patient1_ex.dcm"},
        {"/praxis/dev.3/volume", "/praxis/dev.3/volume_ex.dcm"},
        {"/praxis/dev/scan.tar.gz", "/praxis/dev/scan.tar_ex.dcm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TfmBRQScreenShot::ScreenshotTargetPath(QString::fromUtf8(c.source), QStringLiteral("ex.dcm")),
                  QString::fromUtf8(c.target));
}

// Starts with two tags. The name is replaced in place, (0010,EE97) and (0012,0062) are created and
// the patient ID stays, which makes 2 + 2 = 4.
TEST(ScreenShotTags, AnonymisedNamesReplacedOrCreatedAndNothingElse)
{
    DicomTagList tags;
    tags.SetTagString(0x0010, 0x0010, QStringLiteral("Muster^Max"));
    tags.SetTagString(0x0010, 0x0020, QStringLiteral("4711"));
    ASSERT_TRUE(AnonymizeScreenshotTags(tags));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), QStringLiteral("Anonymous^Anonymous"));
    EXPECT_EQ(tags.GetTagText(0x0010, 0xEE97), QStringLiteral("Anonymous^Anonymous"));
    EXPECT_EQ(tags.GetTagText(0x0012, 0x0062), QStringLiteral("YES"));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0020), QStringLiteral("4711"));
    EXPECT_EQ(tags.Count(), 4);
}

TEST_F(ScreenShot, PastingAPictureEmptiesTheClipboard)
{
    QGuiApplication::clipboard()->setImage(QImage::fromData(Png(12, 8)));
    dialog.pbPasteClipboardClick();
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 12);
    EXPECT_EQ(dialog.Preview()->Bitmap().Height(), 8);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // An emptied clipboard may hand out no data object or an empty one, so both pass.
    EXPECT_TRUE(!data || (!data->hasImage() && data->formats().isEmpty()));
}

TEST_F(ScreenShot, AnotherProgramsPictureIsDecodedByTheHelperNeverFromQtImageData)
{
    int imageAsks = 0;
    // The unreadable bitmap is listed first, so the dialog has to go on to the PNG to reach 9 x 6.
    // The clipboard takes ownership of the offer.
    QGuiApplication::clipboard()->setMimeData(new PictureOffer(
        {{QStringLiteral("image/bmp"), QByteArray("BM no bitmap")}, {QStringLiteral("image/png"), Png(9, 6)}}, QImage(),
        &imageAsks));
    dialog.pbPasteClipboardClick();
    EXPECT_EQ(imageAsks, 0);
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 9);
    EXPECT_EQ(dialog.Preview()->Bitmap().Height(), 6);

    // Nothing the helper reads: the view keeps what it shows.
    QGuiApplication::clipboard()->setMimeData(
        new PictureOffer({{QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n cut")}}));
    dialog.pbPasteClipboardClick();
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 9);
}

TEST_F(ScreenShot, ClipboardFileListIsTakenAsADrop)
{
    const QString file = folders.WriteFile(QStringLiteral("pics/shot.png"), Png(6, 4));
    auto* data = new QMimeData;
    // Just a file address is offered, no image data, so a width of 6 can come from nowhere but the
    // file itself.
    data->setUrls({QUrl::fromLocalFile(file)});
    QGuiApplication::clipboard()->setMimeData(data);
    dialog.pbPasteClipboardClick();
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 6);
}

TEST_F(ScreenShot, DropOfFolderAndFileLoadsTheFirstLoadablePictureIgnoringCase)
{
    const QString zeta = folders.WriteFile(QStringLiteral("drop/zeta.png"), Png(11, 3));
    folders.WriteFile(QStringLiteral("drop/Folder/alpha.txt"), "text");
    folders.WriteFile(QStringLiteral("drop/Folder/beta.png"), "no picture");
    folders.WriteFile(QStringLiteral("drop/Folder/Zulu.png"), Png(9, 3));
    folders.WriteFile(QStringLiteral("drop/Folder/sub/charlie.png"), Png(7, 3));
    const QString folder = QDir(folders.Root()).filePath(QStringLiteral("drop/Folder"));

    // The widths tell the order. Dropped order would show zeta (11) and a case-sensitive sort Zulu
    // (9). Ignoring case, alpha.txt and beta.png come first but do not load, so charlie (7) from
    // the subfolder wins.
    EXPECT_TRUE(dialog.DropFiles({zeta, folder, zeta}));
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 7);

    // Nothing loadable: the picture shown stays, quietly.
    const QString broken = folders.WriteFile(QStringLiteral("drop/broken.jpg"), "no picture");
    // A failed drop is reported by the return value alone, unlike the open dialog, which brings up
    // the error help.
    EXPECT_FALSE(dialog.DropFiles({broken, folders.WriteFile(QStringLiteral("drop/notes.txt"), "x")}));
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 7);
    EXPECT_TRUE(helpTitles.empty());
}

TEST_F(ScreenShot, OpenDialogOffersAllFilesFirstAndShowsHelpForAnUnloadableFile)
{
    ui.chosen = {folders.WriteFile(QStringLiteral("pics/broken.png"), "no picture")};
    dialog.pbDragDropClick();
    ASSERT_EQ(ui.filters.size(), 1);
    EXPECT_TRUE(ui.filters[0].startsWith(QStringLiteral("Alle Dateien (*);;")));
    ASSERT_EQ(helpTitles.size(), 1u);
    EXPECT_EQ(helpTitles[0], TfmBRQErrorHelp::TopicTitle(1));
    EXPECT_TRUE(helpDetails[0].contains(QStringLiteral("broken.png")));

    // The name has no extension, so it gives no hint of the format.
    ui.chosen = {folders.WriteFile(QStringLiteral("pics/good"), Png(5, 5))};
    dialog.pbDragDropClick();
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 5);
    // Still the one help from the broken file; the successful load added none.
    EXPECT_EQ(helpTitles.size(), 1u);
}

TEST_F(ScreenShot, CutWithoutSelectionKeepsThePicture)
{
    QGuiApplication::clipboard()->setImage(QImage::fromData(Png(12, 8)));
    dialog.pbPasteClipboardClick();
    dialog.pbMouseSelectClick();
    dialog.pbCutClick();
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 12);
    // A successful cut puts the new width into the title, so the unchanged title shows that
    // nothing was cut.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Screenshot"));

    // This selection is 7 - 2 = 5 wide. Leaving selection mode discards it; had it survived, the
    // cut below would leave a width of 5 instead of 12.
    dialog.Preview()->SetSelection(HalfOpenRect(2, 1, 7, 5));
    dialog.pbMouseNoneClick();
    EXPECT_FALSE(dialog.Preview()->HasSelection());
    dialog.pbCutClick();
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 12);
}

TEST_F(ScreenShot, CroppedDicomIsSavedAnonymisedWithTheThreeTags)
{
    DicomFixture fixture;
    fixture.columns = 64;
    fixture.rows = 48;
    fixture.frames = 2;
    // The value encodes column, row and frame. The largest is 100 * 63 + 47 + 1 = 6348, which fits
    // 16 bits.
    fixture.pixels = DicomFixtureWriter::GrayPixels(64, 48, 2, 16, [](int x, int y, int f) { return 100 * x + y + f; });
    fixture.Add(0x0008, 0x0016, QStringLiteral("UI"), "1.2.840.10008.5.1.4.1.1.2");
    fixture.Add(0x0008, 0x0018, QStringLiteral("UI"), "1.2.3.4.5");
    fixture.Add(0x0008, 0x0060, QStringLiteral("CS"), "CT");
    fixture.Add(0x0008, 0x1030, QStringLiteral("LO"), "Implantatplanung");
    fixture.Add(0x0010, 0x0010, QStringLiteral("PN"), "Muster^Max");
    // Window and rescale values belong to the source's pixels. Together with the frame count they
    // must be absent from the saved file, which the loop over group 0028 checks.
    fixture.Add(0x0028, 0x1050, QStringLiteral("DS"), "3000");
    fixture.Add(0x0028, 0x1051, QStringLiteral("DS"), "4000");
    fixture.Add(0x0028, 0x1052, QStringLiteral("DS"), "-1024");
    fixture.Add(0x0028, 0x1053, QStringLiteral("DS"), "1");
    const QString source = QDir(folders.Root()).filePath(QStringLiteral("ct.dcm"));
    QString error;
    ASSERT_TRUE(DicomFixtureWriter::WriteFile(fixture, source, &error)) << error.toStdString();
    ASSERT_TRUE(dialog.DropFiles({source}));

    // No screenshot exists at the target yet, so the dropped picture stays. With an existing one,
    // this call loads it into the view, as the reopened dialog below shows.
    dialog.SetScreenshotTarget(volume, &indication);
    EXPECT_EQ(dialog.TargetPath(), target);
    dialog.pbMouseSelectClick();
    // Half-open edges: 40 - 10 = 30 columns and 25 - 5 = 20 rows, which reappear in the title and
    // in the saved image size.
    dialog.Preview()->SetSelection(HalfOpenRect(10, 5, 40, 25));
    dialog.pbCutClick();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("30"));
    dialog.SaveAsDICOM();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(helpTitles.empty());

    ImageParams params;
    const DicomTagList tags = ReadTags(target, &params);
    QFile file(target);
    // The raw bytes are searched for the transfer syntax. It stands in the meta header after the
    // 128-byte preamble, so the first 1024 bytes suffice.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(1024).contains("1.2.840.10008.1.2.4.90")) << "lossless JPEG 2000 in the meta header";
    file.close();
    // ISO_IR 192 is UTF-8, needed because the region text contains an en dash.
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0005), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(tags.GetTagText(0x0040, 0x1002), QStringLiteral("Implantation Regio|34–36|Art: Einzelzahn"));
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0022), QStringLiteral("20250307"));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), QStringLiteral("Anonymous^Anonymous"));
    EXPECT_EQ(tags.GetTagText(0x0010, 0xEE97), QStringLiteral("Anonymous^Anonymous"));
    EXPECT_EQ(tags.GetTagText(0x0012, 0x0062), QStringLiteral("YES"));
    // Tags that neither identify the patient nor describe the old pixels are carried over from the
    // source.
    EXPECT_EQ(tags.GetTagText(0x0008, 0x1030), QStringLiteral("Implantatplanung"));
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0016), ReadTags(source).GetTagText(0x0008, 0x0016));
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0060), QStringLiteral("CT"));
    EXPECT_EQ(params.width, 30);
    EXPECT_EQ(params.height, 20);
    EXPECT_EQ(params.frameCount, 1);
    EXPECT_EQ(params.photometric, QStringLiteral("MONOCHROME2"));
    for (std::uint16_t element : {0x0008, 0x1050, 0x1051, 0x1052, 0x1053})
        EXPECT_FALSE(tags.Contains(0x0028, element)) << std::hex << element;
    EXPECT_EQ(QFile(target).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // Reopened for the same indication: the screenshot is shown, and a new
    // picture saved over it.
    TfmBRQScreenShot again;
    again.ShowErrorHelp = dialog.ShowErrorHelp;
    again.SetScreenshotTarget(volume, &indication);
    EXPECT_EQ(again.Preview()->Bitmap().Width(), 30);
    // A coloured picture without DICOM origin: the file must get three samples per pixel, the
    // secondary capture class, modality OT and fresh UIDs, not the values of the CT it overwrites.
    QGuiApplication::clipboard()->setImage(QImage::fromData(Png(17, 9, Qt::red)));
    again.pbPasteClipboardClick();
    again.SaveAsDICOM();
    EXPECT_EQ(again.result(), QDialog::Accepted);
    ImageParams overwritten;
    const DicomTagList bare = ReadTags(target, &overwritten);
    EXPECT_EQ(overwritten.width, 17);
    EXPECT_EQ(overwritten.samplesPerPixel, 3);
    EXPECT_EQ(bare.GetTagText(0x0008, 0x0016), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    EXPECT_EQ(bare.GetTagText(0x0008, 0x0060), QStringLiteral("OT"));
    EXPECT_TRUE(bare.GetTagText(0x0008, 0x0018).startsWith(QStringLiteral("2.25.")));
    EXPECT_TRUE(bare.GetTagText(0x0020, 0x000D).startsWith(QStringLiteral("2.25.")));
    EXPECT_TRUE(bare.GetTagText(0x0020, 0x000E).startsWith(QStringLiteral("2.25.")));
    EXPECT_EQ(bare.GetTagText(0x0008, 0x0022), QStringLiteral("20250307"));
    // The two files are the volume and the screenshot.
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files).size(), 2) << "no temporary left";
}

TEST_F(ScreenShot, WriteFailureShowsHelpTopicThreeAndKeepsTheDialog)
{
    // A file where the target's folder should be: no write can succeed, even as root.
    const QString blocked = folders.WriteFile(QStringLiteral("blocked"), "file");
    dialog.SetScreenshotTarget(blocked + QStringLiteral("/Patient1.dcm"), &indication);
    // A picture is needed to get as far as writing; without one, saving ends at the notice tested
    // below.
    QGuiApplication::clipboard()->setImage(QImage::fromData(Png(12, 8)));
    dialog.pbPasteClipboardClick();
    dialog.SaveAsDICOM();
    ASSERT_EQ(helpTitles.size(), 1u);
    EXPECT_EQ(helpTitles[0], TfmBRQErrorHelp::TopicTitle(3));
    EXPECT_TRUE(helpDetails[0].contains(QStringLiteral("Patient1_brq_scr_implant.dcm")));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Preview()->Bitmap().Width(), 12);
    // The failed save must not have replaced the obstacle with a folder.
    EXPECT_TRUE(QFileInfo(blocked).isFile());
}

// With nothing in the view, saving stops before any file is touched. The user gets a plain notice,
// not the error help, and the dialog is not accepted.
TEST_F(ScreenShot, EmptyImageIsNotSaved)
{
    dialog.SetScreenshotTarget(volume, &indication);
    dialog.SaveAsDICOM();
    ASSERT_EQ(ui.notices.size(), 1u);
    EXPECT_EQ(ui.notices[0].first, QStringLiteral("Es gibt nichts zu speichern."));
    EXPECT_EQ(ui.notices[0].second, QMessageBox::Information);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(helpTitles.empty());
}
