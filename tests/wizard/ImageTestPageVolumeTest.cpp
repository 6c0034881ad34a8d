/*
 * Drives the import of a volume into a pair of pages, one for the contrast and one for the
 * homogeneity layer. ImportFile() on one page opens a modal layer selector, so each import test
 * queues AnswerSelector() first; its timer fills the selector's two views and closes it while the
 * import is still running. The tests then compare both pages, and after a commit the stored file,
 * with the layers kept in the fixture. The last test skips the selector and hands slices over
 * directly.
 */
#include "tests/wizard/ImageTestPageSupport.h"

#include "wizard/TfmKonstanzVolumeSelector.h"

#include <QApplication>
#include <QTimer>

using namespace imagepagetest;
using BRQClient::_BRQ_BUTTON;

namespace {

class ImageTestPageVolume : public ImagePageFixture {
protected:
    void SetUp() override
    {
        ImagePageFixture::SetUp();
        Device(kKeyDVT);
    }

    // A native 12-bit layer with the tags of its volume.
    static void FillLayer(ImageView& view, int width, int seed, const QByteArray& uid)
    {
        PixelBitmap bitmap;
        ASSERT_TRUE(bitmap.Allocate(width, 20, 1, 16));
        // The modulus keeps values within 12 bits although the bitmap stores 16. Width and seed
        // make the layers differ, so swapped pages would show: the last pixel is 2813 + 247 + 1 =
        // 3061 for the contrast layer and 3201 + 247 + 2 = 3450 for the other.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < width; ++x)
                bitmap.SetGrayAt(x, y, std::uint16_t((x * 97 + y * 13 + seed) % 4096));
        ImageParams params;
        params.format = QStringLiteral("DICOM");
        params.isDicom = true;
        params.width = width;
        params.height = 20;
        params.bitsPerSample = 12;
        params.photometric = QStringLiteral("MONOCHROME2");
        params.frameCount = 1;
        params.tags.SetTagString(0x0008, 0x0018, QString::fromLatin1(uid));
        params.tags.SetTagString(0x0008, 0x0060, QStringLiteral("CT"));
        params.tags.SetTagString(0x0028, 0x1050, QStringLiteral("1000"));
        params.tags.SetTagString(0x0028, 0x1051, QStringLiteral("2000"));
        // Number of Frames as the whole volume would have it, while the layer is a single picture.
        // A stored layer must not keep this tag.
        params.tags.SetTagString(0x0028, 0x0008, QStringLiteral("5"));
        view.SetBitmap(bitmap);
        view.SetParams(params);
    }

    // Answers the layer selector once it is shown modally.
    // The file is looked at on a worker first: the selector comes when that ended.
    void AnswerSelector(int result, bool fillLayers, int attempts = 3000)
    {
        // Polls from the event loop, since the caller is blocked in ImportFile() by then. The
        // first look comes at once, later ones 10 ms apart, so 3000 retries wait about 30 seconds
        // before the failure is reported.
        QTimer::singleShot(attempts == 3000 ? 0 : 10, [this, result, fillLayers, attempts] {
            auto* selector = qobject_cast<TfmKonstanzVolumeSelector*>(QApplication::activeModalWidget());
            if (!selector) {
                if (attempts > 0)
                    AnswerSelector(result, fillLayers, attempts - 1);
                else
                    ADD_FAILURE() << "no layer selector shown";
                return;
            }
            m_selectorShown = true;
            if (fillLayers) {
                FillLayer(*selector->imgKontrast, 30, 1, "2.25.1001");
                FillLayer(*selector->imgHomogen, 34, 2, "2.25.1002");
                // Kept before the selector closes, as the pixels the pages must show afterwards.
                m_contrast = selector->imgKontrast->Bitmap();
                m_homogen = selector->imgHomogen->Bitmap();
            }
            selector->done(result);
        });
    }

    QString WriteVolume()
    {
        const QString path = File(QStringLiteral("volume.dcm"));
        // The acquisition date is left empty, so the 15 June the pages show later can come only
        // from the study date. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_TRUE(WriteGrayDicom(path, GrayDicomSpec().Size(16, 16).Frames(5).Acquired("").Study("20250615")
                                             .Modality("CT").Uid("2.25.999")));
        return path;
    }

    bool m_selectorShown = false;
    PixelBitmap m_contrast;
    PixelBitmap m_homogen;
};

} // namespace

TEST_F(ImageTestPageVolume, CancelLeavesThePairUntouched)
{
    auto& container = Container({ttKonstanzKontrast1, ttKonstanzHomogen1});
    TfrmBRQDeviceKonstanzTest* contrast = PageOf(container, ttKonstanzKontrast1);
    TfrmBRQDeviceKonstanzTest* homogen = PageOf(container, ttKonstanzHomogen1);
    ASSERT_TRUE(contrast && homogen);
    EXPECT_TRUE(contrast->ButtonBar.FindButtonByName(QStringLiteral("btImportDVT"))->Visible);

    // The layers are filled although the answer is 2, so the test shows that cancelling drops
    // pictures which were already there.
    AnswerSelector(2, true);
    EXPECT_FALSE(homogen->ImportFile(WriteVolume()));
    EXPECT_TRUE(m_selectorShown);
    for (TfrmBRQDeviceKonstanzTest* page : {contrast, homogen}) {
        EXPECT_EQ(page->ImageWidth(), 0);
        EXPECT_TRUE(page->edDateTime->text().isEmpty());
        EXPECT_FALSE(page->IsModified());
        EXPECT_FALSE(page->IsLoading());
    }
}

TEST_F(ImageTestPageVolume, OkFillsBothLayersAsNewObjects)
{
    auto& container = Container({ttKonstanzKontrast1, ttKonstanzHomogen1});
    TfrmBRQDeviceKonstanzTest* contrast = PageOf(container, ttKonstanzKontrast1);
    TfrmBRQDeviceKonstanzTest* homogen = PageOf(container, ttKonstanzHomogen1);
    ASSERT_TRUE(contrast && homogen);

    // The homogeneity page held an image of its own before.
    const QString earlier = File(QStringLiteral("earlier.dcm"));
    // Acquired on 15 June like the volume's study, so the later import leaves the date text as it
    // is.
    ASSERT_TRUE(WriteGrayDicom(earlier, GrayDicomSpec().Modality("CT").Uid("2.25.555").Acquired("20250615")));
    ASSERT_TRUE(Import(*homogen, earlier));
    ASSERT_EQ(CommitAndWait(*homogen), crSaved);
    ASSERT_FALSE(homogen->IsModified());

    AnswerSelector(1, true);
    EXPECT_TRUE(homogen->ImportFile(WriteVolume()));
    ASSERT_TRUE(m_selectorShown);
    EXPECT_TRUE(contrast->imgPreview->Bitmap() == m_contrast);
    EXPECT_TRUE(homogen->imgPreview->Bitmap() == m_homogen);
    for (TfrmBRQDeviceKonstanzTest* page : {contrast, homogen}) {
        EXPECT_EQ(page->edDateTime->text(), QStringLiteral("15.06.2025"));
        // Marked modified even where the date text stayed the same.
        EXPECT_TRUE(page->IsModified());
    }
    EXPECT_EQ(homogen->GetDicomTag(0x0008, 0x0018, QString()), QStringLiteral("2.25.1002"));

    ASSERT_EQ(CommitAndWait(*homogen), crSaved);
    const QString stored = Stored(ttKonstanzHomogen1);
    EXPECT_TRUE(NativePixels(stored) == m_homogen);
    const DicomTagList tags = HeaderTags(stored);
    // The save gives the layer a UID of its own: neither the one it had in the volume nor that of
    // the image it replaces.
    EXPECT_NE(tags.GetTagText(0x0008, 0x0018), QStringLiteral("2.25.1002"));
    EXPECT_NE(tags.GetTagText(0x0008, 0x0018), QStringLiteral("2.25.555"));
    EXPECT_FALSE(tags.Contains(0x0028, 0x0008));
    EXPECT_EQ(tags.GetTagText(0x0028, 0x1050), QStringLiteral("1000"));
    // FillLayer() sets no acquisition date and the volume has none, so the save must add this tag,
    // with the day the page shows.
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0022), QStringLiteral("20250615"));
}

TEST_F(ImageTestPageVolume, DvtImportHandOverGivesTheSliceToThePairPage)
{
    auto& container = Container({ttKonstanzKontrast1, ttKonstanzHomogen1});
    TfrmBRQDeviceKonstanzTest* contrast = PageOf(container, ttKonstanzKontrast1);
    TfrmBRQDeviceKonstanzTest* homogen = PageOf(container, ttKonstanzHomogen1);
    ASSERT_TRUE(contrast && homogen);
    ImageView slice;
    FillLayer(slice, 28, 3, "2.25.2001");
    slice.Params()->tags.SetTagString(0x0008, 0x0020, QStringLiteral("20250612"));

    // The function comes from the homogeneity page but serves both: true sends the slice to the
    // contrast page, false to the homogeneity page. The width of 0 checked in between proves that
    // the first call left the other page alone.
    const auto handOver = homogen->MakeLayerHandOver();
    handOver(true, slice);
    EXPECT_TRUE(contrast->imgPreview->Bitmap() == slice.Bitmap());
    EXPECT_TRUE(contrast->IsModified());
    EXPECT_EQ(contrast->edDateTime->text(), QStringLiteral("12.06.2025"));
    EXPECT_EQ(homogen->ImageWidth(), 0);
    handOver(false, slice);
    EXPECT_TRUE(homogen->imgPreview->Bitmap() == slice.Bitmap());
    EXPECT_TRUE(homogen->IsModified());
}
