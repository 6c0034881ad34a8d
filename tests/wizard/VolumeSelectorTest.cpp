/*
 * Operates the volume selector dialog through simulated clicks, using small volumes whose pixel
 * values reveal which frame was shown. A test writes a volume, loads it into the dialog, selects a
 * slice and has it taken into the contrast or homogeneity view. Listing, thumbnails and layers
 * arrive asynchronously, so the helpers run the event loop until the awaited state is reached.
 * Notices go to a recording service instead of the screen, and the outcome is read from the
 * dialog's result, 1 for OK and 2 for cancelling.
 */
#include "tests/wizard/VolumeDialogSupport.h"
#include "tests/wizard/WizardTestSupport.h"

#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/view/ImageView.h"
#include "wizard/PaintBox.h"
#include "wizard/TfmKonstanzVolumeSelector.h"

#include "tests/support/TestDataFolders.h"

#include <QFile>

#include <cstdlib>

using namespace volumetest;

namespace {

// Compared word for word with the recorded notices, so a changed text in the dialog must be
// changed here too.
const QString kSelectFirst =
    QStringLiteral("Bitte klicken Sie erst auf die gewünschte Schicht, um sie auszuwählen.");

QPoint Centre(const HalfOpenRect& r)
{
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Flat frames at 400 * (frame + 1), windowed over 0..4096 by the header, so
// a layer's gray level tells which frame it came from.
VolumeSpec CountedFrames(int frames)
{
    VolumeSpec spec;
    spec.frames = frames;
    spec.windowCenter = "2048";
    spec.windowWidth = "4096";
    // Values must stay within the window for FrameOf to work: frame 9 gives 4000, but frame 10
    // would give 4400 and be clipped to white.
    spec.value = [](int, int, int frame) { return std::uint32_t(400 * (frame + 1)); };
    return spec;
}

// Reverses the windowing of CountedFrames. Frame 2 holds 1200, which becomes gray 75; 75 * 4096 /
// 255 is about 1205, divided by 400 rounds to 3, less 1 is 2. Neighbouring frames lie about 25
// gray levels apart, so small rounding differences do not matter.
int FrameOf(const ImageView* view)
{
    const int gray = view->Bitmap().GrayAt(view->Bitmap().Width() / 2, view->Bitmap().Height() / 2);
    return int(std::lround(gray * 4096.0 / 255.0 / 400.0)) - 1;
}

class VolumeSelectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ImagingLibrary::Initialise(); }

    // Uses the same path on each call, so a test that needs two volumes at once must choose
    // another name for one of them.
    QString Write(const VolumeSpec& spec)
    {
        const QString path = m_folders.Root() + QStringLiteral("/volume.dcm");
        WriteVolume(path, spec);
        return path;
    }

    // Loads and waits until the shown dialog listed the frames.
    static void Load(TfmKonstanzVolumeSelector& dialog, const QString& path, int testType = 13)
    {
        // Show the dialog before calling this: frames are not listed until it has painted, and the
        // wait would run out. A failed assertion leaves just this helper, not the calling test. On
        // return the frames are listed, but their thumbnails may still be decoding.
        ASSERT_TRUE(dialog.LoadVolume(path, testType));
        ASSERT_TRUE(WaitFor([&] { return dialog.imgMain->Count() == dialog.FrameCount(); }));
    }

    void Select(TfmKonstanzVolumeSelector& dialog, int index)
    {
        // Scrolling comes first because the item's rectangle is taken in the viewport, where a
        // slice further along would be out of reach of the click.
        dialog.imgMain->EnsureVisible(index);
        Click(dialog.imgMain->viewport(), dialog.imgMain->ItemRect(index).center());
        ASSERT_EQ(dialog.imgMain->SelectedIndex(), index);
    }

    void DoubleClickSlice(TfmKonstanzVolumeSelector& dialog, int index)
    {
        dialog.imgMain->EnsureVisible(index);
        DoubleClick(dialog.imgMain->viewport(), dialog.imgMain->ItemRect(index).center());
    }

    // The buttons are painted areas of one box, not widgets, so the click goes to the middle of
    // the named button's rectangle. It is sent even if the button is hidden, which a test below
    // relies on.
    static void ClickButton(PaintBox* box, TBRQButtonsCollectionClass& list, const char* name)
    {
        const BRQClient::_BRQ_BUTTON* button = list.FindButtonByName(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        MouseUp(box, Centre(button->Rect));
    }

    static bool OkShown(TfmKonstanzVolumeSelector& dialog)
    {
        return dialog.BottomButtons.FindButtonByName(QStringLiteral("btOK"))->Visible;
    }

    // Also true at once when no layer was requested, so it shows that work has ended, not that it
    // succeeded.
    static bool Settled(TfmKonstanzVolumeSelector& dialog)
    {
        return WaitFor([&] { return !dialog.LayerPending(); });
    }

    TestDataFolders m_folders;
    // Registers itself as the current UI service while the fixture lives, so notices end up in its
    // list.
    wizardtest::RecordingUiServices m_ui;
};

TEST_F(VolumeSelectorTest, CancelEscapeAndClosingAllAnswerTwo)
{
    const QString path = Write(CountedFrames(4));
    const std::vector<std::pair<const char*, std::function<void(TfmKonstanzVolumeSelector&)>>> ways = {
        { "Abbrechen", [](TfmKonstanzVolumeSelector& d) { ClickButton(d.pbBottom, d.BottomButtons, "btCancel"); } },
        { "Esc", [](TfmKonstanzVolumeSelector& d) { d.reject(); } },
        { "window closed", [](TfmKonstanzVolumeSelector& d) { d.close(); } },
    };
    for (const auto& [name, cancel] : ways) {
        SCOPED_TRACE(name);
        TfmKonstanzVolumeSelector dialog(nullptr);
        dialog.show();
        Load(dialog, path);
        Select(dialog, 1);
        // Deliberately not waited for: the layer may still be loading when the dialog is cancelled
        // on the next line.
        dialog.TakeSelectedLayer(dialog.imgKontrast);
        cancel(dialog);
        // Differs from Qt's own Rejected, which is 0, so all three ways must set the 2 explicitly.
        EXPECT_EQ(dialog.result(), 2);
        EXPECT_FALSE(dialog.isVisible());
        // A layer still on its way when cancelled is not taken any more.
        QApplication::processEvents();
        EXPECT_FALSE(dialog.LayerPending());
    }
}

TEST_F(VolumeSelectorTest, ButtonsAndDoubleClicksFillBothViewsThenOkAnswersOne)
{
    const QString path = Write(CountedFrames(8));
    TfmKonstanzVolumeSelector dialog(nullptr);
    dialog.show();
    Load(dialog, path);
    EXPECT_EQ(dialog.TestType(), 13);
    ASSERT_EQ(dialog.imgMain->Count(), 8);
    EXPECT_EQ(dialog.DoubleClickTarget(), dialog.imgKontrast);

    // Hidden OK is never hit.
    EXPECT_FALSE(OkShown(dialog));
    ClickButton(dialog.pbBottom, dialog.BottomButtons, "btOK");
    EXPECT_TRUE(dialog.isVisible());

    // The homogeneity button first: the double-click target moves on to the homogeneity view.
    Select(dialog, 2);
    ClickButton(dialog.pbRight, dialog.RightButtons, "btSetHomogen");
    ASSERT_TRUE(Settled(dialog));
    EXPECT_EQ(FrameOf(dialog.imgHomogen), 2);
    EXPECT_TRUE(dialog.imgKontrast->IsEmpty());
    EXPECT_EQ(dialog.DoubleClickTarget(), dialog.imgHomogen);

    // ... so a double-click replaces the homogeneity image.
    DoubleClickSlice(dialog, 5);
    ASSERT_TRUE(Settled(dialog));
    EXPECT_EQ(FrameOf(dialog.imgHomogen), 5);
    EXPECT_TRUE(dialog.imgKontrast->IsEmpty());
    EXPECT_FALSE(OkShown(dialog));

    // The target has moved back to the contrast view after the last double-click. The sequence is
    // contrast at the start, homogeneity after the button, contrast after slice 5. OK appears once
    // this second view is filled as well.
    DoubleClickSlice(dialog, 1);
    ASSERT_TRUE(Settled(dialog));
    EXPECT_EQ(FrameOf(dialog.imgKontrast), 1);
    EXPECT_EQ(FrameOf(dialog.imgHomogen), 5);
    EXPECT_TRUE(OkShown(dialog));

    // The layers carry tags of their own 8-bit single frame.
    for (const ImageView* view : { dialog.imgKontrast, dialog.imgHomogen }) {
        ASSERT_NE(view->Params(), nullptr);
        const DicomTagList& tags = view->Params()->tags;
        EXPECT_EQ(view->Bitmap().Width(), 16);
        EXPECT_EQ(tags.GetTagText(0x0028, 0x0011), QStringLiteral("16"));
        EXPECT_EQ(tags.GetTagText(0x0028, 0x0100), QStringLiteral("8"));
        EXPECT_EQ(tags.GetTagText(0x0028, 0x0101), QStringLiteral("8"));
        // The layer is a single frame with its gray levels already computed, so neither a frame
        // count nor a window centre may remain; the volume's window of 2048/4096 does not fit
        // 8-bit pixels.
        EXPECT_FALSE(tags.Contains(0x0028, 0x0008));
        EXPECT_FALSE(tags.Contains(0x0028, 0x1050));
        EXPECT_EQ(tags.GetTagText(0x0008, 0x0060), QStringLiteral("CT"));
        EXPECT_FALSE(tags.GetTagText(0x0008, 0x0018).startsWith(QStringLiteral("1.2.276.0.7230010.3.1.4.")));
    }
    // Both layers come from one file but are separate images, so their instance UIDs must differ.
    EXPECT_NE(dialog.imgKontrast->Params()->tags.GetTagText(0x0008, 0x0018),
              dialog.imgHomogen->Params()->tags.GetTagText(0x0008, 0x0018));

    ClickButton(dialog.pbBottom, dialog.BottomButtons, "btOK");
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(m_ui.notices.isEmpty());
}

TEST_F(VolumeSelectorTest, TakingWithoutSelectionAsksForASliceAndChangesNothing)
{
    TfmKonstanzVolumeSelector dialog(nullptr);
    dialog.show();
    Load(dialog, Write(CountedFrames(4)), 11);
    ClickButton(dialog.pbRight, dialog.RightButtons, "btSetKontrast");
    ClickButton(dialog.pbRight, dialog.RightButtons, "btSetHomogen");
    // The handler is called directly because a real double-click on a slice could select it first.
    // All three refusals must leave the double-click target where it was.
    dialog.imgMainDblClick();
    EXPECT_EQ(m_ui.notices, QStringList({ kSelectFirst, kSelectFirst, kSelectFirst }));
    EXPECT_FALSE(dialog.LayerPending());
    EXPECT_EQ(dialog.DoubleClickTarget(), dialog.imgKontrast);
    EXPECT_TRUE(dialog.imgKontrast->IsEmpty());
    EXPECT_TRUE(dialog.imgHomogen->IsEmpty());
}

TEST_F(VolumeSelectorTest, SixteenBitLayersUseTheHeaderWindowElseMinMax)
{
    // Stored values rise by 100 per column: 1000 at x = 0 to 3000 at x = 20.
    struct Case {
        const char* name;
        QByteArray center, width;
        // Window 2000/1000 covers 1500 to 2500, so 1400 is black, 2000 mid-gray and 2600 white.
        // Without a window the range is 1000 to 3000: 1400 gives 400 / 2000 * 255 = 51, and 2600
        // gives 204. The outer columns are 0 and 255 either way, so the inner ones tell the cases
        // apart.
        int x4, x10, x16; // expected gray at 1400, 2000, 2600
    };
    const Case cases[] = {
        { "window 2000/1000", "2000", "1000", 0, 128, 255 },
        { "no window", "", "", 51, 128, 204 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeSpec spec;
        spec.columns = 21;
        spec.rows = 4;
        spec.frames = 4;
        spec.windowCenter = c.center;
        spec.windowWidth = c.width;
        spec.value = [](int x, int, int) { return std::uint32_t(1000 + 100 * x); };
        TfmKonstanzVolumeSelector dialog(nullptr);
        dialog.show();
        Load(dialog, Write(spec));
        Select(dialog, 3);
        dialog.TakeSelectedLayer(dialog.imgKontrast);
        ASSERT_TRUE(Settled(dialog));
        const PixelBitmap& bitmap = dialog.imgKontrast->Bitmap();
        ASSERT_EQ(bitmap.Width(), 21);
        EXPECT_EQ(bitmap.BitCount(), 8);
        EXPECT_EQ(bitmap.GrayAt(0, 0), 0);
        EXPECT_EQ(bitmap.GrayAt(20, 0), 255);
        EXPECT_NEAR(bitmap.GrayAt(4, 0), c.x4, 3);
        EXPECT_NEAR(bitmap.GrayAt(10, 0), c.x10, 3);
        EXPECT_NEAR(bitmap.GrayAt(16, 0), c.x16, 3);
    }
}

TEST_F(VolumeSelectorTest, FramesAreDecodedInTheBackgroundAndOnlyThumbnailsKept)
{
    VolumeSpec spec = CountedFrames(6);
    spec.columns = 512;
    spec.rows = 512;
    const QString path = Write(spec);
    TfmKonstanzVolumeSelector dialog(nullptr);
    // Only the header is read on the way in; the frames are listed after the first paint.
    ASSERT_TRUE(dialog.LoadVolume(path, 13));
    EXPECT_EQ(dialog.FrameCount(), 6);
    EXPECT_EQ(dialog.imgMain->Count(), 0);
    dialog.show();
    // Thumbnails are (client height - 8) high and 4/3 of that wide.
    const int height = dialog.imgMain->height() - 8;
    // The division is done last, in whole numbers: a height of 100 gives a width of 133.
    EXPECT_EQ(dialog.imgMain->ThumbnailSize(), QSize(height * 4 / 3, height));
    ASSERT_TRUE(WaitFor([&] { return dialog.imgMain->Count() == 6; }));

    // A second wait is needed, since a full list does not yet mean decoded frames.
    ASSERT_TRUE(WaitFor([&] { return AllThumbnailsDone(*dialog.imgMain); }));
    const QSize box = dialog.imgMain->ThumbnailBox();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(dialog.imgMain->IsDecoded(i));
        const QImage thumbnail = dialog.imgMain->Thumbnail(i);
        EXPECT_LE(thumbnail.width(), box.width());
        EXPECT_LE(thumbnail.height(), box.height());
        // A thumbnail as tall as the 512-row source would mean that the full frame was kept.
        EXPECT_LT(thumbnail.height(), 512);
    }
    EXPECT_TRUE(dialog.imgKontrast->IsEmpty());
    EXPECT_TRUE(dialog.imgHomogen->IsEmpty());
}

TEST_F(VolumeSelectorTest, UnreadableVolumeAndLayerGiveErrorsAndNoImage)
{
    TfmKonstanzVolumeSelector dialog(nullptr);
    dialog.show();
    const QString broken = m_folders.WriteFile(QStringLiteral("broken.dcm"), QByteArray("DICM but not really"));
    // A refused file must leave the dialog usable, as the same one loads a good volume further
    // down.
    EXPECT_FALSE(dialog.LoadVolume(broken, 13));
    EXPECT_EQ(dialog.imgMain->Count(), 0);

    QStringList titles;
    // Receives the error help in place of a window, and has to be set before the failing layer is
    // requested.
    dialog.ShowErrorHelp = [&](TfmBRQErrorHelp& help) { titles << help.Title(); };
    const QString path = Write(CountedFrames(4));
    Load(dialog, path);
    Select(dialog, 0);
    // The file goes away after the thumbnails were listed.
    ASSERT_TRUE(QFile::remove(path));
    // The slice is still listed and selected, but its layer has to be read from the file again.
    // The pending state must end on failure too, with exactly one error raised and OK still
    // hidden.
    dialog.TakeSelectedLayer(dialog.imgKontrast);
    ASSERT_TRUE(Settled(dialog));
    EXPECT_EQ(titles, QStringList({ TfmBRQErrorHelp::TopicTitle(2) }));
    EXPECT_TRUE(dialog.imgKontrast->IsEmpty());
    EXPECT_FALSE(OkShown(dialog));
}

} // namespace
