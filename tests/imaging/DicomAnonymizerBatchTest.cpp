/*
 * Runs the batch anonymiser on small generated series in temporary folders and compares what is on
 * disk before and after. One test reads the data sets and checks that only three tags differ, one
 * watches the process table while a batch runs to count decoder helpers, and one makes a batch
 * fail or stop and expects the old bytes. The files are rewritten in place, so whatever a test
 * compares against has to be read before the call.
 */
#include "DicomVolumeFixtures.h"

#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/ImageLoader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <unistd.h>

using namespace DicomVolumeFixtures;

namespace {

// A failed write returns an empty list, so callers must check the size before they use the paths.
QStringList Slices(const QTemporaryDir& dir, int count, const QString& syntax)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        Slice slice;
        slice.transferSyntax = syntax;
        slice.instance = i + 1;
        slice.seed = std::uint16_t(i + 3);
        // an element after the pixel data travels with the copied pixel bytes
        slice.extra = { Text(0x7FE1, 0x0010, QStringLiteral("LO"), QStringLiteral("TRAILER")) };
        const QString path = dir.filePath(QStringLiteral("IM%1").arg(i));
        if (!WriteSlice(path, slice))
            return {};
        paths.append(path);
    }
    return paths;
}

TEST(DicomAnonymizerBatchTest, AnonymisesEveryFileAndKeepsThePixelBytes)
{
    for (const QString& syntax : { kImplicitLittle, kExplicitLittle, kJpeg2000Lossless }) {
        QTemporaryDir dir;
        const QStringList paths = Slices(dir, 4, syntax);
        ASSERT_EQ(paths.size(), 4);
        // Taken before the call, because the same paths hold the new data sets afterwards.
        QList<QStringList> before;
        for (const QString& path : paths)
            before.append(DescribeDataSet(path));
        QList<int> progress;
        ASSERT_TRUE(TDICOMToolsClass().AnonymizeDICOMFiles(paths, [&](int prepared) {
            progress.append(prepared);
            return true;
        }));
        // The callback gets a running count that starts at 1, not an index, and the last call
        // reports the full number of files.
        EXPECT_EQ(progress, QList<int>({ 1, 2, 3, 4 }));
        for (int i = 0; i < paths.size(); ++i) {
            DicomTagList tags;
            ASSERT_TRUE(ImageLoader::ReadDicomHeader(paths[i], &tags).ok());
            EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), QStringLiteral("Anonymous^Anonymous")) << syntax.toStdString();
            EXPECT_EQ(tags.GetTagText(0x0012, 0x0062), QStringLiteral("YES")) << syntax.toStdString();
            QStringList after = DescribeDataSet(paths[i]);
            QStringList expected = before[i];
            // The three lines are dropped from both lists because their values may differ. The
            // order and text of the remaining lines must match exactly.
            for (QStringList* lines : { &after, &expected })
                lines->removeIf([](const QString& line) {
                    return line.startsWith(QLatin1String("(0010,0010)")) || line.startsWith(QLatin1String("(0010,ee97)"))
                        || line.startsWith(QLatin1String("(0012,0062)"));
                });
            EXPECT_EQ(after, expected) << syntax.toStdString();
            EXPECT_EQ(ModeOf(paths[i]), 0600);
        }
        // Hidden files are counted too, so a temporary file left beside the four slices would show
        // here.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }
}

// Decoder helpers that are children of this process now.
std::set<int> HelperPids()
{
    std::set<int> found;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // A process can end between the listing and this open, so an entry that cannot be opened
        // is passed over.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself hold a parenthesis, so the last
        // one marks its end.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || !line.mid(line.indexOf('(') + 1).startsWith("tervan-decoder"))
            continue;
        // After the name come the state and then the parent's id: "123 (tervan-decoder) S 77"
        // gives fields S and 77, and 77 is compared with this process.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self)
            found.insert(entry.toInt());
    }
    return found;
}

// The files of one call are one import: its worker threads send them to the
// import's few helpers. They used to lose the import on their threads and
// start a helper for every file (a volume took twenty times as long).
TEST(DicomAnonymizerBatchTest, TheFilesGoToAFewHelpersNotOneEach)
{
    QTemporaryDir dir;
    const QStringList paths = Slices(dir, 24, kExplicitLittle);
    ASSERT_EQ(paths.size(), 24);
    std::set<int> seen;
    std::atomic_bool done { false };
    // The thread alone touches the set until it is joined; only the flag is shared while it runs.
    std::thread watcher([&] {
        while (!done) {
            const std::set<int> now = HelperPids();
            seen.insert(now.begin(), now.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool anonymised = TDICOMToolsClass().AnonymizeDICOMFiles(paths);
    // The thread must be joined before any assertion can return, since destroying a joinable
    // thread ends the process.
    done = true;
    watcher.join();
    ASSERT_TRUE(anonymised);
    // The import's helpers and the warm ones there were before: each at most the cap.
    EXPECT_LE(seen.size(), 2 * DecoderClient::MaxHelpers());
}

TEST(DicomAnonymizerBatchTest, FailureOrStopLeavesEveryFileAsItWas)
{
    QTemporaryDir dir;
    QStringList paths = Slices(dir, 3, kExplicitLittle);
    ASSERT_EQ(paths.size(), 3);
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no DICOM here");
    file.close();
    // At index 2 the bad file has two good slices before it and one after it.
    paths.insert(2, text);
    QList<QByteArray> original;
    for (const QString& path : paths)
        original.append(ReadAll(path));

    const TDICOMToolsClass tools;
    EXPECT_FALSE(tools.AnonymizeDICOMFiles(paths));
    // Without the text file the second call can fail only through its callback, which accepts the
    // count 1 and refuses 2.
    paths.removeAt(2);
    original.removeAt(2);
    EXPECT_FALSE(tools.AnonymizeDICOMFiles(paths, [](int prepared) { return prepared < 2; }));
    for (int i = 0; i < paths.size(); ++i)
        EXPECT_EQ(ReadAll(paths[i]), original[i]) << i;
    // Three slices and the text file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

} // namespace
