#include "imaging/io/DecoderClient.h"
#include "imaging/io/ImageLimits.h"
#include "imaging/pdf/PdfDecoderClient.h"
#include "imaging/pdf/PdfPages.h"
#include "imaging/view/PdfDocumentView.h"

#include "PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QString PdfCorpusDir() { return QStringLiteral(TERVAN_TEST_DATA_DIR "/imaging/corpus/pdf"); }

// Each PDF of the corpus through the document page's path, in the real
// decoder helper: every call ends with a result, the program's process
// survives, and whatever is rendered stays within ImageLimits.
TEST(PdfCorpusReplay, EveryDocumentGivesAResultThroughTheHelper)
{
    const QFileInfoList files = QDir(PdfCorpusDir()).entryInfoList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << PdfCorpusDir().toStdString();
    const QByteArray partner = pdffixtures::MediaBoxPdf("0 0 200 200");
    for (const QFileInfo& info : files) {
        SCOPED_TRACE(info.fileName().toStdString());
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray pdf = file.readAll();
        const PdfPages::Result normalised = PdfPages::Normalise(&pdf);
        if (!normalised) {
            EXPECT_FALSE(normalised.errorText.isEmpty());
            continue;
        }
        QString error;
        const int pages = PdfPages::PageCount(pdf, &error);
        EXPECT_TRUE(pages >= 0 || !error.isEmpty());
        QByteArray merged = partner;
        const PdfPages::Result inserted = PdfPages::InsertBytes(&merged, pdf, 0);
        EXPECT_TRUE(inserted.ok || !inserted.errorText.isEmpty());
        PdfPages::HasAcroForm(pdf);

        PdfDocumentView view;
        view.resize(300, 300);
        if (!view.LoadFromData(pdf))
            continue;
        for (int i = 0; i < std::min(view.PageCount(), 3); ++i) {
            const QImage image = view.RenderPage(i, 200);
            if (!image.isNull())
                EXPECT_TRUE(ImageLimits::Fits(std::uint64_t(image.width()), std::uint64_t(image.height()), 4));
        }
        view.Search(QStringLiteral("Seite"));
        EXPECT_FALSE(view.grab().isNull());
    }
}

// A helper that dies in the middle of a PDF request: the callers get their
// damaged-document result in German, the program goes on, and the next
// request gets a new helper.
class PdfDecoderHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DecoderClient::ShutDownIdle();
        qputenv("TERVAN_DECODER_TEST_KINDS", "1");
    }
    void TearDown() override
    {
        DecoderClient::ShutDownIdle();
        qunsetenv("TERVAN_DECODER_TEST_KINDS");
    }
};

TEST_F(PdfDecoderHelperTest, AHelperThatDiesGivesTheDamagedDocumentResultAndTheNextCallWorks)
{
    const QByteArray good = pdffixtures::MakePdf({ 200, 300 });
    QByteArray deadly = good;
    deadly.insert(deadly.indexOf('\n') + 1, "%tervan-abort\n");

    QByteArray copy = deadly;
    const PdfPages::Result normalised = PdfPages::Normalise(&copy);
    EXPECT_FALSE(normalised.ok);
    EXPECT_TRUE(normalised.errorText.contains(QStringLiteral("beschädigt"))) << normalised.errorText.toStdString();
    EXPECT_EQ(copy, deadly);
    QString error;
    EXPECT_EQ(PdfPages::PageCount(deadly, &error), -1);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Das PDF-Dokument"))) << error.toStdString();
    QByteArray target = good;
    EXPECT_FALSE(PdfPages::InsertBytes(&target, deadly, 0).ok);
    EXPECT_EQ(target, good);

    PdfDocumentView view;
    EXPECT_FALSE(view.LoadFromData(deadly));
    EXPECT_EQ(view.PageCount(), 0);

    ASSERT_TRUE(view.LoadFromData(good));
    EXPECT_EQ(view.PageCount(), 2);
    EXPECT_EQ(view.RenderPage(1, 150).width(), 150);
    QByteArray normal = good;
    EXPECT_TRUE(PdfPages::Normalise(&normal).ok);
    EXPECT_EQ(PdfPages::PageCount(normal), 2);
}

// The document page's bytes never meet Poppler or qpdf in the program: with
// no helper to be had, nothing opens.
TEST_F(PdfDecoderHelperTest, WithoutAHelperNoDocumentOpens)
{
    const QByteArray saved = qgetenv("TERVAN_DECODER");
    qputenv("TERVAN_DECODER", "/nonexistent/tervan-decoder");
    const QByteArray good = pdffixtures::MakePdf({ 200 });
    PdfDocumentView view;
    EXPECT_FALSE(view.LoadFromData(good));
    QString error;
    EXPECT_EQ(PdfPages::PageCount(good, &error), -1);
    EXPECT_FALSE(error.isEmpty());
    qputenv("TERVAN_DECODER", saved);
    EXPECT_TRUE(view.LoadFromData(good));
}

// A standard font the document does not embed comes from the system's font
// folders, which the helper's sandbox leaves readable: the text is drawn.
TEST(PdfDecoderSandbox, TextInAFontNotEmbeddedIsDrawnInTheHelper)
{
    const QImage page = PdfDecoderClient::RenderPage(pdffixtures::StandardFontTextPdf(), 0, 72);
    ASSERT_EQ(page.size(), QSize(200, 100));
    // The glyphs' box, top down: x 20..140, y 100 - 73 .. 100 - 30.
    int dark = 0;
    for (int y = 27; y < 70; ++y)
        for (int x = 20; x < 140; ++x)
            dark += qGray(page.pixel(x, y)) < 128 ? 1 : 0;
    EXPECT_GT(dark, 300) << "no text where \"HHH\" should be";
    // Nothing else is drawn: the corner stays the background.
    EXPECT_GE(qGray(page.pixel(190, 5)), 250);
}

} // namespace
