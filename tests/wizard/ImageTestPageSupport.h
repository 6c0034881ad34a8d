/*
 * Supplies image page tests with generated DICOM files and pictures, and with a fixture that binds
 * pages to the items of a model checklist. A GrayDicomSpec becomes a DicomFixture, then a file,
 * which Import hands to a page. Loads end through queued events, so the fixture's helpers that
 * build pages or import files run WaitIdle before they return. The device is built on first use
 * and shared by all pages of a test.
 */
#pragma once

#include "tests/model/TestModelFixture.h"
#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "tests/support/DicomFixtureWriter.h"
#include "tests/wizard/WizardTestSupport.h"

#include "imaging/io/ImageLoader.h"
#include "imaging/view/ImageView.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "wizard/TfrmBRQDeviceKonstanzTest.h"
#include "wizard/TfrmBRQTestCollectionSub.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QThread>

#include <memory>

namespace imagepagetest {

using namespace testmodel;

// Defaults describe a small valid image; the setters return the object itself, so calls chain, as
// in GrayDicomSpec().Size(128, 96).Seed(2). An empty acquisition date or modality leaves its tag
// out, while an empty study date is written as an empty tag.
struct GrayDicomSpec {
    int columns = 64;
    int rows = 48;
    int frames = 1;
    QByteArray acquisitionDate = "20250701";
    QByteArray acquisitionTime = "101500";
    QByteArray studyDate;
    QByteArray modality = "PX";
    QByteArray uid = "1.2.826.0.1.3680043.10.1.1";
    // Shifts the whole pixel pattern, so files of equal size can differ in content.
    int seed = 0;
    DicomFixture::Syntax syntax = DicomFixture::Syntax::ExplicitLittle;

    GrayDicomSpec& Size(int c, int r) { columns = c; rows = r; return *this; }
    GrayDicomSpec& Frames(int n) { frames = n; return *this; }
    GrayDicomSpec& Acquired(const QByteArray& date) { acquisitionDate = date; return *this; }
    GrayDicomSpec& Study(const QByteArray& date) { studyDate = date; return *this; }
    GrayDicomSpec& Modality(const QByteArray& m) { modality = m; return *this; }
    GrayDicomSpec& Uid(const QByteArray& u) { uid = u; return *this; }
    GrayDicomSpec& Seed(int n) { seed = n; return *this; }
};

// A 12-bit gray DICOM with window, rescale and the dates asked for.
inline DicomFixture GrayDicom(const GrayDicomSpec& spec)
{
    DicomFixture f;
    f.columns = spec.columns;
    f.rows = spec.rows;
    f.frames = spec.frames;
    f.bitsAllocated = 16;
    f.bitsStored = 12;
    f.syntax = spec.syntax;
    const int seed = spec.seed;
    f.pixels = DicomFixtureWriter::GrayPixels(spec.columns, spec.rows, spec.frames, 16, [seed](int x, int y, int frame) {
        // The modulo keeps values within 12 bits, 0 to 4095. For x 10, y 2, frame 0 and seed 1 the
        // sum is 370 + 22 + 7 = 399.
        return std::uint32_t((x * 37 + y * 11 + frame * 101 + seed * 7) % 4096);
    });
    f.Add(0x0008, 0x0018, "UI", spec.uid);
    // Always present, so the writer adds no study date of the real today.
    f.Add(0x0008, 0x0020, "DA", spec.studyDate);
    f.Add(0x0008, 0x0030, "TM", QByteArray());
    // Date and time go in or stay out together, so no time stands without its date.
    if (!spec.acquisitionDate.isEmpty()) {
        f.Add(0x0008, 0x0022, "DA", spec.acquisitionDate);
        f.Add(0x0008, 0x0032, "TM", spec.acquisitionTime);
    }
    if (!spec.modality.isEmpty())
        f.Add(0x0008, 0x0060, "CS", spec.modality);
    f.Add(0x0010, 0x0010, "PN", "Muster^Max");
    // Window centre 1800 and width 3000 cover about 300 to 3300 after rescaling. With intercept
    // -100 and slope 1, a stored 399 becomes 299.
    f.Add(0x0028, 0x1050, "DS", "1800");
    f.Add(0x0028, 0x1051, "DS", "3000");
    f.Add(0x0028, 0x1052, "DS", "-100");
    f.Add(0x0028, 0x1053, "DS", "1");
    return f;
}

inline bool WriteGrayDicom(const QString& path, const GrayDicomSpec& spec = GrayDicomSpec())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return DicomFixtureWriter::WriteFile(GrayDicom(spec), path);
}

// PNG is lossless, so decoding these bytes gives back the same pixels.
inline QByteArray PngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QImage GrayPicture(int w = 40, int h = 30)
{
    QImage image(w, h, QImage::Format_Grayscale8);
    // The mask wraps the ramp at 256: with the default size the last pixel is 39 * 5 + 29 * 3 =
    // 282, stored as 26.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.scanLine(y)[x] = uchar((x * 5 + y * 3) & 0xFF);
    return image;
}

inline QImage ColourPicture(int w = 40, int h = 30)
{
    QImage image(w, h, QImage::Format_RGB32);
    // Red stays 200 and blue 20, so no pixel can be taken for grey, whatever green is.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(200, (x * 4) & 0xFF, 20));
    return image;
}

// Lets queued load ends arrive until the page neither loads nor waits for a check.
inline bool WaitIdle(const TfrmBRQDeviceKonstanzTest& page)
{
    QElapsedTimer timer;
    timer.start();
    // Gives up after 30 seconds and returns false, so a load that hangs fails the test instead of
    // blocking the run. The short sleep leaves time to other threads between rounds of events.
    while (page.IsLoading() || page.IsImportPending()) {
        if (timer.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    // One more round, for events queued while the last state change was handled.
    QCoreApplication::processEvents();
    return true;
}

// Native pixels of a DICOM file (decoded by the program's loader on GDCM).
inline PixelBitmap NativePixels(const QString& path)
{
    // The test's own look at a file, not the window's.
    const ApplicationThreadDecoderCheck::Allow direct;
    PixelBitmap bitmap;
    ImageParams params;
    // A failed load gives a default bitmap, so callers comparing two files should first check that
    // there are pixels.
    if (!ImageLoader::Load(path, &bitmap, &params).ok())
        return {};
    return bitmap;
}

inline DicomTagList HeaderTags(const QString& path)
{
    const ApplicationThreadDecoderCheck::Allow direct;
    DicomTagList tags;
    ImageLoader::ReadDicomHeader(path, &tags);
    return tags;
}

// A model checklist, the answering UI services and pages bound to its items.
class ImagePageFixture : public TestModelFixture {
protected:
    // Without a temporary folder the paths from File() would be useless; a fatal failure in SetUp
    // keeps the test body from running.
    void SetUp() override
    {
        TestModelFixture::SetUp();
        ASSERT_TRUE(m_files.isValid());
    }

    // The container goes first, because its pages are bound to items of the model that the base
    // class takes down.
    void TearDown() override
    {
        m_container.reset();
        TestModelFixture::TearDown();
    }

    // The key counts on the first call alone; later calls return the existing device. Item() uses
    // the default key, so a test that needs another one must call Device(key) or set m_device
    // before it.
    TBRQTestDeviceClass* Device(int key = kKey2D)
    {
        if (!m_device)
            m_device = MakeDevice(key);
        return m_device;
    }

    TBRQTestClass* Item(int type) { return Device()->FindTestByType(type); }

    // The page has no parent, so the returned pointer is its sole owner. Waiting here keeps the
    // load of an already stored image from mixing with what the test does next.
    std::unique_ptr<TfrmBRQDeviceKonstanzTest> MakePage(int type)
    {
        auto page = std::make_unique<TfrmBRQDeviceKonstanzTest>(nullptr);
        page->resize(952, 721);
        page->BindTest(Item(type));
        EXPECT_TRUE(WaitIdle(*page));
        return page;
    }

    // A container whose pages of the given types are image pages.
    TfrmBRQTestCollectionSub& Container(std::initializer_list<int> types)
    {
        // A second call destroys the former container and its pages, so references from the first
        // call end here.
        m_container = std::make_unique<TfrmBRQTestCollectionSub>(nullptr);
        // Set before AddPage, so the pages come from this factory. The static_cast below relies on
        // it creating no other page class.
        m_container->Factory = [](TBRQTestClass*, QWidget* sheet) -> TfrmBRQTestSub* {
            return new TfrmBRQDeviceKonstanzTest(sheet);
        };
        for (int type : types)
            m_container->AddPage(Item(type));
        for (TfrmBRQTestSub* page : m_container->Pages())
            EXPECT_TRUE(WaitIdle(*static_cast<TfrmBRQDeviceKonstanzTest*>(page)));
        return *m_container;
    }

    static TfrmBRQDeviceKonstanzTest* PageOf(TfrmBRQTestCollectionSub& container, int type)
    {
        // Gives null when no page of that type is found or the page is of another class.
        return qobject_cast<TfrmBRQDeviceKonstanzTest*>(container.FindPageByType(type));
    }

    QString File(const QString& name) const { return m_files.filePath(name); }

    QString Stored(int type) { return Item(type)->GetTestFilePath(type, false); }

    // Imports and waits for the checks; true when the import started.
    static bool Import(TfrmBRQDeviceKonstanzTest& page, const QString& path)
    {
        // The result tells that the import started, not that the image was accepted; tests check
        // the outcome on the page or by saving.
        const bool started = page.ImportFile(path);
        EXPECT_TRUE(WaitIdle(page));
        return started;
    }

    QTemporaryDir m_files;
    wizardtest::RecordingUiServices m_ui;
    // Filled by Device() or directly by a derived SetUp; not deleted here.
    TBRQTestDeviceClass* m_device = nullptr;
    std::unique_ptr<TfrmBRQTestCollectionSub> m_container;
};

} // namespace imagepagetest
