#include "imaging/io/DecoderClient.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageDecodeMessages.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/ParallelCopy.h"
#include "imaging/io/SharedPixels.h"
#include "imaging/io/SharedPixelsView.h"
#include "imaging/load/TLoadBitmapToImageEnThread.h"

#include "tests/support/DicomFixtureWriter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// Helper processes the test process started, by their name: "tervan-decoder",
// or "tervan-hang" once a hanging request has arrived.
QList<pid_t> HelperChildren(const QByteArray& name = "tervan-")
{
    QList<pid_t> found;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || !line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1).startsWith(name))
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[0] != "Z" && fields[1] == self.toLatin1())
            found.append(pid);
    }
    return found;
}

// Waits (without a time bound that could fail on a busy machine) until a helper
// is working on a hanging request, and returns its pid; -1 when the caller
// ended first (the request never hung).
pid_t WaitForBusyHelper(const std::function<bool()>& callerDone)
{
    while (!callerDone()) {
        const QList<pid_t> pids = HelperChildren("tervan-hang");
        if (!pids.isEmpty())
            return pids.first();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

bool IsGerman(const QString& text)
{
    for (const char* english : { "Unable", "unable", "error", "Error", "failed", "image data" })
        if (text.contains(QLatin1String(english)))
            return false;
    return !text.isEmpty();
}

// The test-only kinds (hang, abort, probe) exist only in helpers started while
// TERVAN_DECODER_TEST_KINDS=1: each test starts from an empty pool and leaves
// one behind, so the other suites never meet such a helper.
class DecoderHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DecoderClient::ShutDownIdle();
        qputenv("TERVAN_DECODER_TEST_KINDS", "1");
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override
    {
        DecoderClient::ShutDownIdle();
        qunsetenv("TERVAN_DECODER_TEST_KINDS");
    }

    QString WritePicture(const QString& name) const
    {
        const QString path = m_dir.filePath(name);
        QImage image(64, 48, QImage::Format_RGB888);
        image.fill(QColor(10, 200, 30));
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    static void ExpectLoads(const QString& path)
    {
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult r = ImageLoader::Load(path, &bitmap, &params);
        EXPECT_TRUE(r.ok()) << r.ErrorText().toStdString();
        EXPECT_EQ(bitmap.Width(), 64);
        EXPECT_EQ(bitmap.Height(), 48);
    }

    QTemporaryDir m_dir;
};

// One flipped byte in the JFIF segment made GDCM's JPEG codec assert and end
// the program. Now the helper dies instead: a damaged file with a German text,
// and the next load (a new helper) works.
TEST_F(DecoderHelperTest, JpegWithAForeignJfifVersionIsADamagedFileAndTheNextLoadWorks)
{
    DicomFixture f;
    f.columns = 32;
    f.rows = 24;
    f.bitsAllocated = f.bitsStored = 8;
    f.syntax = DicomFixture::Syntax::JpegBaseline;
    f.pixels = DicomFixtureWriter::GrayPixels(32, 24, 1, 8, [](int x, int y, int) { return std::uint32_t(x * 7 + y); });
    QString error;
    const QByteArray written = DicomFixtureWriter::Write(f, &error);
    ASSERT_FALSE(written.isEmpty()) << error.toStdString();
    // GDCM's encoder writes no JFIF segment: put one after the fragment's SOI
    // (18 bytes, so the item length stays even).
    const qsizetype soi = written.indexOf(QByteArray("\xFF\xD8\xFF", 3));
    ASSERT_GT(soi, 8);
    ASSERT_EQ(written.mid(soi - 8, 4), QByteArray("\xFE\xFF\x00\xE0", 4));
    const auto withJfif = [&](char major) {
        QByteArray bytes = written;
        const QByteArray app0("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
        bytes.insert(soi + 2, app0);
        bytes[soi + 2 + 9] = major;
        quint32 length = 0;
        std::memcpy(&length, bytes.constData() + soi - 4, 4);
        length += 18;
        std::memcpy(bytes.data() + soi - 4, &length, 4);
        return bytes;
    };
    const QByteArray good = withJfif(1);
    const QByteArray flipped = withJfif(2); // one byte differs: JFIF major version 2

    const QString goodPath = m_dir.filePath(QStringLiteral("good.dcm"));
    const QString badPath = m_dir.filePath(QStringLiteral("jfif.dcm"));
    QFile out(badPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(flipped);
    out.close();
    QFile outGood(goodPath);
    ASSERT_TRUE(outGood.open(QIODevice::WriteOnly));
    outGood.write(good);
    outGood.close();

    for (auto mode : { ImageLoader::Mode::Native, ImageLoader::Mode::Display }) {
        for (bool fromBytes : { false, true }) {
            SCOPED_TRACE(int(mode) * 10 + int(fromBytes));
            PixelBitmap bitmap;
            ImageParams params;
            ImageLoader::Options options;
            options.mode = mode;
            const ImagingResult r = fromBytes ? ImageLoader::LoadFromBytes(flipped, QStringLiteral("x.dcm"), &bitmap,
                                                                           &params, options)
                                              : ImageLoader::Load(badPath, &bitmap, &params, options);
            EXPECT_EQ(r.code, ImagingCode::FormatIncorrect);
            EXPECT_TRUE(IsGerman(r.ErrorText())) << r.ErrorText().toStdString();
            EXPECT_TRUE(bitmap.IsEmpty());

            PixelBitmap next;
            const ImagingResult again = ImageLoader::Load(goodPath, &next, &params, options);
            ASSERT_TRUE(again.ok()) << again.ErrorText().toStdString();
            EXPECT_EQ(next.Width(), 32);
            EXPECT_EQ(next.Height(), 24);
        }
    }

    // Transcoding the user's file decodes it in the helper too.
    const QString target = m_dir.filePath(QStringLiteral("out.dcm"));
    const ImagingResult transcoded = DicomWriter::Transcode(badPath, target, DicomTagList());
    EXPECT_EQ(transcoded.code, ImagingCode::FormatIncorrect);
    EXPECT_FALSE(QFile::exists(target));
    const ImagingResult fine = DicomWriter::Transcode(goodPath, target, DicomTagList());
    EXPECT_TRUE(fine.ok()) << fine.ErrorText().toStdString();
}

// A helper killed in the middle of a load: the loading thread ends with the
// placeholder and a damaged-file result; the next load gets a new helper.
TEST_F(DecoderHelperTest, HelperKilledMidLoadGivesThePlaceholderAndIsReplaced)
{
    const QString hanging = WritePicture(QStringLiteral("tervan-hang.png"));
    const QString normal = WritePicture(QStringLiteral("normal.png"));

    TLoadBitmapToImageEnThread thread;
    thread.SetFileName(hanging, false);
    thread.start();
    const pid_t busy = WaitForBusyHelper([&] { return thread.isFinished(); });
    ASSERT_GT(busy, 0);
    ASSERT_EQ(::kill(busy, SIGKILL), 0);
    ASSERT_TRUE(thread.wait());
    QApplication::processEvents();
    EXPECT_TRUE(thread.LoadFailed());
    EXPECT_EQ(thread.LoadResult().code, ImagingCode::FormatIncorrect);
    EXPECT_TRUE(IsGerman(thread.LoadResult().ErrorText()));
    EXPECT_EQ(thread.Bitmap().Width(), 300); // the placeholder
    EXPECT_EQ(thread.Bitmap().Height(), 300);

    ExpectLoads(normal);
    EXPECT_NE(DecoderClient::IdleHelperPid(), busy);
}

// A stop ends a decode that would never finish: the call returns Cancelled
// (the client polls the flag while it waits), the helper is gone, and the
// next request gets a fresh one.
TEST_F(DecoderHelperTest, StopEndsAHangingDecodeAndKillsItsHelper)
{
    std::atomic_bool stop { false };
    std::atomic_bool done { false };
    ImagingResult result;
    std::thread caller([&] {
        DecoderClient::Reply reply;
        result = DecoderClient::Call(DecoderRequestKind::TestHang, QByteArray(), QStringLiteral("hang"), &stop, &reply);
        done = true;
    });
    const pid_t busy = WaitForBusyHelper([&] { return done.load(); });
    stop = true;
    caller.join();
    ASSERT_GT(busy, 0);
    EXPECT_EQ(result.code, ImagingCode::Cancelled);
    EXPECT_FALSE(HelperChildren().contains(busy)); // killed and reaped
    EXPECT_EQ(::kill(busy, 0), -1);

    ExpectLoads(WritePicture(QStringLiteral("after.png")));

    // The same through the image loader's own stop flag.
    const QString hanging = WritePicture(QStringLiteral("tervan-hang.png"));
    stop = false;
    done = false;
    DecoderClient::ShutDownIdle();
    std::thread loader([&] {
        PixelBitmap bitmap;
        ImageParams params;
        ImageLoader::Options options;
        options.cancel = &stop;
        result = ImageLoader::Load(hanging, &bitmap, &params, options);
        done = true;
    });
    const pid_t loading = WaitForBusyHelper([&] { return done.load(); });
    stop = true;
    loader.join();
    ASSERT_GT(loading, 0);
    EXPECT_EQ(result.code, ImagingCode::Cancelled);
    EXPECT_EQ(::kill(loading, 0), -1);
}

// An abort inside the helper (what GDCM's asserts do) and a request kind the
// helper does not know both come back as a damaged file, never as success.
TEST_F(DecoderHelperTest, AbortAndUnknownKindAreDamagedResults)
{
    for (auto kind : { DecoderRequestKind::TestAbort, DecoderRequestKind(77) }) {
        DecoderClient::Reply reply;
        const ImagingResult r = DecoderClient::Call(kind, QByteArray(), QStringLiteral("x"), nullptr, &reply);
        EXPECT_EQ(r.code, ImagingCode::FormatIncorrect);
        EXPECT_TRUE(IsGerman(r.ErrorText()));
        EXPECT_TRUE(reply.body.isEmpty());
        EXPECT_EQ(reply.fd, -1);
    }
    ExpectLoads(WritePicture(QStringLiteral("after.png")));
}

// From inside the helper: no network socket, no fork, no exec, and none of
// the program's descriptors (here one opened without close-on-exec).
TEST_F(DecoderHelperTest, HelperHasNoNetworkForkExecOrInheritedDescriptors)
{
    const QString marker = m_dir.filePath(QStringLiteral("leak-marker"));
    QFile(marker).open(QIODevice::WriteOnly);
    const int leaked = ::open(QFile::encodeName(marker).constData(), O_RDONLY); // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    DecoderClient::Reply reply;
    const ImagingResult r = DecoderClient::Call(DecoderRequestKind::TestProbe, QByteArray(), QStringLiteral("probe"),
                                                nullptr, &reply);
    ::close(leaked);
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    QDataStream in(reply.body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 socketErrno = 0, forkErrno = 0, execErrno = 0;
    QStringList openFds;
    in >> socketErrno >> forkErrno >> execErrno >> openFds;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_FALSE(openFds.contains(QFileInfo(marker).canonicalFilePath())) << openFds.join(u' ').toStdString();
    if (socketErrno == 0)
        GTEST_SKIP() << "the kernel refused the seccomp filter here; the helper runs with its limits only";
    EXPECT_EQ(socketErrno, EPERM);
    EXPECT_EQ(forkErrno, EPERM);
    EXPECT_EQ(execErrno, EPERM);
}

// Pixels come back in a memfd the helper still holds: the program reads only
// one sealed against shrinking (a helper cutting it under the copy would
// fault the program) and at least as large as the reply says.
TEST(SharedPixelsTest, OnlySealedLargeEnoughMemfdsAreRead)
{
    std::vector<std::uint8_t> pixels(6 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i * 9);
    const int sealed = SharedPixels::Write(pixels.data(), pixels.size());
    ASSERT_GE(sealed, 0);
    PixelBitmap bitmap;
    ASSERT_TRUE(SharedPixels::ReadBitmap(sealed, 6, 4, 1, 8, &bitmap));
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap.Data(), bitmap.Data() + bitmap.SizeInBytes()), pixels);
    EXPECT_FALSE(SharedPixels::ReadBitmap(sealed, 6, 5, 1, 8, &bitmap)); // larger than the memfd
    EXPECT_TRUE(bitmap.IsEmpty());
    ::close(sealed);

    const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(::write(unsealed, pixels.data(), pixels.size()), ssize_t(pixels.size()));
    EXPECT_FALSE(SharedPixels::ReadBitmap(unsealed, 6, 4, 1, 8, &bitmap));
    ::close(unsealed);
}

// The program keeps the helper's reply memfd mapped between replies: a reply
// in the same memfd is read through the same mapping, one that grew is
// mapped again (never read past the old mapping), and a size beyond the
// memfd is refused.
TEST(SharedPixelsTest, KeptMappingFollowsTheHelpersMemfd)
{
    SharedPixelsView view;
    const std::vector<std::uint8_t> first(4096, 7);
    const int a = SharedPixels::Write(first.data(), first.size());
    ASSERT_GE(a, 0);
    const std::uint8_t* mapped = view.Map(a, first.size());
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[4095], 7);
    ::close(a);

    const std::vector<std::uint8_t> second(4096, 9);
    const int b = SharedPixels::Write(second.data(), second.size());
    ASSERT_GE(b, 0);
    EXPECT_EQ(view.Map(b, second.size()), mapped);
    EXPECT_EQ(mapped[0], 9);
    EXPECT_EQ(view.Map(b, 3 << 20), nullptr); // more than the memfd holds
    ::close(b);

    std::vector<std::uint8_t> larger(2 << 20, 11);
    larger.back() = 12;
    const int c = SharedPixels::Write(larger.data(), larger.size());
    ASSERT_GE(c, 0);
    const std::uint8_t* grown = view.Map(c, larger.size());
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[larger.size() - 1], 12);
    ::close(c);
}

// A large picture is copied into the memfd in parts on several threads: every
// byte arrives, also in a last part shorter than the others, in the kept memfd
// and in a one-off one beyond it.
TEST(SharedPixelsTest, LargePicturesArriveWhole)
{
    for (const std::size_t size : {ParallelCopy::MinParallelBytes + 13, std::size_t(9 << 20) + 4097,
                                   SharedPixels::KeptMemfdBytes + 4099}) {
        std::vector<std::uint8_t> pixels(size);
        for (std::size_t i = 0; i < size; ++i)
            pixels[i] = std::uint8_t((i * 2654435761u) >> 13);
        const int fd = SharedPixels::Write(pixels.data(), pixels.size());
        ASSERT_GE(fd, 0) << size;
        std::vector<std::uint8_t> back(size);
        ASSERT_TRUE(SharedPixels::ReadExactly(fd, back.data(), back.size())) << size;
        EXPECT_TRUE(back == pixels) << size;
        ::close(fd);
    }
}

// The helper answers every request in the same memfd. While a reply is read,
// its helper must not serve another load: a second loading thread used to get
// it from the pool at once and overwrite the pixels under the first one.
TEST_F(DecoderHelperTest, PixelsOfAHeldReplyStayWhileAnotherLoadRuns)
{
    const auto write = [this](const QString& name, const QColor& colour) {
        const QString path = m_dir.filePath(name);
        QImage image(64, 48, QImage::Format_RGB888);
        image.fill(colour);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    };
    const QString red = write(QStringLiteral("red.png"), QColor(200, 10, 10));
    const QString blue = write(QStringLiteral("blue.png"), QColor(10, 10, 200));

    ImageDecodeRequest request;
    request.path = QFileInfo(red).absoluteFilePath();
    request.nameHint = red;
    DecoderClient::Reply reply;
    ASSERT_TRUE(DecoderClient::Call(DecoderRequestKind::DecodeImage, request.ToBytes(), red, nullptr, &reply).ok());
    ImageDecodeReply decoded;
    ASSERT_TRUE(decoded.FromBytes(reply.body));
    ASSERT_TRUE(decoded.result.ok());
    ASSERT_EQ(decoded.bitCount, 24);

    PixelBitmap other;
    ImageParams params;
    ASSERT_TRUE(ImageLoader::Load(blue, &other, &params).ok());
    ASSERT_EQ(other.BitCount(), 24);
    EXPECT_EQ(other.Data()[2], 200);

    PixelBitmap held;
    ASSERT_TRUE(SharedPixels::ReadBitmap(reply.fd, decoded.width, decoded.height, 3, 24, &held));
    EXPECT_EQ(held.Data()[0], 200);
    EXPECT_EQ(held.Data()[2], 10);
    const std::uint8_t* inPlace = reply.Pixels(held.SizeInBytes());
    ASSERT_NE(inPlace, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(inPlace, inPlace + held.SizeInBytes()),
              std::vector<std::uint8_t>(held.Data(), held.Data() + held.SizeInBytes()));
}

// A picture whose data Qt's plugin cannot decode: the user reads German,
// Qt's English reason ("Unable to read image data") stays in the log.
TEST_F(DecoderHelperTest, QtsEnglishErrorTextStaysOutOfTheMessage)
{
    QImage image(40, 30, QImage::Format_RGB888);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixelColor(x, y, QColor(x * 6, y * 8, 100));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // Scramble the compressed pixels, keep the chunks and the end marker.
    const qsizetype idat = png.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    for (qsizetype i = idat + 6; i < idat + 40 && i < png.size() - 12; ++i)
        png[i] = char(0xA5 ^ png[i]);

    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r
        = ImageLoader::LoadFromBytes(png, QStringLiteral("x.png"), &bitmap, &params, ImageLoader::Options());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(IsGerman(r.ErrorText())) << r.ErrorText().toStdString();
    EXPECT_FALSE(r.detail.isEmpty());
}

} // namespace
