// The transfer control: one upload per device at a time, the result of a
// failed upload, progress routing by thread key and safe report paths.
#include "tests/shell/ShellTestSupport.h"

#include "shell/TBRQTransferControl.h"

#include "foundation/platform/WindowMessages.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "foundation/core/TNewTools.h"
#include "server/archive/SevenZipArchive.h"
#include "server/transfer/TBRQClientUploadThread.h"
#include "server/transfer/TBRQDownlDeviceThread.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {

// Gives an empty array when the file cannot be opened; the tests notice that only later, when they
// look for the practice's data.
QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Adds a record of the read-only switches and an outcome for saving that the test chooses.
// savesSucceed governs both the wait for running saves and SaveAll, so the two cannot contradict
// each other.
class ReadOnlyFrame : public FakeDeviceFrame {
public:
    using FakeDeviceFrame::FakeDeviceFrame;
    // Keeps the order of the calls, so locking and later unlocking reads as {true, false}.
    void SetReadOnly(bool readOnly) override { readOnlyCalls.push_back(readOnly); }
    // Records the wait for the pages' saves; its answer stands for their outcome.
    bool WaitForPendingSaves() override
    {
        ++saveWaits;
        return savesSucceed;
    }
    // A page that cannot be stored stays unsaved.
    QList<QStringList> SaveAll() override
    {
        FakeDeviceFrame::SaveAll();
        if (savesSucceed)
            return {};
        // A list with an entry stands for a failed save, as opposed to the empty list above.
        return {{QStringLiteral("Aufnahme"), QStringLiteral("/nowhere/a.dcm")}};
    }
    std::vector<bool> readOnlyCalls;
    int saveWaits = 0;
    bool savesSucceed = true;
};

// Keeps its own list because the tests need the ReadOnlyFrame type. The base method is not called,
// so the frames list in FakePartsLog stays empty with these parts.
class ReadOnlyParts : public FakeParts {
public:
    using FakeParts::FakeParts;
    IDeviceFrame* CreateDeviceFrame(TfmBRQClientMain* owner) override
    {
        auto* frame = new ReadOnlyFrame(owner);
        frames.push_back(frame);
        return frame;
    }
    std::vector<ReadOnlyFrame*> frames;
};

} // namespace

TEST(TransferControlTest, OneUploadPerDeviceAndAFailedOneMakesItSendableAgain)
{
    RestTestEnvironment env;
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
    ASSERT_TRUE(env.SignIn());
    RecordingUiServices ui;
    FakePartsLog log;
    auto parts = std::make_unique<ReadOnlyParts>(&log);
    // Taken before the move below empties the unique_ptr; it is needed later to reach the frames.
    ReadOnlyParts* partsRaw = parts.get();
    TfmBRQClientMain window(std::move(parts));
    window.StartSession();
    ASSERT_NE(window.PraxisInfo(), nullptr);
    // The real control, made beside the FakeTransfers that the parts supply. Being declared after
    // the window, it is destroyed first, while the window it points to still exists.
    TBRQTransferControl control(&window);
    TBRQTestDeviceClass* device = window.FindDeviceByNumber(1);
    ASSERT_NE(device, nullptr);
    // A known starting value, so that dsUploadFailed further down can only come from the upload.
    device->Status = dsReadyForUpload;

    // The device folder holds nothing: the upload fails, but only one runs at a time.
    control.StartDeviceUpload(1);
    control.StartDeviceUpload(1);
    // The two counts differ in what they cover: UploadThreadCount also includes threads that have
    // ended, UnfinishedUploadCount does not. Here both are 1 because the second start was ignored
    // while the first upload was unfinished.
    EXPECT_EQ(control.UploadThreadCount(), 1);
    EXPECT_EQ(control.UnfinishedUploadCount(), 1);
    ReadOnlyFrame* frame = nullptr;
    for (ReadOnlyFrame* f : partsRaw->frames)
        if (f->Device() == device)
            frame = f;
    ASSERT_NE(frame, nullptr);
    // Exactly one entry: the ignored second start did not lock the frame again.
    ASSERT_EQ(frame->readOnlyCalls, std::vector<bool>{true});

    QElapsedTimer timer;
    timer.start();
    // Handles events while waiting, so that anything the thread queues for the main thread can
    // arrive. After 8 seconds the loop gives up and the assertion below reports it.
    while (control.UnfinishedUploadCount() > 0 && timer.elapsed() < 8000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(control.UnfinishedUploadCount(), 0);
    EXPECT_EQ(device->Status, dsUploadFailed);
    EXPECT_FALSE(device->UploadErrorText.isEmpty());
    // Locked when the upload began and released after it failed, so the user can edit the device
    // again.
    EXPECT_EQ(frame->readOnlyCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(ui.openedUrls.empty()) << "no report for a failed upload";

    // A late message of the ended thread, or an unknown key, changes nothing.
    const qint64 position = device->TransferPosition;
    for (quint64 key : {quint64(0), quint64(123456789)})
        EXPECT_FALSE(control.HandleProgressMessage(WM_TRANSFER_POSITION, key, 99));
    EXPECT_EQ(device->TransferPosition, position);
    EXPECT_EQ(device->Status, dsUploadFailed);

    // Sendable again: a new thread, the old one stays listed.
    control.StartDeviceUpload(1);
    EXPECT_EQ(control.UploadThreadCount(), 2);
    control.TerminateAll();
    EXPECT_EQ(control.UnfinishedUploadCount(), 0);
    // Unknown devices start nothing.
    control.StartDeviceUpload(999);
    // Zero and not 2: TerminateAll has also dropped the ended thread from the list, and number 999
    // added none.
    EXPECT_EQ(control.UploadThreadCount(), 0);
}

// The archive is packed from the device's files: a page's save still running
// ends first, and a failed one keeps the device from being sent.
TEST(TransferControlTest, AnUploadStartsOnlyAfterThePagesSavesAndNotAfterAFailedOne)
{
    RestTestEnvironment env;
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
    ASSERT_TRUE(env.SignIn());
    RecordingUiServices ui;
    FakePartsLog log;
    auto parts = std::make_unique<ReadOnlyParts>(&log);
    ReadOnlyParts* partsRaw = parts.get();
    TfmBRQClientMain window(std::move(parts));
    window.StartSession();
    ASSERT_NE(window.PraxisInfo(), nullptr);
    TBRQTransferControl control(&window);
    TBRQTestDeviceClass* device = window.FindDeviceByNumber(1);
    ASSERT_NE(device, nullptr);
    device->Status = dsReadyForUpload;
    ReadOnlyFrame* frame = nullptr;
    for (ReadOnlyFrame* f : partsRaw->frames)
        if (f->Device() == device)
            frame = f;
    ASSERT_NE(frame, nullptr);

    // The first attempt has to stop after the wait: no thread, no locked frame and no new status,
    // so the device can be sent again later.
    frame->savesSucceed = false;
    control.StartDeviceUpload(1);
    EXPECT_EQ(frame->saveWaits, 1);
    EXPECT_EQ(control.UploadThreadCount(), 0);
    EXPECT_TRUE(frame->readOnlyCalls.empty());
    EXPECT_EQ(device->Status, dsReadyForUpload);

    frame->savesSucceed = true;
    control.StartDeviceUpload(1);
    // Two waits in total, one for each attempt: the earlier result is not reused.
    EXPECT_EQ(frame->saveWaits, 2);
    EXPECT_EQ(control.UploadThreadCount(), 1);
    // A single true, which belongs to the second attempt; the refused one left no trace here.
    EXPECT_EQ(frame->readOnlyCalls, std::vector<bool>{true});
    // Ends the thread just started before the control and the window go out of scope.
    control.TerminateAll();
}

TEST(TransferControlTest, ReportPathsStayInsideWorkAndServerTextsCannotBreakTheName)
{
    TBRQZyklusDeviceEntryClass entry;
    // Separators and the line break each become an underscore: "Gerät/../x" turns into
    // "Gerät_.._x" and "S\1" with its line break into "S_1_". The dots may stay, because without
    // separators they cannot lead out of the folder.
    entry.DeviceEntry.DeviceNameEntry.text01 = QStringLiteral("Gerät/../x");
    entry.DeviceEntry.seriennr = QStringLiteral("S\\1\n");
    struct Case {
        QString id;
        QString expected; // empty: no path
    };
    // The id becomes a folder name and is treated more strictly than the texts: one that is empty,
    // is ".." or contains a slash is not repaired but gives no path at all.
    for (const Case& c : std::vector<Case>{
             {QStringLiteral("77"), QStringLiteral("/data/work/77/Übertragungsprotokoll_Gerät_.._x S_1_.pdf")},
             {QStringLiteral(".."), QString()},
             {QStringLiteral("a/b"), QString()},
             {QString(), QString()}}) {
        entry.zyklusgeraetid = c.id;
        EXPECT_EQ(TBRQTransferControl::ReportFilePath(QStringLiteral("/data"), entry), c.expected)
            << c.id.toStdString();
    }
    // A valid id again, so that the empty result can only be due to the missing data folder.
    entry.zyklusgeraetid = QStringLiteral("77");
    EXPECT_TRUE(TBRQTransferControl::ReportFilePath(QString(), entry).isEmpty());
}

// Three downloads run at once; the others wait and the last one queued starts
// next. A download that fails before its total gives the device its status back.
TEST(TransferControlTest, ThreeDownloadsRunTheRestWaitAndTheLastQueuedStartsFirst)
{
    RestTestEnvironment env;
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
    ASSERT_TRUE(env.SignIn());
    RecordingUiServices ui;
    FakePartsLog log;
    TfmBRQClientMain window(std::make_unique<FakeParts>(&log));
    window.StartSession();
    ASSERT_NE(window.PraxisInfo(), nullptr);
    // A reference into the window's practice data, not a copy; it is usable only as long as the
    // window keeps that data.
    const auto& entries = window.PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry;
    // With three entries the first three downloads concern three different devices.
    ASSERT_GE(entries.size(), 3u);
    for (const auto& entry : entries)
        ASSERT_NE(entry->TestDevice, nullptr);

    // Every link request waits, then finds no archive: the threads stay busy for a while and fail.
    using tervan::testserver::ScriptedReply;
    ScriptedReply slow = ScriptedReply::Json(404, R"({"error":"Kein Archiv"})");
    // Long enough for the checks right after the five starts to find the first three downloads
    // still running.
    slow.delayMs = 700;
    env.Server().Script(tervan::testserver::Endpoint::GenerateDeviceLink, slow);

    TBRQTestDeviceClass* first = entries[0]->TestDevice.get();
    first->Status = dsSubmitted;
    TBRQTransferControl control(&window);
    // Five downloads over the practice's devices; the numbers tell them apart.
    const std::vector<int> numbers{1, 2, 3, 4, 5};
    // With three entries, the numbers 1 to 5 use the entries 0, 1, 2, 0 and 1. The call returns
    // true for a download that is merely queued, too.
    for (int n : numbers)
        ASSERT_TRUE(control.StartDeviceDownload(entries[(n - 1) % entries.size()].get(), n));
    EXPECT_EQ(control.RunningDownloadCount(), 3);
    EXPECT_EQ(control.StartedDownloads(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(control.WaitingDownloads(), (std::vector<int>{4, 5}));

    // The first to end lets the last queued start.
    QElapsedTimer timer;
    timer.start();
    while (control.StartedDownloads().size() < 4 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GE(control.StartedDownloads().size(), 4u);
    // Index 3 is the fourth start. From the waiting list {4, 5} the back is taken, so 5 comes
    // before 4.
    EXPECT_EQ(control.StartedDownloads()[3], 5);
    // An upper limit and not exactly 3, as more than one of the first downloads may have ended by
    // now.
    EXPECT_LE(control.RunningDownloadCount(), 3);

    // The timer keeps running from the loop above, so the limit is 20 seconds for both loops
    // together. Both conditions are needed: an empty queue alone would still leave downloads
    // running.
    while (!(control.WaitingDownloads().empty() && control.RunningDownloadCount() == 0) && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(control.RunningDownloadCount(), 0);
    EXPECT_EQ(control.StartedDownloads(), (std::vector<int>{1, 2, 3, 5, 4}));
    // The failed download leaves the submitted device submitted.
    EXPECT_EQ(first->Status, dsSubmitted);
}

// Closing with running and queued downloads: no thread is left and none starts later.
TEST(TransferControlTest, TerminateAllEndsRunningDownloadsAndDropsQueuedOnes)
{
    RestTestEnvironment env;
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
    ASSERT_TRUE(env.SignIn());
    RecordingUiServices ui;
    FakePartsLog log;
    TfmBRQClientMain window(std::make_unique<FakeParts>(&log));
    window.StartSession();
    ASSERT_NE(window.PraxisInfo(), nullptr);
    const auto& entries = window.PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry;
    ASSERT_GE(entries.size(), 3u);

    using tervan::testserver::ScriptedReply;
    ScriptedReply slow = ScriptedReply::Json(404, R"({"error":"Kein Archiv"})");
    // Keeps the three downloads waiting for their reply while TerminateAll is called.
    slow.delayMs = 1500;
    env.Server().Script(tervan::testserver::Endpoint::GenerateDeviceLink, slow);

    TBRQTransferControl control(&window);
    for (int n = 1; n <= 5; ++n)
        ASSERT_TRUE(control.StartDeviceDownload(entries[(n - 1) % entries.size()].get(), n));
    ASSERT_EQ(control.RunningDownloadCount(), 3);
    control.TerminateAll();
    // Checked without handling events in between: the threads must be gone when TerminateAll
    // returns.
    EXPECT_EQ(control.RunningDownloadCount(), 0);
    EXPECT_TRUE(control.WaitingDownloads().empty());

    QElapsedTimer timer;
    timer.start();
    // The 2500 ms outlast the reply delay of 1500 ms, so a late reply or a queued download
    // starting after all would show in the checks below.
    while (timer.elapsed() < 2500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(control.RunningDownloadCount(), 0);
    // A fourth entry would mean that a queued download was started; whether the list is kept or
    // cleared is left open.
    EXPECT_LE(control.StartedDownloads().size(), 3u);
}

// A restore on a full disk: the archive finds no room in "work". The user hears
// which device and why, in German, and the device stays as it was.
TEST(TransferControlTest, ARestoreOnAFullDiskSaysSoAndLeavesTheDeviceAsItWas)
{
    RestTestEnvironment env;
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
    ASSERT_TRUE(env.SignIn());
    RecordingUiServices ui;
    FakePartsLog log;
    TfmBRQClientMain window(std::make_unique<FakeParts>(&log));
    window.StartSession();
    ASSERT_NE(window.PraxisInfo(), nullptr);
    TBRQZyklusDeviceEntryClass* entry = window.PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry.front().get();
    ASSERT_NE(entry->TestDevice, nullptr);

    // An archive larger than the room left: random bytes do not shrink.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    ASSERT_TRUE(QDir().mkpath(scratch.filePath(QStringLiteral("source/Abnahme"))));
    QFile picture(scratch.filePath(QStringLiteral("source/Abnahme/abnahme.dcm")));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    // 512 KiB is four times the 128k of the small file system mounted below. The memory starts
    // uninitialised and is filled completely as 131072 values of 4 bytes; the fixed seed gives the
    // same bytes on every run.
    QByteArray noise(512 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    picture.write(noise);
    picture.close();
    const QString archive = scratch.filePath(QStringLiteral("served.vault"));
    ASSERT_TRUE(SevenZipArchive().CreateArchive(scratch.filePath(QStringLiteral("source")), archive,
                                                window.PraxisInfo()->stammid)
                    .ok);
    QFile served(archive);
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    // Stored under the id of the entry that is downloaded below, so the failure comes from the
    // disk and not from a missing archive.
    env.Server().SetDeviceArchive(entry->geraetid.toStdString(), 0, served.readAll().toStdString());

    const QString data = TNewTools().GetClientDataDir(true);
    const QString work = data + QStringLiteral("/work");
    // The folder must exist before it can serve as a mount point.
    ASSERT_TRUE(QDir().mkpath(work));
    // Mounting needs special rights, which a normal user or a container often lacks; the test is
    // then skipped and does not count as failed.
    if (::mount("tmpfs", QFile::encodeName(work).constData(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << std::strerror(errno);
    // The destructor also runs when an assertion returns early, so the mount does not outlive the
    // test. It goes after control, which is declared later, and before env. MNT_DETACH takes the
    // mount away even if a file on it is still open.
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount {work};

    TBRQTestDeviceClass* device = entry->TestDevice.get();
    device->Status = dsSubmitted;
    const QString folder = entry->GetDeviceFolderPath(data);
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Abnahme")));
    // A file the device already has; a restore that cleared the folder before unpacking would lose
    // it.
    QFile kept(folder + QStringLiteral("/Abnahme/abnahme.json"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write(R"({"typ":7})");
    kept.close();
    // Lists folders and hidden files as well, so a leftover of any kind shows. Sorting is needed
    // because QDirIterator promises no order. Names are compared, not contents.
    const auto filesOf = [](const QString& root) {
        QStringList files;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files;
    };
    const QStringList before = filesOf(folder);

    TBRQTransferControl control(&window);
    ASSERT_TRUE(control.StartDeviceDownload(entry, device->DeviceNumber));
    QElapsedTimer timer;
    timer.start();
    while (control.RunningDownloadCount() > 0 && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(control.RunningDownloadCount(), 0);

    // Exactly one message: the failure is neither silent nor reported twice.
    ASSERT_EQ(ui.notices.size(), 1u);
    const QString notice = ui.notices[0].first;
    EXPECT_EQ(ui.notices[0].second, QMessageBox::Warning);
    EXPECT_TRUE(notice.contains(entry->DeviceEntry.DeviceNameEntry.text01)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(entry->DeviceEntry.seriennr)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("konnten nicht vom Server wiederhergestellt werden")));
    EXPECT_TRUE(notice.contains(QStringLiteral("nicht genug Platz"))) << notice.toStdString();
    EXPECT_EQ(device->Status, dsSubmitted);
    EXPECT_EQ(filesOf(folder), before);
    // Read while the small file system is still mounted: no partly written archive or unpacked
    // folder may remain there.
    EXPECT_EQ(filesOf(work), QStringList());
}
