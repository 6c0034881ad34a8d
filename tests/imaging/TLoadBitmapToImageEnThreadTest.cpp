/*
 * Runs the image loading thread on files made for each test and checks the final bitmap, the
 * window values, the log and the reaction to a stop request. The fixture starts the thread, waits
 * for it and delivers its finished signal; a test can change the filter settings or set a
 * checkpoint hook just before the start. Expected images come from ImageLoader and the gray filter
 * process, called directly, so the tests compare what the thread adds to these. The log shows
 * which stages were reached, so tests with several runs delete it between runs where old lines
 * would mislead.
 */
#include "imaging/load/TLoadBitmapToImageEnThread.h"

#include "imaging/gray/TImageDataFilterProcessClass.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/ImagingLibrary.h"
#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <functional>
#include <memory>
#include <optional>

using Thread = TLoadBitmapToImageEnThread;
using Checkpoint = TLoadBitmapToImageEnThread::Checkpoint;

namespace {

class LoadThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ImagingLibrary::Initialise(); }

    QString LogPath() const
    {
        // The file name contains a day, so the path fits only while the fake clock in m_clock sets
        // the time.
        return m_folders.UserAppData() + QStringLiteral("/morlat/Logs/Threads/TLoadBitmapToImageEnThread20250115.log");
    }
    QString LogText() const
    {
        QFile file(LogPath());
        // A log that does not exist reads as empty text, so a check that something was not logged
        // also passes when nothing was written at all.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The messages of the log with their senders, one "sender|message|level" a line.
    bool Logged(const QString& method, const QString& message, const QString& level = QStringLiteral("DEBUG")) const
    {
        const QString sender = QStringLiteral("TLoadBitmapToImageEnThread::") + method;
        for (const QString& line : LogText().split(QStringLiteral("\r\n"))) {
            // Only the level at the start and the sender with the message at the end are compared;
            // what stands between them, such as a time, is ignored. The message has to be
            // complete: "Load file" does not match a line that ends in "Begin load file" and a
            // path.
            if (line.startsWith(QLatin1Char('<') + level + QLatin1Char('>'))
                && line.endsWith(sender + QStringLiteral(" /\\ ") + message))
                return true;
        }
        return false;
    }

    // Runs a thread to its end the way the owner does: results read in the finished handler.
    std::unique_ptr<Thread> Run(const QString& file, bool applyFilter = true,
                                const std::function<void(Thread&)>& prepare = {})
    {
        auto thread = std::make_unique<Thread>();
        thread->SetFileName(file, applyFilter);
        // The changes are made after the file name is set and before start(), while no second
        // thread can touch the object, so they need no lock.
        if (prepare)
            prepare(*thread);
        bool finished = false;
        QObject context;
        // The context object lives in the test's thread while finished is emitted from the loading
        // thread, so the call is queued. It needs processEvents() after wait(); without it the
        // flag would stay false.
        QObject::connect(thread.get(), &QThread::finished, &context, [&] { finished = true; });
        thread->start();
        thread->wait();
        QApplication::processEvents();
        EXPECT_TRUE(finished);
        return thread;
    }

    QString Write(const QString& name, const QImage& image) const
    {
        const QString path = m_folders.Root() + QLatin1Char('/') + name;
        // Qt picks the file format from the suffix of the name, so the caller chooses the format
        // with it.
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return path;
    }

    TestDataFolders m_folders;
    ScopedFakeClock m_clock;
};

QImage Gray16(int width, int height, quint16 low, quint16 step)
{
    QImage image(width, height, QImage::Format_Grayscale16);
    for (int y = 0; y < height; ++y) {
        // Each line is fetched by scanLine because QImage pads lines to a multiple of four bytes:
        // five 16-bit pixels take 10 bytes but a line has 12. The values rise by step from pixel
        // to pixel, and a result above 65535 would wrap.
        auto* line = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = quint16(low + (y * width + x) * step);
    }
    return image;
}

QImage Colour(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x * 40 % 256, y * 60 % 256, (x + y) * 25 % 256));
    return image;
}

PixelBitmap Loaded(const QString& path)
{
    // Reads the file with the loader and nothing more. Comparing with this shows what the thread
    // did after decoding; it does not test the decoding.
    PixelBitmap bitmap;
    ImageParams params;
    EXPECT_TRUE(ImageLoader::Load(path, &bitmap, &params));
    return bitmap;
}

// The placeholder as the thread must draw it: black 300 × 300, the sentence in
// white "Segoe UI" 11 px, centred by its width and by the height of "V?!K".
PixelBitmap ExpectedPlaceholder()
{
    QImage image(300, 300, QImage::Format_RGB888);
    image.fill(Qt::black);
    QPainter painter(&image);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QFontMetrics metrics(font);
    const QString text = QStringLiteral("Die Bilddaten konnten nicht geladen werden.");
    // drawText takes the baseline and not the top of the text, so the ascent is added to the top
    // of the centred line.
    painter.drawText(QPoint((300 - metrics.horizontalAdvance(text)) / 2, (300 - metrics.height()) / 2 + metrics.ascent()),
                     text);
    // The painter has to let go of the image before its pixels are converted.
    painter.end();
    return PixelBitmap::FromQImage(image);
}

// A tiny baseline TIFF with a colour map (photometric 3), 8 bits per index.
QByteArray PaletteTiff(int width, int height, const QList<quint8>& indices, const QList<QRgb>& palette)
{
    QByteArray out;
    // Low byte first, which is what the "II" mark at the start of the file announces.
    const auto put16 = [&](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto put32 = [&](quint32 v) { put16(quint16(v & 0xFFFF)); put16(quint16(v >> 16)); };
    const int entries = 11;
    const quint32 ifdOffset = 8;
    // The offsets are worked out before anything is written: the directory takes 2 + 11 * 12 + 4 =
    // 138 bytes from 8, so the colour map starts at 146 and, with its 1536 bytes, puts the pixels
    // at 1682. A further entry needs a higher count in entries, or all these offsets are wrong.
    const quint32 mapOffset = ifdOffset + 2 + entries * 12 + 4;
    const quint32 dataOffset = mapOffset + 3 * 256 * 2;
    out.append("II");
    put16(42);
    put32(ifdOffset);
    put16(entries);
    const auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        put16(tag);
        put16(type);
        put32(count);
        // A single 16-bit value sits in the first two bytes of the four-byte field and is padded
        // with zeros. Longer data, such as the colour map, has its file offset there.
        if (type == 3 && count == 1) {
            put16(quint16(value));
            put16(0);
        } else {
            put32(value);
        }
    };
    // TIFF wants the entries in ascending order of their tags, so a new one has to go in at its
    // place.
    entry(256, 3, 1, quint32(width));
    entry(257, 3, 1, quint32(height));
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);                 // no compression
    entry(262, 3, 1, 3);                 // palette
    entry(273, 4, 1, dataOffset);        // strip offset
    entry(277, 3, 1, 1);
    entry(278, 3, 1, quint32(height));   // one strip
    entry(279, 4, 1, quint32(width * height));
    entry(284, 3, 1, 1);
    entry(320, 3, 3 * 256, mapOffset);   // colour map
    // The offset of the next directory; 0 ends the list after this one image.
    put32(0);
    // A TIFF colour map stores all reds, then all greens, then all blues, each with 256 entries.
    // Colours missing from the palette become black.
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = 0; i < 256; ++i) {
            const QRgb c = i < palette.size() ? palette[i] : 0;
            const int v = channel == 0 ? qRed(c) : channel == 1 ? qGreen(c) : qBlue(c);
            // The factor 257 stretches 8 bits to the full 16-bit range: 255 becomes 65535.
            put16(quint16(v * 257));
        }
    }
    for (quint8 index : indices)
        out.append(char(index));
    return out;
}

} // namespace

TEST_F(LoadThreadTest, MissingEmptyOrBrokenFilesGiveThePlaceholderAndLoadFailed)
{
    // The file begins with a correct PNG signature and then breaks off, so it exists and looks
    // like a PNG but cannot be decoded.
    const QString broken = m_folders.WriteFile(QStringLiteral("broken.png"), QByteArray("\x89PNG\r\n\x1a\n-cut"));
    const QString empty = m_folders.WriteFile(QStringLiteral("empty.png"));
    struct Case {
        QString file;
        QString expectedName;
        bool notFound;
    };
    const QString missing = m_folders.Root() + QStringLiteral("/missing.png");
    const Case cases[] = {
        { missing, missing + QStringLiteral("(*)"), true },
        { QString(), QString(), true }, // an empty name stays empty
        { broken, broken + QStringLiteral("(*)"), false },
        { empty, empty + QStringLiteral("(*)"), false },
    };
    const PixelBitmap placeholder = ExpectedPlaceholder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Each case starts with an empty log; otherwise the lines of the case before would satisfy
        // the checks.
        QFile::remove(LogPath());
        const auto thread = Run(c.file);
        EXPECT_TRUE(thread->LoadFailed());
        EXPECT_FALSE(thread->HasParams());
        EXPECT_EQ(thread->Params(), nullptr);
        EXPECT_EQ(thread->FileName(), c.expectedName);
        EXPECT_EQ(thread->Bitmap(), placeholder);
        EXPECT_FALSE(thread->IsGray());
        if (c.notFound) {
            // A missing file is reported before loading begins, while the broken and the empty
            // file get as far as "Begin load file" and fail after it. All of them end with the
            // same placeholder and a "Finished" line.
            EXPECT_TRUE(Logged(QStringLiteral("Execute"), QStringLiteral("File not found. ") + c.file, QStringLiteral("ERROR")));
            EXPECT_EQ(thread->LoadResult().code, ImagingCode::FileNotFound);
        } else {
            EXPECT_TRUE(Logged(QStringLiteral("Execute"), QStringLiteral("Begin load file ") + c.file));
            EXPECT_TRUE(Logged(QStringLiteral("Execute"), QStringLiteral("Load failed"), QStringLiteral("ERROR")));
        }
        // The placeholder is not processed.
        EXPECT_FALSE(Logged(QStringLiteral("Execute"), QStringLiteral("Apply filter")));
        EXPECT_TRUE(Logged(QStringLiteral("Execute"), QStringLiteral("Finished")));
    }
}

TEST_F(LoadThreadTest, ColourPictureKeepsItsPixelsWithTheDefaultsAndLogsEachStage)
{
    const QString path = Write(QStringLiteral("colour.png"), Colour(7, 5));
    const auto thread = Run(path);
    EXPECT_FALSE(thread->LoadFailed());
    EXPECT_EQ(thread->FileName(), path);
    ASSERT_TRUE(thread->HasParams());
    EXPECT_EQ(thread->Bitmap(), Loaded(path));
    for (const char* message : { "Begin load file ", "Load file", "Use RGB mode", "Get params", "Apply filter",
                                 "Before Finished", "Finished" }) {
        // A trailing space marks the one message that ends with the path, so the path is appended
        // there only.
        const QString text = QString::fromLatin1(message) + (QByteArray(message).endsWith(' ') ? path : QString());
        EXPECT_TRUE(Logged(QStringLiteral("Execute"), text)) << message;
    }
    EXPECT_TRUE(Logged(QStringLiteral("ApplyFilter"), QStringLiteral("Begin")));
    EXPECT_TRUE(Logged(QStringLiteral("ApplyFilter"), QStringLiteral("Finished")));
    EXPECT_FALSE(Logged(QStringLiteral("Execute"), QStringLiteral("Channelcount 1")));
}

TEST_F(LoadThreadTest, ColourStepsRunInOrderOnTheirRectanglesThenGeometry)
{
    const QString path = Write(QStringLiteral("steps.png"), Colour(8, 6));
    const auto thread = Run(path, true, [](Thread& t) {
        using namespace MorlatImageProcessingDefine;
        _MULTIPLE_BIG_WIN_FILTER negative {};
        // Kind 8 turns the pixels of the rectangle into their negative. Right and bottom are
        // exclusive, so columns 2 to 4 and rows 1 to 3 change.
        negative.Kind = 8;
        negative.Left = 2;
        negative.Top = 1;
        negative.Right = 5;
        negative.Bottom = 4;
        t.Filter().FilterSteps.push_back(negative);
        t.Filter().FlipHorizontal = true;
    });
    const PixelBitmap source = Loaded(path);
    const PixelBitmap& result = thread->Bitmap();
    ASSERT_EQ(result.Width(), 8);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The rectangle refers to the unmirrored image. Its columns 2 to 4 end up at 5 to 3
            // after the flip; had the flip come first, the negative would lie at columns 2 to 4 of
            // the result.
            const int sx = 7 - x; // mirrored after the step
            const bool inside = sx >= 2 && sx < 5 && y >= 1 && y < 4;
            for (int ch = 0; ch < 3; ++ch) {
                const int expected = source.Line(y)[3 * sx + ch];
                ASSERT_EQ(result.Line(y)[3 * x + ch], inside ? 255 - expected : expected) << x << "," << y;
            }
        }
    }
}

TEST_F(LoadThreadTest, PaletteTiffIsProcessedAsColourInAnyLetterCase)
{
    // Every palette colour has equal red, green and blue, so the picture looks gray. Only the
    // photometric value 3 tells that it has to go the colour way.
    QList<QRgb> grayPalette;
    for (int i = 0; i < 256; ++i)
        grayPalette.append(qRgb(i, i, i));
    const QList<quint8> indices { 10, 20, 30, 40, 50, 60 };
    for (const QString& name : { QStringLiteral("palette.tif"), QStringLiteral("PALETTE.TIF") }) {
        SCOPED_TRACE(name.toStdString());
        const QString path = m_folders.WriteFile(name, PaletteTiff(3, 2, indices, grayPalette));
        QFile::remove(LogPath());
        const auto thread = Run(path);
        ASSERT_FALSE(thread->LoadFailed());
        EXPECT_EQ(thread->Params()->tiffPhotometric, 3);
        EXPECT_TRUE(Logged(QStringLiteral("Execute"), QStringLiteral("Use RGB mode")));
        EXPECT_FALSE(thread->IsGray());
        // No window: the values stay as loaded (a gray path would stretch 10..60).
        EXPECT_EQ(thread->Bitmap(), Loaded(path));
    }
}

TEST_F(LoadThreadTest, GrayPictureIsWindowedOverItsWholeRangeWithoutAHeaderWindow)
{
    const QString path = Write(QStringLiteral("gray16.png"), Gray16(6, 4, 100, 97));
    const auto thread = Run(path);
    ASSERT_FALSE(thread->LoadFailed());
    EXPECT_TRUE(thread->IsGray());
    EXPECT_TRUE(Logged(QStringLiteral("Execute"), QStringLiteral("Channelcount 1")));
    EXPECT_TRUE(Logged(QStringLiteral("ApplyFilterWithImageDataClass"), QStringLiteral("Begin")));
    EXPECT_TRUE(Logged(QStringLiteral("ApplyFilterWithImageDataClass"), QStringLiteral("Finished")));
    // The last of the 24 pixels has the largest value, 100 + 23 * 97 = 2331. The window reaches
    // from 0 to that maximum, not from the smallest value 100, so its centre is 1165.5.
    const double maximum = 100 + 23 * 97;
    EXPECT_DOUBLE_EQ(thread->WindowWidth(), maximum);
    EXPECT_DOUBLE_EQ(thread->WindowCenter(), maximum / 2);

    // The same as the gray filter process given that window.
    const PixelBitmap source = Loaded(path);
    // The process owns its buffers and does not invert, and the window below is given with
    // intercept 0, as fits a file without a rescale element.
    TImageDataFilterProcessClass process(true, false);
    ASSERT_TRUE(process.LoadBitmapFromImageData(&source, thread->Params()->bitsPerSample));
    process.ApplyWindowLevel(0, maximum / 2, maximum);
    PixelBitmap expected;
    process.ImageDataToBitmap(&expected);
    EXPECT_EQ(thread->Bitmap(), expected);
    EXPECT_EQ(thread->Bitmap().BitCount(), 16);
}

TEST_F(LoadThreadTest, WithoutApplyFilterTheImageStaysAsLoaded)
{
    const QString path = Write(QStringLiteral("raw16.png"), Gray16(5, 5, 1000, 3));
    // With the filter switched off even the gray window is left out, so the 16-bit values 1000 to
    // 1072 arrive unchanged.
    const auto thread = Run(path, false);
    EXPECT_FALSE(thread->LoadFailed());
    EXPECT_EQ(thread->Bitmap(), Loaded(path));
    EXPECT_FALSE(Logged(QStringLiteral("Execute"), QStringLiteral("Apply filter")));
}

TEST_F(LoadThreadTest, AStopBeforeStartIsKept)
{
    const QString path = Write(QStringLiteral("early.png"), Colour(4, 4));
    // The request comes before start(), and the run must not clear it: the thread still starts and
    // ends normally, but it neither logs the load nor leaves a bitmap.
    const auto thread = Run(path, true, [](Thread& t) { t.Terminate(); });
    EXPECT_TRUE(thread->TerminateRequested());
    EXPECT_TRUE(thread->Bitmap().IsEmpty());
    EXPECT_FALSE(Logged(QStringLiteral("Execute"), QStringLiteral("Begin load file ") + path));
}

TEST_F(LoadThreadTest, StopsAtEachCheckpoint)
{
    using namespace MorlatImageProcessingDefine;
    const QString colour = Write(QStringLiteral("cancel.png"), Colour(6, 6));
    const QString gray = Write(QStringLiteral("cancel16.png"), Gray16(6, 6, 500, 11));
    const QString missing = m_folders.Root() + QStringLiteral("/nothing.png");
    struct Case {
        Checkpoint point;
        QString file;
        bool interruption;       // requestInterruption() instead of Terminate()
        QString lastLogged;      // last Execute line written
        bool loadedImage;        // the bitmap holds the file as loaded
    };
    // The cases mix both ways of stopping, and colour with gray files, because the two kinds of
    // image pass different checkpoints: BeforeGeometry and BeforeGamma are tried with colour,
    // BeforeWindow with gray.
    const Case cases[] = {
        { Checkpoint::BeforeLoad, colour, false, QString(), false },
        { Checkpoint::AfterLoad, colour, true, QStringLiteral("Get params"), true },
        { Checkpoint::AfterLoad, missing, false, QStringLiteral("File not found. ") + missing, false },
        { Checkpoint::BeforeFilter, gray, false, QStringLiteral("Get params"), true },
        { Checkpoint::FilterBegin, colour, true, QStringLiteral("Apply filter"), true },
        { Checkpoint::BeforeFilterStep, colour, false, QStringLiteral("Apply filter"), true },
        { Checkpoint::BeforeFilterStep, gray, false, QStringLiteral("Apply filter"), true },
        { Checkpoint::BeforeGeometry, colour, false, QStringLiteral("Apply filter"), false },
        { Checkpoint::BeforeGamma, colour, true, QStringLiteral("Apply filter"), false },
        { Checkpoint::BeforeWindow, gray, false, QStringLiteral("Apply filter"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.point));
        SCOPED_TRACE(c.file.toStdString());
        QFile::remove(LogPath());
        const auto thread = Run(c.file, true, [&](Thread& t) {
            // A step and a gamma are set so that there is work left to skip at the later
            // checkpoints. The zeroed rectangle stands for the whole image.
            _MULTIPLE_BIG_WIN_FILTER step {};
            step.Kind = 8; // whole image
            t.Filter().FilterSteps.push_back(step);
            t.Filter().Gamma = 2.0;
            // The hook is stored in the thread object, so it holds its own copy of the case. The
            // reference to the thread stays valid because the hook lives no longer than the
            // thread.
            t.SetCheckpointHook([&t, c](Checkpoint point) {
                if (point != c.point)
                    return;
                if (c.interruption)
                    t.requestInterruption();
                else
                    t.Terminate();
            });
        });
        // Both kinds of request have to show here, so the owner needs to ask only this one
        // function after a stop.
        EXPECT_TRUE(thread->TerminateRequested());
        // A stop inside the processing chain ends the chain; the thread then finishes as usual.
        const bool inChain = !c.lastLogged.startsWith(QStringLiteral("Get params")) && !c.lastLogged.isEmpty()
                             && !c.lastLogged.startsWith(QStringLiteral("File not found"));
        EXPECT_EQ(Logged(QStringLiteral("Execute"), QStringLiteral("Finished")), inChain);
        // Neither end line may appear even when Execute logs "Finished": a stop leaves the
        // processing functions early and Execute alone closes in the usual way.
        EXPECT_FALSE(Logged(QStringLiteral("ApplyFilter"), QStringLiteral("Finished")));
        EXPECT_FALSE(Logged(QStringLiteral("ApplyFilterWithImageDataClass"), QStringLiteral("Finished")));
        const QStringList lines = LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QString lastExecute;
        for (const QString& line : lines) {
            const int at = line.indexOf(QStringLiteral("TLoadBitmapToImageEnThread::Execute /\\ "));
            // Each later match overwrites the earlier one, so the text after the last Execute
            // sender remains.
            if (at >= 0)
                lastExecute = line.mid(at + int(strlen("TLoadBitmapToImageEnThread::Execute /\\ ")));
        }
        EXPECT_EQ(lastExecute, inChain ? QStringLiteral("Finished") : c.lastLogged);
        EXPECT_EQ(Logged(QStringLiteral("Execute"), QStringLiteral("Apply filter")), inChain);
        // The stop at FilterBegin comes before the "Begin" line of ApplyFilter; at the later
        // checkpoints that line has already been written, for gray images too.
        EXPECT_EQ(Logged(QStringLiteral("ApplyFilter"), QStringLiteral("Begin")),
                  inChain && c.point != Checkpoint::FilterBegin);
        if (c.loadedImage) {
            // In the gray cases the bitmap is untouched even at BeforeWindow, after the filter
            // step. Gray work goes on in a separate buffer, and a stop leaves it there without
            // writing it back.
            EXPECT_EQ(thread->Bitmap(), Loaded(c.file));
        } else if (c.point == Checkpoint::BeforeLoad || c.file == missing) {
            EXPECT_TRUE(thread->Bitmap().IsEmpty()); // no placeholder after a stop
        }
        // Stopped after the step: the negative is there, the gamma is not.
        if (c.point == Checkpoint::BeforeGeometry || c.point == Checkpoint::BeforeGamma) {
            // Colour steps do change the bitmap directly, so a stop after the step keeps its
            // effect. Gamma 2.0 would alter the values further, so equality with the plain
            // negative proves that it did not run.
            PixelBitmap negative = Loaded(c.file);
            for (std::size_t i = 0; i < negative.SizeInBytes(); ++i)
                negative.Data()[i] = std::uint8_t(255 - negative.Data()[i]);
            EXPECT_EQ(thread->Bitmap(), negative);
        }
    }
}

namespace {

// A gray DICOM image whose stored values are value(x, y); window and
// intercept elements only when given.
struct GrayDicom {
    int bitsAllocated = 16;
    int bitsStored = 12;
    QString photometric = QStringLiteral("MONOCHROME2");
    // An empty optional leaves the element out of the file, which is not the same as writing 0:
    // the tests use a written width of 0 as a case of its own.
    std::optional<double> windowCenter, windowWidth, intercept;
};

QString WriteGrayDicom(const TestDataFolders& folders, const QString& name, const GrayDicom& d,
                       const std::function<std::uint32_t(int, int)>& value)
{
    DicomFixture fixture;
    fixture.columns = 8;
    fixture.rows = 4;
    fixture.bitsAllocated = d.bitsAllocated;
    fixture.bitsStored = d.bitsStored;
    fixture.photometric = d.photometric;
    // The size passed here has to match the columns and rows set above, 8 x 4 with a single frame.
    // The frame number is ignored, since value depends on the position only.
    fixture.pixels = DicomFixtureWriter::GrayPixels(8, 4, 1, d.bitsAllocated, [&](int x, int y, int) { return value(x, y); });
    fixture.Add(0x0008, 0x0060, QStringLiteral("CS"), "CT");
    if (d.windowCenter)
        fixture.Add(0x0028, 0x1050, QStringLiteral("DS"), QByteArray::number(*d.windowCenter));
    if (d.windowWidth)
        fixture.Add(0x0028, 0x1051, QStringLiteral("DS"), QByteArray::number(*d.windowWidth));
    if (d.intercept) {
        fixture.Add(0x0028, 0x1052, QStringLiteral("DS"), QByteArray::number(*d.intercept));
        // The slope is written along with the intercept and is 1, so only the shift separates
        // stored from rescaled values.
        fixture.Add(0x0028, 0x1053, QStringLiteral("DS"), "1");
    }
    const QString path = folders.Root() + QLatin1Char('/') + name;
    QString error;
    EXPECT_TRUE(DicomFixtureWriter::WriteFile(fixture, path, &error)) << error.toStdString();
    return path;
}

// What the gray path must deliver for a file: the filter process over the
// loaded bitmap with the given window.
PixelBitmap Windowed(const QString& path, bool invert, int bitsStored, double intercept, double centre, double width)
{
    const PixelBitmap loaded = Loaded(path);
    // The stored bits matter for the inversion: with 12 of them a stored 0 becomes 4095, and with
    // 16 it would become 65535.
    TImageDataFilterProcessClass process(true, invert);
    EXPECT_TRUE(process.LoadBitmapFromImageData(&loaded, bitsStored));
    process.ApplyWindowLevel(intercept, centre, width);
    PixelBitmap out;
    process.ImageDataToBitmap(&out);
    return out;
}

} // namespace

TEST_F(LoadThreadTest, GrayWindowIsTakenInStoredUnitsWithTheIntercept)
{
    // Stored values 100 .. 3200 (M = 3200).
    const auto value = [](int x, int y) { return std::uint32_t(100 + (y * 8 + x) * 100); };
    const double M = 3200;
    struct Case {
        const char* name;
        GrayDicom dicom;
        double width, centre, intercept;
    };
    // A header window is kept only if its width is above 0 and not above M, and its centre minus
    // the intercept does not pass M. Centre 40 with intercept -1024 is 1064 in stored units and
    // stays; 2500 is 3524, above 3200, and is replaced. The replacement has width M and centre M /
    // 2 plus the intercept: 1600 - 1024 = 576.
    const Case cases[] = {
        { "header window of a CT slice", { 16, 12, QStringLiteral("MONOCHROME2"), 40, 400, -1024 }, 400, 40, -1024 },
        { "no header window, intercept", { 16, 12, QStringLiteral("MONOCHROME2"), {}, {}, -1024 }, M, M / 2 - 1024, -1024 },
        { "centre past M in stored units", { 16, 12, QStringLiteral("MONOCHROME2"), 2500, 400, -1024 }, M, M / 2 - 1024, -1024 },
        { "header width 0", { 16, 12, QStringLiteral("MONOCHROME2"), 1000, 0, {} }, M, M / 2, 0 },
        { "header width past M", { 16, 12, QStringLiteral("MONOCHROME2"), 1000, 4000, {} }, M, M / 2, 0 },
        { "centre past M", { 16, 12, QStringLiteral("MONOCHROME2"), 3300, 100, {} }, M, M / 2, 0 },
        { "header window kept", { 16, 12, QStringLiteral("MONOCHROME2"), 1000, 800, 0 }, 800, 1000, 0 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a file name of its own, so no case reads the file of another.
        const QString path = WriteGrayDicom(m_folders, QStringLiteral("window%1.dcm").arg(n++), c.dicom, value);
        const auto thread = Run(path);
        ASSERT_FALSE(thread->LoadFailed()) << thread->LoadResult().ErrorText().toStdString();
        ASSERT_TRUE(thread->IsGray());
        EXPECT_DOUBLE_EQ(thread->WindowWidth(), c.width);
        EXPECT_DOUBLE_EQ(thread->WindowCenter(), c.centre);
        EXPECT_DOUBLE_EQ(thread->Filter().RescaleIntercept, c.intercept);
        EXPECT_EQ(thread->Bitmap(), Windowed(path, false, 12, c.intercept, c.centre, c.width));
    }
}

TEST_F(LoadThreadTest, SixteenBitMonochrome1IsInvertedAndWrittenBackAsTheComplement)
{
    const auto value = [](int x, int y) { return std::uint32_t((y * 8 + x) * 120); }; // 0 .. 3720
    const QString path = WriteGrayDicom(m_folders, QStringLiteral("mono1.dcm"),
                                        { 16, 12, QStringLiteral("MONOCHROME1"), {}, {}, {} }, value);
    const auto thread = Run(path);
    ASSERT_FALSE(thread->LoadFailed());
    // Inverted within 12 bits: M = 4095 − 0.
    EXPECT_DOUBLE_EQ(thread->WindowWidth(), 4095);
    // The width is 4095 although the largest stored value is 3720: after the inversion the stored
    // 0 is the largest value in the buffer.
    const PixelBitmap expected = Windowed(path, true, 12, 0, 4095 / 2.0, 4095);
    EXPECT_EQ(thread->Bitmap(), expected);
    // Stored 0 is the buffer's maximum, windowed to the top of the range and
    // complemented: the result keeps the file's polarity.
    EXPECT_LT(thread->Bitmap().GrayAt(0, 0), thread->Bitmap().GrayAt(7, 3));
    // The darkest pixel does not reach 0: 65535 - 65025 = 510 is its lower limit, because the
    // window ends below the full 16-bit range before the complement is taken.
    EXPECT_GE(thread->Bitmap().GrayAt(0, 0), 65535 - 65025);
    // Shows that inverting makes a visible difference for this file; otherwise the comparison
    // above would also pass without it.
    EXPECT_NE(thread->Bitmap(), Windowed(path, false, 12, 0, 4095 / 2.0, 4095));
}

TEST_F(LoadThreadTest, EightBitMonochrome1IsNotInverted)
{
    const auto value = [](int x, int y) { return std::uint32_t(10 + (y * 8 + x) * 7); }; // 10 .. 227
    const QString mono1 = WriteGrayDicom(m_folders, QStringLiteral("mono1-8.dcm"),
                                         { 8, 8, QStringLiteral("MONOCHROME1"), {}, {}, {} }, value);
    const auto thread = Run(mono1);
    ASSERT_FALSE(thread->LoadFailed());
    EXPECT_EQ(thread->Bitmap().BitCount(), 8);
    // The expected image is made without inversion, and its window is taken from the stored
    // maximum 10 + 31 * 7 = 227. With inversion the stored 10 would have become 245 and changed
    // the window as well.
    EXPECT_EQ(thread->Bitmap(), Windowed(mono1, false, 8, 0, 227 / 2.0, 227));
    // Brighter with the stored value, as for MONOCHROME2.
    EXPECT_LT(thread->Bitmap().GrayAt(0, 0), thread->Bitmap().GrayAt(7, 3));
}
