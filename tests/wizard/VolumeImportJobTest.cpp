/*
 * Runs VolumeImportJob on DICOM files written by the tests and checks what it leaves on disk. Each
 * test builds a source under the fixture's root, mostly with an old volume already at the target,
 * then starts a job and waits for Finished while the event loop runs. A result of 1 must come with
 * a fully replaced volume. Negative results and stopped jobs must leave the old content untouched
 * and the work folder empty. The checks read the folders themselves, not just the job's answers.
 */
#include "Patient3DSupport.h"

#include "imaging/volume/TCheckDVTFileThread.h"
#include "tests/support/TestDataFolders.h"
#include "wizard/VolumeImportJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

using namespace patient3d;

namespace {

class VolumeImportJobTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folders.IsValid()); }

    QString Source() const { return m_folders.Root() + QStringLiteral("/source"); }
    QString Work() const { return m_folders.ClientDataDir() + QStringLiteral("/work"); }
    QString Volume() const { return m_folders.ClientDataDir() + QStringLiteral("/devices/7/patient/Patient1"); }

    // Runs an import to its Finished; the results seen.
    QList<int> Run(VolumeImportJob& job, const QString& source)
    {
        // Finished is connected before Start so that an early result is not missed. The extra
        // event round after the first result lets a second one arrive, so comparing with a
        // one-element list also proves that the job reported once. The slot writes into this local
        // list and stays connected, so call Run once per job.
        QList<int> results;
        QObject::connect(&job, &VolumeImportJob::Finished, &job, [&results](int result) { results << result; });
        EXPECT_TRUE(job.Start(source, Volume()));
        EXPECT_TRUE(WaitFor([&] { return !results.isEmpty(); }));
        QCoreApplication::processEvents();
        return results;
    }

    // An old volume with a marker file, to see that a failure keeps it.
    void PlantOldVolume()
    {
        ASSERT_TRUE(QDir().mkpath(Volume()));
        QFile marker(Volume() + QStringLiteral("/old.dcm"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write("old volume");
    }
    // Checks the content and the file count: a marker that survived beside newly copied slices
    // would still mean a half-replaced volume.
    bool OldVolumeIntact() const
    {
        QFile marker(Volume() + QStringLiteral("/old.dcm"));
        return marker.open(QIODevice::ReadOnly) && marker.readAll() == "old volume"
            && QDir(Volume()).entryList(QDir::Files).size() == 1;
    }
    QStringList WorkEntries() const
    {
        // Hidden entries count too, so a dot-named leftover is found. A work folder that does not
        // exist also gives an empty list, which is fine for the callers.
        return QDir(Work()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TestDataFolders m_folders;
};

// The name does two jobs: it picks the branch that builds the source, and it becomes the suffix of
// the test's name, so it must be unique and purely alphanumeric.
struct SourceCase {
    const char* name;
    int copies; // slice files expected in the volume folder
};

class VolumeImportSources : public VolumeImportJobTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(VolumeImportSources, ReplaceTheVolumeWithAnonymisedCopies)
{
    const QString kind = QString::fromLatin1(GetParam().name);
    QString source;
    // One slice is handed over here, yet 8 copies are expected: the job has to find the rest of
    // the series beside it. If writing failed, value(2) gives an empty string and the assertion
    // below stops the test.
    if (kind == QLatin1String("slice"))
        source = WriteEightSlices(Source(), QStringLiteral(".dcm")).value(2);
    else if (kind == QLatin1String("folder"))
        source = WriteEightSlices(Source()).isEmpty() ? QString() : Source();
    else if (kind == QLatin1String("multiframe"))
        source = WriteMultiFrame(Source() + QStringLiteral("/MF.dcm")) ? Source() + QStringLiteral("/MF.dcm") : QString();
    else
        source = WriteDicomDirMedium(Source());
    ASSERT_FALSE(source.isEmpty());
    PlantOldVolume();

    VolumeImportJob job;
    QList<QPair<int, int>> progress;
    QObject::connect(&job, &VolumeImportJob::ProgressChanged, &job,
                     [&progress](int done, int total) { progress.append({ done, total }); });
    EXPECT_EQ(Run(job, source), QList<int> { 1 });
    EXPECT_EQ(job.Result(), 1);

    QStringList names = QDir(Volume()).entryList(QDir::Files, QDir::Name);
    // The thumbnail must be there, and is taken out first so that the remaining count covers image
    // files alone.
    EXPECT_TRUE(names.removeOne(QStringLiteral("thumb.tmb")));
    EXPECT_EQ(names.size(), GetParam().copies) << names.join(u',').toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("old.dcm")));
    EXPECT_EQ(job.StoredFiles().size(), GetParam().copies);
    for (const QString& stored : job.StoredFiles())
        EXPECT_TRUE(stored.startsWith(Volume() + QLatin1Char('/')) && QFileInfo::exists(stored)) << stored.toStdString();
    // Searches from the client data folder, which contains both the work folder and the volume, so
    // a leftover staging copy would be found as well.
    EXPECT_EQ(FilesHoldingTheName(m_folders.ClientDataDir()), QStringList());
    // Neither the staging folder nor the old volume stays behind.
    EXPECT_EQ(WorkEntries(), QStringList());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().first, progress.last().second);
    // Rules out a final report of 0 of 0, which would pass the equality check above.
    EXPECT_GT(progress.last().second, 0);
    ASSERT_NE(job.Thread(), nullptr);
    EXPECT_EQ(job.Thread()->ExtentInRows(), 80);
    EXPECT_EQ(job.Thread()->ExtentInColumns(), 48);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VolumeImportSources,
                         ::testing::Values(SourceCase { "slice", 8 }, SourceCase { "folder", 8 },
                                           SourceCase { "multiframe", 1 }, SourceCase { "dicomdir", 8 }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VolumeImportJobTest, FailuresKeepTheOldVolumeAndLeaveNoStaging)
{
    WriteEightSlices(Source());
    QFile text(Source() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    // A readable slice whose modality alone is unsuitable, so it must fail with -3 and not with
    // the -1 of an unreadable file.
    DicomVolumeFixtures::Slice wrongModality = VolumeSlice(1);
    wrongModality.modality = QStringLiteral("OT");
    ASSERT_TRUE(DicomVolumeFixtures::WriteSlice(Source() + QStringLiteral("/other/OT1"), wrongModality));
    ASSERT_TRUE(QDir().mkpath(Source() + QStringLiteral("/empty")));
    // The directory lists a patient with no images below it: it can be read but yields nothing to
    // import, hence -6.
    ASSERT_TRUE(DicomVolumeFixtures::WriteDicomDir(Source() + QStringLiteral("/empty/DICOMDIR"),
                                                   { DicomVolumeFixtures::Patient(QStringLiteral("X")) }));

    const struct {
        QString source;
        int result;
    } cases[] = {
        { Source() + QStringLiteral("/notes.txt"), -1 },
        { Source() + QStringLiteral("/missing.dcm"), -1 },
        { Source() + QStringLiteral("/other/OT1"), -3 },
        { Source() + QStringLiteral("/empty/DICOMDIR"), -6 },
    };
    // Planted once for all four cases, so each failure has to leave the volume usable for the next
    // one.
    PlantOldVolume();
    for (const auto& c : cases) {
        VolumeImportJob job;
        EXPECT_EQ(Run(job, c.source), QList<int> { c.result }) << c.source.toStdString();
        EXPECT_TRUE(OldVolumeIntact()) << c.source.toStdString();
        EXPECT_EQ(WorkEntries(), QStringList()) << c.source.toStdString();
        EXPECT_TRUE(job.StoredFiles().isEmpty());
    }
}

TEST_F(VolumeImportJobTest, FailedSwapKeepsTheOldVolume)
{
    const QString slice = WriteEightSlices(Source()).value(0);
    ASSERT_FALSE(slice.isEmpty());
    // The volume's parent is a file: nothing can be moved into place.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QFileInfo(Volume()).absolutePath()).absolutePath()));
    // For .../devices/7/patient/Patient1 the folder devices/7 is created, and "patient" becomes a
    // plain file. The import itself can succeed up to the final move, which then gives -4.
    QFile blocker(QFileInfo(Volume()).absolutePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("a file where the folder should be");
    blocker.close();

    VolumeImportJob job;
    EXPECT_EQ(Run(job, slice), QList<int> { -4 });
    EXPECT_EQ(WorkEntries(), QStringList());
    QFile check(QFileInfo(Volume()).absolutePath());
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("a file where the folder should be"));
}

TEST_F(VolumeImportJobTest, FailedAnonymisationKeepsTheOldVolume)
{
    const QString slice = WriteEightSlices(Source()).value(0);
    ASSERT_FALSE(slice.isEmpty());
    PlantOldVolume();
    // The copies fit the file-size limit, the anonymised files do not: the
    // write fails as on a full disk. In a child, so the limit stays there.
    const rlim_t limit = rlim_t(QFileInfo(slice).size());
    const auto importOnFullDisk = [&] {
        // Without this, exceeding the limit would kill the child by signal. Ignored, the signal
        // turns into an ordinary write error that the job can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small { limit, limit };
        ::setrlimit(RLIMIT_FSIZE, &small);
        VolumeImportJob job;
        // 99 stands for "no result yet", so a timeout cannot pass for a real answer.
        int result = 99;
        QObject::connect(&job, &VolumeImportJob::Finished, &job, [&result](int r) { result = r; });
        job.Start(slice, Volume());
        WaitFor([&] { return result != 99; });
        // Leaves without running destructors, so the child does not clean up the folders the
        // parent still checks. The exit code shows a wrong result: -4 gives 16, 1 gives 21, a
        // timeout 119.
        std::_Exit(result == -5 ? 0 : 20 + result);
    };
    EXPECT_EXIT(importOnFullDisk(), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(OldVolumeIntact());
    EXPECT_EQ(WorkEntries(), QStringList());
}

TEST_F(VolumeImportJobTest, StopAndSecondImport)
{
    const QStringList slices = WriteEightSlices(Source());
    ASSERT_EQ(slices.size(), 8);
    PlantOldVolume();

    // A stop right after the start: no Finished, nothing changed, no staging.
    {
        VolumeImportJob job;
        int finished = 0;
        QObject::connect(&job, &VolumeImportJob::Finished, &job, [&finished](int) { ++finished; });
        ASSERT_TRUE(job.Start(slices.at(0), Volume()));
        EXPECT_TRUE(job.IsRunning());
        job.Stop();
        EXPECT_FALSE(job.IsRunning());
        // Delivers anything queued before the stop; a late Finished would be counted here.
        QCoreApplication::processEvents();
        EXPECT_EQ(finished, 0);
        EXPECT_TRUE(OldVolumeIntact());
        EXPECT_EQ(WorkEntries(), QStringList());
    }

    // The destructor stops a running check the same way.
    {
        VolumeImportJob job;
        ASSERT_TRUE(job.Start(slices.at(0), Volume()));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(OldVolumeIntact());
    EXPECT_EQ(WorkEntries(), QStringList());

    // Two imports: only the second reports, and it is the one in place.
    const QString other = Source() + QStringLiteral("/mf/MF.dcm");
    ASSERT_TRUE(WriteMultiFrame(other));
    VolumeImportJob job;
    QList<int> results;
    QObject::connect(&job, &VolumeImportJob::Finished, &job, [&results](int result) { results << result; });
    ASSERT_TRUE(job.Start(slices.at(0), Volume()));
    // Starting again while the first import is under way is allowed and replaces it, without a
    // Stop in between.
    ASSERT_TRUE(job.Start(other, Volume()));
    ASSERT_TRUE(WaitFor([&] { return !results.isEmpty(); }));
    // Gives a leftover result of the first import time to turn up before the list is compared.
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(results, QList<int> { 1 });
    EXPECT_EQ(job.Source(), other);
    EXPECT_EQ(QDir(Volume()).entryList(QDir::Files, QDir::Name),
              (QStringList { QStringLiteral("MF.dcm"), QStringLiteral("thumb.tmb") }));
    EXPECT_EQ(WorkEntries(), QStringList());
}

// An empty target is refused inside Start: the result is set at once, with the same -4 as a failed
// move, and no event loop is needed.
TEST_F(VolumeImportJobTest, NoVolumeFolderStartsNothing)
{
    VolumeImportJob job;
    EXPECT_FALSE(job.Start(Source(), QString()));
    EXPECT_EQ(job.Result(), -4);
    EXPECT_FALSE(job.IsRunning());
}

} // namespace
