/*
 * Runs TCheckDVTFileThread from end to end on synthetic DICOM files. A typical test writes slices
 * into a source folder, hands the thread a source and a target path, waits for it, and then
 * compares the result code, the file list, the reported source and what lies in the target folder.
 * The fixture holds the temporary folders and the recorded progress that these steps share. Result
 * 1 comes with a filled target; the refusals of an allowed target and the stop leave no target
 * folder. The last test calls the static number parser directly and needs neither folders nor a
 * thread.
 */
#include "DicomVolumeFixtures.h"

#include "imaging/io/ImageLoader.h"
#include "imaging/volume/TCheckDVTFileThread.h"

#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

using namespace DicomVolumeFixtures;

namespace {

// GoogleTest builds a new fixture for each TEST_F, so folders and progress start fresh. Sources
// hang off the root, while the target lies below the work folder of the client data directory,
// where these tests expect it to be accepted.
class CheckDVTFileThreadTest : public ::testing::Test {
protected:
    // Creates work and source but not the target, so a target folder found after a refusal can
    // only come from the thread. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(m_folders.IsValid());
        ASSERT_TRUE(QDir().mkpath(Work()));
        ASSERT_TRUE(QDir().mkpath(Source()));
    }

    QString Work() const { return m_folders.ClientDataDir() + QStringLiteral("/work"); }
    QString Target() const { return Work() + QStringLiteral("/volume"); }
    QString Source() const { return m_folders.Root() + QStringLiteral("/source"); }
    QString In(const QString& name) const { return Source() + QLatin1Char('/') + name; }

    // The name may carry a sub-folder, as in DICOM/IM1. A failed assertion leaves only this
    // helper; the calling test is marked as failed but goes on.
    void Write(const QString& name, Slice slice)
    {
        QString why;
        ASSERT_TRUE(WriteSlice(In(name), slice, &why)) << why.toStdString();
        // Sources become 0444, so copies with mode 0600 show that the thread sets the mode itself
        // instead of carrying it over.
        QFile::setPermissions(In(name), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }

    // Runs the check to its end; progress signals are delivered afterwards.
    void Run(TCheckDVTFileThread& thread, const QString& source, const QString& target)
    {
        // The receiver belongs to the test's thread while the signal comes from the worker, so Qt
        // queues each call. That way m_progress is touched by the test's thread alone and needs no
        // lock.
        QObject receiver;
        QObject::connect(&thread, &TCheckDVTFileThread::ProgressChanged, &receiver, [this](int done, int total) {
            m_progress.append({ done, total });
        });
        thread.SetFiles(source, target);
        thread.start();
        // The limit of 60 seconds turns a hang into a failure.
        ASSERT_TRUE(thread.wait(60000));
        // Delivers the queued progress calls. It has to come before the receiver goes out of
        // scope, or they would be dropped and m_progress would stay empty.
        QCoreApplication::processEvents();
    }

    // Hidden files are included, so a leftover whose name starts with a dot would break the
    // comparison as well. Sub-folders are not listed.
    QStringList TargetNames() const
    {
        return QDir(Target()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    TestDataFolders m_folders;
    // Pairs of done and total, in order of arrival. They add up over several runs within one test,
    // as nothing clears them.
    QList<QPair<int, int>> m_progress;
};

// The instance number doubles as the seed, cut to 16 bits, so slices of one series differ in both.
Slice SeriesSlice(const QString& seriesUid, int instance)
{
    Slice slice;
    slice.seriesUid = seriesUid;
    slice.instance = instance;
    slice.seed = std::uint16_t(instance);
    return slice;
}

// A2 stands for its whole series: the five files sharing its series UID are kept, sorted from A1
// on, while series B and the text file in the same folder are left out without failing the run.
TEST_F(CheckDVTFileThreadTest, FolderOfTwoSeriesKeepsTheChosenSeriesAnonymised)
{
    for (int i = 1; i <= 5; ++i)
        Write(QStringLiteral("A%1.dcm").arg(i), SeriesSlice(QStringLiteral("1.2.3.1"), i));
    for (int i = 1; i <= 3; ++i)
        Write(QStringLiteral("B%1.dcm").arg(i), SeriesSlice(QStringLiteral("1.2.3.2"), i));
    QFile notes(In(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a slice");
    notes.close();
    // Taken before the run and compared at the end, to show that anonymising changes the copies
    // and not the source.
    const QByteArray sourceBytes = ReadAll(In(QStringLiteral("A2.dcm")));

    TCheckDVTFileThread thread;
    Run(thread, In(QStringLiteral("A2.dcm")), Target());

    ASSERT_EQ(thread.Result(), 1);
    // FileList names the source files, not their copies in the target.
    QStringList expected;
    for (int i = 1; i <= 5; ++i)
        expected << In(QStringLiteral("A%1.dcm").arg(i));
    EXPECT_EQ(thread.FileList(), expected);
    EXPECT_EQ(TargetNames(), QStringList({ QStringLiteral("A1.dcm"), QStringLiteral("A2.dcm"), QStringLiteral("A3.dcm"),
                                           QStringLiteral("A4.dcm"), QStringLiteral("A5.dcm"),
                                           QStringLiteral("thumb.tmb") }));
    EXPECT_EQ(ModeOf(Target()), 0700);
    for (const QString& name : TargetNames()) {
        const QString copy = Target() + QLatin1Char('/') + name;
        EXPECT_EQ(ModeOf(copy), 0600) << name.toStdString();
        // The preview is a PNG, so reading a DICOM header from it would fail.
        if (name == QLatin1String("thumb.tmb"))
            continue;
        DicomTagList tags;
        ASSERT_TRUE(ImageLoader::ReadDicomHeader(copy, &tags).ok());
        // (0010,0010) is Patient's Name and (0012,0062) Patient Identity Removed, which has to say
        // YES once the name is replaced.
        EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), QStringLiteral("Anonymous^Anonymous"));
        EXPECT_EQ(tags.GetTagText(0x0012, 0x0062), QStringLiteral("YES"));
    }
    // The suffix names no image format, so the reader has to recognise the PNG by its content.
    QImageReader preview(Target() + QStringLiteral("/thumb.tmb"));
    EXPECT_EQ(preview.format(), QByteArray("png"));
    const QImage image = preview.read();
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(ReadAll(In(QStringLiteral("A2.dcm"))), sourceBytes);
    EXPECT_EQ(thread.Modality(), QStringLiteral("CT"));
    ASSERT_FALSE(m_progress.isEmpty());
    EXPECT_GT(m_progress.last().second, 0);
    EXPECT_EQ(m_progress.last().first, m_progress.last().second);
}

// OTHER has the same series UID, yet only VOLUME is kept: a file with several frames is not joined
// with its neighbours. The modality in mixed case is accepted too.
TEST_F(CheckDVTFileThreadTest, MultiFrameFileIsItsOwnSeries)
{
    Slice slice = SeriesSlice(QStringLiteral("1.2.3.1"), 1);
    slice.frames = 4;
    slice.modality = QStringLiteral("Ct");
    Write(QStringLiteral("VOLUME"), slice);
    Write(QStringLiteral("OTHER"), SeriesSlice(QStringLiteral("1.2.3.1"), 2));

    TCheckDVTFileThread thread;
    Run(thread, In(QStringLiteral("VOLUME")), Target());
    ASSERT_EQ(thread.Result(), 1);
    EXPECT_EQ(thread.FileList(), QStringList({ In(QStringLiteral("VOLUME")) }));
    EXPECT_EQ(TargetNames(), QStringList({ QStringLiteral("VOLUME"), QStringLiteral("thumb.tmb") }));
    // A single file ends at 2 of 2, so the total is not simply the number of files.
    EXPECT_EQ(m_progress.last(), qMakePair(2, 2));
}

TEST_F(CheckDVTFileThreadTest, DicomDirAndFolderSourcesChooseTheMiddleSlice)
{
    const QStringList files = { QStringLiteral("DICOM/IM1"), QStringLiteral("DICOM/IM2"), QStringLiteral("DICOM/IM3") };
    for (int i = 0; i < files.size(); ++i)
        Write(files.at(i), SeriesSlice(QStringLiteral("1.2.3.1"), i + 1));
    QString why;
    ASSERT_TRUE(GenerateDicomDir(Source(), files, &why)) << why.toStdString();

    // The DICOMDIR and the folder holding it must give the same outcome: of three slices the
    // second becomes the source. The second pass finds the target already filled by the first and
    // must end with the same four names.
    for (const QString& source : { In(QStringLiteral("DICOMDIR")), Source() }) {
        TCheckDVTFileThread thread;
        Run(thread, source, Target());
        ASSERT_EQ(thread.Result(), 1) << source.toStdString();
        EXPECT_EQ(thread.Source(), In(QStringLiteral("DICOM/IM2")));
        EXPECT_EQ(thread.FileList().size(), 3);
        EXPECT_EQ(TargetNames(), QStringList({ QStringLiteral("IM1"), QStringLiteral("IM2"), QStringLiteral("IM3"),
                                               QStringLiteral("thumb.tmb") }));
    }

    // A folder without a DICOMDIR stands for its first DICOM file.
    TCheckDVTFileThread thread;
    Run(thread, In(QStringLiteral("DICOM")), Target());
    ASSERT_EQ(thread.Result(), 1);
    EXPECT_EQ(thread.Source(), In(QStringLiteral("DICOM/IM1")));
}

// With OT as its only modality the directory offers no series to choose, so the result is -6 and
// Source stays the DICOMDIR instead of becoming a slice.
TEST_F(CheckDVTFileThreadTest, DicomDirWithoutVolumeSeriesKeepsItsSource)
{
    Slice slice = SeriesSlice(QStringLiteral("1.2.3.1"), 1);
    slice.modality = QStringLiteral("OT");
    Write(QStringLiteral("DICOM/IM1"), slice);
    ASSERT_TRUE(GenerateDicomDir(Source(), { QStringLiteral("DICOM/IM1") }));
    TCheckDVTFileThread thread;
    Run(thread, In(QStringLiteral("DICOMDIR")), Target());
    EXPECT_EQ(thread.Result(), -6);
    EXPECT_EQ(thread.Source(), In(QStringLiteral("DICOMDIR")));
    EXPECT_FALSE(QFileInfo::exists(Target()));
}

TEST_F(CheckDVTFileThreadTest, EarlyResultCodes)
{
    Write(QStringLiteral("CT1"), SeriesSlice(QStringLiteral("1.2.3.1"), 1));
    Slice other = SeriesSlice(QStringLiteral("1.2.3.9"), 1);
    other.modality = QStringLiteral("DX");
    Write(QStringLiteral("DX1"), other);
    QFile text(In(QStringLiteral("TEXT")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // 21 characters times 20 make 420 bytes, more than the 132 that a DICOM preamble and its DICM
    // mark take, so the file is refused for its content and not for being short.
    text.write(QByteArray("plain words, no image").repeated(20));
    text.close();

    struct Case {
        QString source;
        QString target;
        int result;
    };
    // An empty target gives 0, a source that is missing or no image gives -1, and a readable file
    // of modality DX gives -3.
    const QList<Case> cases = {
        { In(QStringLiteral("CT1")), QString(), 0 },
        { In(QStringLiteral("TEXT")), Target(), -1 },
        { In(QStringLiteral("MISSING")), Target(), -1 },
        { In(QStringLiteral("DX1")), Target(), -3 },
    };
    for (const Case& c : cases) {
        TCheckDVTFileThread thread;
        Run(thread, c.source, c.target);
        EXPECT_EQ(thread.Result(), c.result) << c.source.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Target()));
    }
}

TEST_F(CheckDVTFileThreadTest, TargetOutsideWorkGivesMinusFourAndDeletesNothing)
{
    Write(QStringLiteral("CT1"), SeriesSlice(QStringLiteral("1.2.3.1"), 1));
    const QString outside = m_folders.ClientDataDir() + QStringLiteral("/devices/volume");
    const QString linked = Work() + QStringLiteral("/linked");
    ASSERT_TRUE(QDir().mkpath(outside));
    // A witness: if the thread cleared any spelling of this folder before refusing it, the file
    // would be gone.
    QFile keep(outside + QStringLiteral("/keep"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    ASSERT_TRUE(QFile::link(m_folders.ClientDataDir() + QStringLiteral("/devices"), linked));

    // In order: a folder outside work, work itself, a path through a symbolic link, one through
    // "..", and a relative one. The third and fourth begin with the work path as text but lead to
    // the outside folder, so comparing prefixes alone would let them through.
    for (const QString& target : { outside, Work(), linked + QStringLiteral("/volume"),
                                   Work() + QStringLiteral("/../devices/volume"), QStringLiteral("work/volume") }) {
        TCheckDVTFileThread thread;
        Run(thread, In(QStringLiteral("CT1")), target);
        EXPECT_EQ(thread.Result(), -4) << target.toStdString();
        EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));
    }
}

TEST_F(CheckDVTFileThreadTest, FailedAnonymisationAndStopLeaveNoTarget)
{
    // Copies fit the file-size limit, the anonymised files (a few elements
    // longer) do not: the write fails as on a full disk. In a child, so the
    // limit stays there.
    Write(QStringLiteral("S1.dcm"), SeriesSlice(QStringLiteral("1.2.3.1"), 1));
    Write(QStringLiteral("S2.dcm"), SeriesSlice(QStringLiteral("1.2.3.1"), 2));
    const rlim_t limit = rlim_t(QFileInfo(In(QStringLiteral("S1.dcm"))).size());
    const auto checkOnFullDisk = [&] {
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
        // the thread can turn into -5.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small { limit, limit };
        ::setrlimit(RLIMIT_FSIZE, &small);
        TCheckDVTFileThread thread;
        thread.SetFiles(In(QStringLiteral("S1.dcm")), Target());
        thread.start();
        thread.wait();
        // Leaves without running destructors or exit handlers. The exit code tells what went
        // wrong: 11 means result 1, and 5 means the right result -5 with the target still there.
        std::_Exit(thread.Result() == -5 && !QFileInfo::exists(Target()) ? 0 : 10 + thread.Result());
    };
    EXPECT_EXIT(checkOnFullDisk(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(QFileInfo::exists(Target()));

    // A stop halfway through copying a large file.
    Slice large = SeriesSlice(QStringLiteral("1.2.3.7"), 1);
    // 512 × 512 × 6 gives 1,572,864 pixels. The file must exceed one copy chunk, or the stop would
    // not fall within the copying.
    large.rows = 512;
    large.columns = 512;
    large.frames = 6;
    Write(QStringLiteral("LARGE"), large);
    // Created beforehand, so its absence at the end shows that the thread removed it.
    ASSERT_TRUE(QDir().mkpath(Target()));
    TCheckDVTFileThread thread;
    qint64 stoppedAt = 0;
    thread.SetCopyChunkObserver([&](qint64 copied) {
        // Only the first report counts; stoppedAt is read after Run has waited for the thread.
        if (stoppedAt == 0) {
            stoppedAt = copied;
            thread.requestInterruption();
        }
    });
    Run(thread, In(QStringLiteral("LARGE")), Target());
    EXPECT_EQ(thread.Result(), 0);
    EXPECT_EQ(stoppedAt, TCheckDVTFileThread::CopyChunkSize);
    EXPECT_FALSE(QFileInfo::exists(Target()));
}

TEST_F(CheckDVTFileThreadTest, ExtentsReasonAndDoseText)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        QString spacing;
        int rows;
        int columns;
        int extentRows;
        int extentColumns;
        QString dose;
        QString doseText;
    };
    // Extent is pixel count times spacing, rounded: 25 rows × 0.1 = 2.5 gives 3, and 15 columns ×
    // 0.2 gives 3. The first spacing value belongs to the rows; a single value gives 0 for both.
    // The dose text is the value times 100 with a decimal comma and no grouping, so 0.125 becomes
    // 12,5; text that is no number gives an empty string.
    const QList<Case> cases = {
        { QStringLiteral("0.25\\0.25"), 536, 536, 134, 134, QStringLiteral("12.5"), QStringLiteral("1250") },
        // Nominal Scanned Pixel Spacing when the other two are absent.
        { QStringLiteral("nominal:0,3/0,3"), 100, 50, 30, 15, QStringLiteral("0.125"), QStringLiteral("12,5") },
        { QStringLiteral("imager:0.3\\0.3"), 100, 50, 30, 15, QString(), QString() },
        { QStringLiteral("0.3\\0.3"), 100, 50, 30, 15, QStringLiteral("12345.678"), QStringLiteral("1234567,8") },
        { QStringLiteral("0.1\\0.2"), 25, 15, 3, 3, QStringLiteral("abc"), QString() },
        { QString(), 16, 16, 0, 0, QString(), QString() },
        { QStringLiteral("nominal:0.5"), 16, 16, 0, 0, QStringLiteral("0"), QStringLiteral("0") },
    };
    int n = 0;
    for (const Case& c : cases) {
        // A series UID of its own for each case, since the files of earlier cases stay in the
        // source folder and would otherwise join the run.
        Slice slice = SeriesSlice(QStringLiteral("1.2.3.%1").arg(++n), 1);
        slice.pixelSpacing = c.spacing;
        // The prefix only picks the element to fill. Pixel Spacing is cleared so that the fallback
        // is what gets read, and mid(8) or mid(7) cuts the prefix off.
        if (c.spacing.startsWith(QLatin1String("nominal:"))) {
            slice.pixelSpacing.clear();
            slice.extra = { Text(0x0018, 0x2010, QStringLiteral("DS"), c.spacing.mid(8)) };
        } else if (c.spacing.startsWith(QLatin1String("imager:"))) {
            slice.pixelSpacing.clear();
            slice.extra = { Text(0x0018, 0x1164, QStringLiteral("DS"), c.spacing.mid(7)) };
        }
        slice.rows = c.rows;
        slice.columns = c.columns;
        slice.doseAreaProduct = c.dose;
        slice.reason = QStringLiteral("Kontrolle");
        slice.modality = QStringLiteral("mr");
        const QString name = QStringLiteral("E%1").arg(n);
        Write(name, slice);
        TCheckDVTFileThread thread;
        Run(thread, In(name), Target());
        ASSERT_EQ(thread.Result(), 1) << n;
        EXPECT_EQ(thread.ExtentInRows(), c.extentRows) << n;
        EXPECT_EQ(thread.ExtentInColumns(), c.extentColumns) << n;
        EXPECT_EQ(thread.GetDoseAreaProductText(), c.doseText) << n;
        EXPECT_EQ(thread.ReasonText(), QStringLiteral("Kontrolle"));
        EXPECT_EQ(thread.Modality(), QStringLiteral("mr"));
    }
    QLocale::setDefault(previous);
}

// However the spacing is written, the file stays readable; the spellings
// of a decimal comma and a slash read like the standard's.
TEST_F(CheckDVTFileThreadTest, PixelSpacingSpellingsAreReadLenientlyAndNeverRefuseTheFile)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        const char* spacing; // "imager:" puts it into Imager Pixel Spacing
        int extentRows;
        int extentColumns;
    };
    // With 536 pixels each way, 0.3 gives 160.8, so 161, and 0.4 gives 214.4, so 214. One bad part
    // spoils the pair: a negative, missing, surplus or overflowing value such as 1e400 makes both
    // extents 0, while the result stays 1.
    const Case cases[] = {
        { "0.25\\0.25", 134, 134 },      { "0,25/0,25", 134, 134 },     { "0,25\\0,25", 134, 134 },
        { "0.25/0.25", 134, 134 },       { " 0.25 \\ 0.5 ", 134, 268 }, { "0,3/0,4", 161, 214 },
        { "imager:0,25/0,25", 134, 134 }, { "imager:0.25", 0, 0 },       { "0.25", 0, 0 },
        { "abc\\def", 0, 0 },            { "0.25\\0.25\\0.25", 0, 0 },  { "-0.25\\0.25", 0, 0 },
        { "1e400\\1", 0, 0 },            { "\\", 0, 0 },
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString spacing = QString::fromLatin1(c.spacing);
        Slice slice = SeriesSlice(QStringLiteral("1.2.5.%1").arg(++n), 1);
        slice.rows = slice.columns = 536;
        slice.pixelSpacing = spacing;
        if (spacing.startsWith(QLatin1String("imager:"))) {
            slice.pixelSpacing.clear();
            slice.extra = { Text(0x0018, 0x1164, QStringLiteral("DS"), spacing.mid(7)) };
        }
        const QString name = QStringLiteral("S%1").arg(n);
        Write(name, slice);
        ImageParams params;
        // The general loader must accept the file as well, not just the thread; the null bitmap
        // asks for the parameters only.
        const ImagingResult loaded = ImageLoader::Load(In(name), nullptr, &params);
        EXPECT_TRUE(loaded.ok()) << c.spacing << ": " << loaded.ErrorText().toStdString();
        TCheckDVTFileThread thread;
        Run(thread, In(name), Target());
        EXPECT_EQ(thread.Result(), 1) << c.spacing;
        EXPECT_EQ(thread.ExtentInRows(), c.extentRows) << c.spacing;
        EXPECT_EQ(thread.ExtentInColumns(), c.extentColumns) << c.spacing;
    }
    QLocale::setDefault(previous);
}

// Comma and point both count as the decimal sign whatever the default locale, and outer blanks are
// ignored. Zero also stands for failure: trailing text spoils the whole number, and nan and inf
// are refused although Qt's own conversion knows them.
TEST(CheckDVTFileThreadParseTest, DecimalsReadAlikeInEveryLocale)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TCheckDVTFileThread::ParseDecimal(QStringLiteral(" 1,5 ")), 1.5);
    EXPECT_EQ(TCheckDVTFileThread::ParseDecimal(QStringLiteral("0.25")), 0.25);
    QLocale::setDefault(previous);
    EXPECT_EQ(TCheckDVTFileThread::ParseDecimal(QStringLiteral("1e2")), 100.0);
    for (const char* bad : { "", "1.2.3", "x", "nan", "inf", "1,5abc" })
        EXPECT_EQ(TCheckDVTFileThread::ParseDecimal(QString::fromLatin1(bad)), 0.0) << bad;
}

} // namespace
