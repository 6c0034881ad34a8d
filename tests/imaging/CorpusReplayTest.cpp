/*
 * Runs the files of the corpus folder through the image loader and the DICOM header readers, and
 * on request writes seed files for that folder. The replay test reads a file in the parent and
 * forks; the child puts limits on itself, calls LoadEveryWay and reports only through its exit
 * status. 0 means consistent results, 3 and 4 mean a result that contradicts itself, and a signal
 * means a crash or an exceeded limit. The seed test builds DICOM fixtures and Qt pictures in
 * memory and is independent of the replay.
 */
#include "imaging/io/ImageLoader.h"

#include "tests/support/DicomFixtureWriter.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString CorpusDir() { return QStringLiteral(TERVAN_TEST_DATA_DIR "/imaging/corpus"); }

// Loads one file in every way the program does.
void LoadEveryWay(const QByteArray& bytes, const QString& name)
{
    for (auto mode : { ImageLoader::Mode::Native, ImageLoader::Mode::Display }) {
        PixelBitmap bitmap;
        ImageParams params;
        ImageLoader::Options options;
        options.mode = mode;
        const ImagingResult r = ImageLoader::LoadFromBytes(bytes, name, &bitmap, &params, options);
        if (r.ok() && bitmap.IsEmpty())
            _exit(3); // success without pixels
        // A failure must carry a text to show. The child leaves with _exit because a gtest failure
        // recorded here would stay in the child's own memory and never reach the parent.
        if (!r.ok() && r.ErrorText().isEmpty())
            _exit(4);
        // Frames count from 0, so a file with 2 frames is loaded again with frame 1. The second
        // result is ignored: this call only has to return.
        if (r.ok() && params.frameCount > 1) {
            options.frame = params.frameCount - 1;
            ImageLoader::LoadFromBytes(bytes, name, &bitmap, &params, options);
        }
    }
    DicomTagList tags;
    ImageParams params;
    // Pictures that are not DICOM come through here too, so both readers also have to return on
    // foreign bytes.
    ImageLoader::ReadDicomHeaderFromBytes(bytes, &tags, &params);
    ImageLoader::ReadDicomDataSetFromBytes(bytes, &tags);
}

// Each corpus file is loaded in a child process under a 2 GiB address-space
// limit and a 30 s CPU limit: it must end with a result, never a crash, an
// abort or a runaway allocation. The decoding itself runs in the real decoder
// helper (the child starts its own); the header reads stay in the child.
TEST(CorpusReplay, EveryFileGivesAResult)
{
    // The listing does not descend, so the dicomdir subfolder, which has its own test, is left
    // out.
    const QFileInfoList files = QDir(CorpusDir()).entryInfoList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << CorpusDir().toStdString();
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) // AddressSanitizer's shadow alone is larger
            // The cast comes before the shift because 2 << 30 does not fit a 32-bit int.
            rlimit memory { rlim_t(2) << 30, rlim_t(2) << 30 };
            setrlimit(RLIMIT_AS, &memory);
#endif
            rlimit cpu { 30, 30 };
            setrlimit(RLIMIT_CPU, &cpu);
            // The CPU limit does not count time spent waiting. The alarm ends a child that blocks,
            // by SIGALRM after 60 seconds of real time.
            alarm(60);
            LoadEveryWay(bytes, info.fileName());
            // Without this exit the child would go on with the parent's loop and fork children of
            // its own.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << info.fileName().toStdString() << " ended by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        // The exit code counts only after a normal exit: for a child ended by SIGABRT those bits
        // are 0 and would look like success.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << info.fileName().toStdString();
        }
    }
}

// Writes the seed files of the corpus (fixtures of every kind) when
// TERVAN_WRITE_CORPUS names a folder; skipped otherwise.
TEST(CorpusReplay, WriteSeeds)
{
    const QString target = qEnvironmentVariable("TERVAN_WRITE_CORPUS");
    if (target.isEmpty())
        GTEST_SKIP() << "TERVAN_WRITE_CORPUS not set";
    QDir().mkpath(target);
    // ASSERT_TRUE returns from the lambda only, so a seed that cannot be opened fails the test
    // while the later ones are still written.
    auto save = [&](const QString& name, const QByteArray& bytes) {
        QFile f(target + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    using S = DicomFixture::Syntax;
    // Baseline JPEG is not among these 12-bit pictures; the 8-bit RGB picture below covers it.
    const std::pair<S, const char*> syntaxes[] = { { S::ImplicitLittle, "implicit" }, { S::ExplicitLittle, "explicit" },
                                                   { S::ExplicitBig, "big" }, { S::Deflated, "deflated" },
                                                   { S::JpegLossless, "jpegll" }, { S::JpegLs, "jpegls" },
                                                   { S::Jpeg2000Lossless, "j2k" } };
    for (const auto& [syntax, name] : syntaxes) {
        DicomFixture f;
        f.columns = syntax == S::Jpeg2000Lossless ? 64 : 8;
        f.rows = syntax == S::Jpeg2000Lossless ? 32 : 6;
        // More than one frame is needed to reach the last-frame load in LoadEveryWay. GrayPixels
        // below is given the same count.
        f.frames = 2;
        f.bitsStored = 12;
        f.syntax = syntax;
        f.pixels = DicomFixtureWriter::GrayPixels(f.columns, f.rows, 2, 16, [](int x, int y, int fr) { return std::uint32_t(x * 300 + y + fr); });
        f.Add(0x0010, 0x0010, QStringLiteral("PN"), "Seed^Name");
        // Window centre 2000 and width 4000 span about 0 to 4000, nearly the whole 12-bit range of
        // 0 to 4095.
        f.Add(0x0028, 0x1050, QStringLiteral("DS"), "2000");
        f.Add(0x0028, 0x1051, QStringLiteral("DS"), "4000");
        const QByteArray bytes = DicomFixtureWriter::Write(f);
        ASSERT_FALSE(bytes.isEmpty()) << name;
        save(QStringLiteral("seed-gray-%1.dcm").arg(QLatin1String(name)), bytes);
        if (syntax == S::Jpeg2000Lossless) {
            // The first fragment on its own is a bare JPEG 2000 codestream.
            const int start = int(bytes.indexOf(QByteArray("\xFF\x4F\xFF\x51", 4)));
            // These bytes are the little-endian item tag that opens the next fragment. Searching
            // from start skips the items before the codestream, and the length 4 is given because
            // the tag contains a zero byte.
            const int end = int(bytes.indexOf(QByteArray("\xFE\xFF\x00\xE0", 4), start));
            save(QStringLiteral("seed-codestream.j2k"), bytes.mid(start, end - start));
        }
    }
    DicomFixture rgb;
    rgb.columns = 4;
    rgb.rows = 4;
    rgb.samples = 3;
    rgb.bitsAllocated = rgb.bitsStored = 8;
    rgb.photometric = QStringLiteral("RGB");
    // With x and y up to 3 and c up to 2 the largest value is 180 + 9 + 2 = 191, so nothing wraps
    // in 8 bits.
    rgb.pixels = DicomFixtureWriter::ColourPixels(4, 4, 1, [](int x, int y, int, int c) { return std::uint8_t(x * 60 + y * 3 + c); });
    for (S s : { S::ExplicitLittle, S::JpegBaseline }) {
        rgb.syntax = s;
        // The file name carries the number of the enum value, so reordering Syntax renames these
        // seeds.
        save(QStringLiteral("seed-rgb-%1.dcm").arg(int(s)), DicomFixtureWriter::Write(rgb));
    }
    // The loop left JpegBaseline set. The pixels stay as they are and only their label changes to
    // YBR_FULL, without a colour conversion.
    rgb.syntax = S::ExplicitLittle;
    rgb.photometric = QStringLiteral("YBR_FULL");
    save(QStringLiteral("seed-ybr.dcm"), DicomFixtureWriter::Write(rgb));
    DicomFixture palette;
    palette.columns = 4;
    palette.rows = 2;
    palette.bitsAllocated = palette.bitsStored = 8;
    palette.photometric = QStringLiteral("PALETTE COLOR");
    palette.pixels = { 0, 1, 2, 3, 0, 1, 2, 3 };
    // The pixels are indices into these three tables: 0 is blue, 1 red, 2 green and 3 a middle
    // grey. A pixel value above 3 would have no entry.
    palette.paletteRed = { 0, 0xFFFF, 0, 0x8000 };
    palette.paletteGreen = { 0, 0, 0xFFFF, 0x8000 };
    palette.paletteBlue = { 0xFFFF, 0, 0, 0x8000 };
    palette.preamble = false;
    save(QStringLiteral("seed-palette.dcm"), DicomFixtureWriter::Write(palette));

    QImage image(6, 4, QImage::Format_RGB888);
    image.fill(QColor(1, 2, 3));
    for (const char* format : { "png", "jpeg", "bmp", "tiff" }) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, format).write(image);
        save(QStringLiteral("seed-picture.%1").arg(QLatin1String(format)), bytes);
    }
}

} // namespace
