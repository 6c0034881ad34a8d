/*
 * Runs the upload and download threads against a scripted test server and checks what they send,
 * what they leave on disk and which messages they post. The fixture signs in, sets a fake clock
 * and describes one device; a test then prepares files or server replies, starts a thread through
 * RunToEnd and judges the outcome after its finished signal. Progress reaches a MessageWindow as
 * posted events, and its hook lets a test cancel in mid-transfer or drive a device's states. The
 * correction tests extend the fixture with two defects, each uploaded as an archive of its own.
 */
#include "tests/support/FakeClock.h"
#include "tests/support/RestTestEnvironment.h"

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/SharedConstants.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "server/archive/SevenZipArchive.h"
#include "server/archive/SevenZipInterfaces.h"
#include "server/transfer/TBRQClientUploadThread.h"
#include "server/transfer/TBRQDownlDeviceThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <memory>
#include <sys/stat.h>
#include <vector>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

// Serves both as the practice id in the upload form and as the archive password, so packing,
// listing and unpacking in these tests have to use the same value.
const QString kStammId = QStringLiteral("b7e1c9a4-PRAXIS-STAMM");

// A file that cannot be opened reads as empty, so an empty result alone does not prove that the
// file exists.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure
// therefore ends only this helper; the calling test is marked as failed but runs on.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    // QFile does not create missing folders, so the parents have to exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The fixed seed gives the same bytes on each run, and random data hardly compresses, so an
// archive of it stays about as large as asked. The size has to be a multiple of 4, because whole
// 32-bit words are filled: 3 MiB makes 786432 words.
QByteArray RandomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(4711);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Files below a folder, relative, sorted.
QStringList FilesBelow(const QString& folder)
{
    // Hidden and system files count too, so a leftover cannot go unnoticed. Linked folders are not
    // entered, and a missing folder gives an empty list just like an empty one.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// A copy of the event's values, needed because Qt deletes a posted event once it has been
// delivered.
struct Message {
    unsigned message;
    quint64 key;
    qint64 value;
};

// Stands in for the main window: collects the posted messages and, on a
// message of a chosen kind, can act once (e.g. ask the thread to stop).
class MessageWindow : public QObject {
public:
    std::vector<Message> messages;
    // Runs for each window message after it was stored, on the thread that owns the window. The
    // reference points into the vector, so it must not be kept beyond the call: a later push_back
    // can move the elements.
    std::function<void(const Message&)> onMessage;

    int Count(unsigned message) const
    {
        int n = 0;
        for (const Message& m : messages)
            n += m.message == message;
        return n;
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != WindowMessageEvent::Type())
            return QObject::event(e);
        const auto* m = static_cast<WindowMessageEvent*>(e);
        messages.push_back({ m->Message(), m->WParam(), m->LParam() });
        if (onMessage)
            onMessage(messages.back());
        return true;
    }
};

// Starts the thread and runs the event loop until its finished() arrived on
// this thread, where the handler reads the results.
bool RunToEnd(QThread& thread, MessageWindow& window, const std::function<void()>& onFinished, int timeoutMs = 60000)
{
    QEventLoop loop;
    bool finished = false;
    // With the window as context object the handler runs on the window's thread and not on the
    // worker, so the flag and the loop are touched by one thread only. The connection is made
    // before the start so that even a very short run cannot finish unnoticed.
    QObject::connect(&thread, &QThread::finished, &window, [&] {
        finished = true;
        onFinished();
        loop.quit();
    });
    // Keeps a hanging thread from blocking the test run: the loop ends with the flag still false,
    // and the caller's ASSERT_TRUE reports it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    // Messages posted right before the end.
    QCoreApplication::sendPostedEvents(&window);
    return finished;
}

// Gives each test a signed-in environment, an instant to compare times with, and the device entry
// G1. The entry is a member, so a test can add defects to it before it makes a thread.
class TransferThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = std::make_unique<RestTestEnvironment>();
        // An assertion that fails here in SetUp keeps the test body from running, so the tests can
        // rely on a session and a data folder.
        ASSERT_TRUE(env->SignIn());
        dataDir = env->DataDir();
        ASSERT_FALSE(dataDir.isEmpty());

        praxis.stammid = kStammId;
        entry.praxisid = kStammId;
        entry.zyklusgeraetid = QStringLiteral("ZG-G1");
        entry.zyklusid = QStringLiteral("Z1");
        entry.zyklus = QStringLiteral("K");
        entry.folge = 3;
        entry.geraetid = QStringLiteral("G1");
        entry.DeviceEntry.DeviceTypEntry.keynr = 20;
        // Has to come after the ids are set, since the path is built from them: zyklusid Z1,
        // zyklus K with folge 3 and geraetid G1 give <data>/Z1/K3/G1.
        deviceFolder = entry.GetDeviceFolderPath(dataDir);
        ASSERT_FALSE(deviceFolder.isEmpty());
    }

    // Ends the environment while the entry, the scratch folder and the clock still exist. Left to
    // the destructors, it would go after the entry and the scratch folder, which are declared
    // below it.
    void TearDown() override { env.reset(); }

    // Archives on their way in or out are kept here, so the tests look below this folder to see
    // whether one was deleted or left for later.
    QString Work() const { return dataDir + QStringLiteral("/work"); }

    // A device folder with side files at two depths and one empty side file.
    void FillDeviceFolder(const QByteArray& imageBytes = QByteArray("DICM image bytes"))
    {
        WriteAll(deviceFolder + QStringLiteral("/Abnahme/abnahme.dcm"), imageBytes);
        // The two filled side files differ in typ, 7 here and 3 below, so that the image records
        // sent for them can be told apart.
        WriteAll(deviceFolder + QStringLiteral("/Abnahme/abnahme.json"), R"({"typ":7,"imagedate":"2025-01-10"})");
        WriteAll(deviceFolder + QStringLiteral("/Konstanz/1/bericht.pdf"), "%PDF-1.4 report");
        WriteAll(deviceFolder + QStringLiteral("/Konstanz/1/bericht.json"), R"({"typ":3,"imagedate":"2025-01-11"})");
        WriteAll(deviceFolder + QStringLiteral("/leer.json"), QByteArray());
    }

    // Returns the thread unstarted, so a test can still change its library path, cancel it or set
    // the window's hook. It receives pointers to the window and to the fixture's praxis and entry,
    // which therefore have to outlive the run. The 4 comes back as DeviceNumber().
    std::unique_ptr<TBRQClientUploadThread> MakeUpload(MessageWindow& window)
    {
        auto thread = std::make_unique<TBRQClientUploadThread>();
        thread->SetUploadData(&window, &praxis, 4, &entry);
        return thread;
    }

    // The last argument acts as the password for unpacking, so any value other than the one used
    // for packing leads to UnpackFailed. The 5 comes back as DeviceNumber().
    std::unique_ptr<TBRQDownlDeviceThread> MakeDownload(MessageWindow& window, const QString& praxisId = kStammId)
    {
        auto thread = std::make_unique<TBRQDownlDeviceThread>();
        thread->SetDownloadData(&window, deviceFolder, 5, &entry, praxisId);
        return thread;
    }

    // Packs a folder as the server would hand it out for the device.
    void ServeArchiveOf(const QString& folder, const QString& password = kStammId)
    {
        // The file stays in the scratch folder under this fixed name; the paced download tests
        // read it again to build their own reply from it.
        const QString archive = scratch.filePath(QStringLiteral("served.vault"));
        ASSERT_TRUE(SevenZipArchive().CreateArchive(folder, archive, password).ok);
        env->Server().SetDeviceArchive("G1", 0, ReadAll(archive).toStdString());
    }

    // Time checks compare with this instant: registerdate has to equal it, and the side files
    // carry it as 2026-03-04T10:11:12.345. Being the first member, it is set before the others and
    // removed after them.
    ScopedFakeClock clock { EncodeDateTime(2026, 3, 4, 10, 11, 12, 345) };
    std::unique_ptr<RestTestEnvironment> env;
    QTemporaryDir scratch;
    QString dataDir;
    QString deviceFolder;
    TBRQPraxisInfoClass praxis;
    TBRQZyklusDeviceEntryClass entry;
};

// ---------------------------------------------------------------------------
// Upload

TEST_F(TransferThreadsTest, UploadSendsTheEncryptedArchiveStampsSideFilesAndPostsImageRecords)
{
    FillDeviceFolder();
    MessageWindow window;
    auto thread = MakeUpload(window);

    bool uploaded = false;
    QString errorText;
    BRQClient::_DEVICE_UPLOAD_STATUS status;
    // The results are read inside the finished handler, which proves that they are complete by the
    // time the signal arrives and not only some time later.
    ASSERT_TRUE(RunToEnd(*thread, window, [&] {
        uploaded = thread->Uploaded();
        errorText = thread->ErrorText();
        status = thread->Entry()->UploadStatus;
    }));
    EXPECT_TRUE(uploaded);
    EXPECT_EQ(errorText, QString());
    EXPECT_EQ(thread->DeviceNumber(), 4);
    // A successful upload sets 1 here; the refused one further down leaves 0.
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.errortext, QString());
    EXPECT_DOUBLE_EQ(status.registerdate, clock.Now());

    // Side files: one "upload_date" each; the empty one is left as it is.
    const QByteArray stamp = R"("upload_date":"2026-03-04T10:11:12.345")";
    for (const QString& name : { QStringLiteral("Abnahme/abnahme.json"), QStringLiteral("Konstanz/1/bericht.json") }) {
        const QByteArray text = ReadAll(deviceFolder + u'/' + name);
        EXPECT_EQ(text.count("upload_date"), 1) << text.constData();
        EXPECT_TRUE(text.contains(stamp)) << text.constData();
    }
    EXPECT_TRUE(ReadAll(deviceFolder + QStringLiteral("/leer.json")).isEmpty());

    // The form, field by field in its order.
    const auto request = env->Server().LastRequest(Endpoint::UploadVault);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->Header("Authorization"), "Bearer " + RestTestEnvironment::kToken.toStdString());
    std::vector<std::string> names;
    for (const auto& part : request->parts)
        names.push_back(part.name);
    // Vectors are compared element by element, so a field that is missing, added or moved fails
    // the test.
    EXPECT_EQ(names, (std::vector<std::string> { "file", "praxis_guid", "zyklus_guid", "zyklus_device_guid",
                                                  "zyklus_kennung", "folge", "device_guid", "mangel_id" }));
    const auto* file = request->Part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fileName, "G1.vault");
    EXPECT_EQ(file->contentType, "application/zip");
    EXPECT_EQ(request->Part("praxis_guid")->bytes, kStammId.toStdString());
    EXPECT_EQ(request->Part("zyklus_guid")->bytes, "Z1");
    EXPECT_EQ(request->Part("zyklus_device_guid")->bytes, "ZG-G1");
    EXPECT_EQ(request->Part("zyklus_kennung")->bytes, "K");
    EXPECT_EQ(request->Part("folge")->bytes, "3");
    EXPECT_EQ(request->Part("device_guid")->bytes, "G1");
    // 0 stands for an upload of the whole device. An upload for a correction carries the id of its
    // defect here, such as 11.
    EXPECT_EQ(request->Part("mangel_id")->bytes, "0");

    // What arrived is an archive whose names need the password.
    const QString received = scratch.filePath(QStringLiteral("received.vault"));
    WriteAll(received, QByteArray::fromStdString(file->bytes));
    QList<SevenZipEntry> entries;
    EXPECT_FALSE(SevenZipArchive().ListArchive(received, QString(), &entries).ok);
    EXPECT_FALSE(SevenZipArchive().ListArchive(received, QStringLiteral("wrong"), &entries).ok);
    ASSERT_TRUE(SevenZipArchive().ListArchive(received, kStammId, &entries).ok);
    QStringList paths;
    // Folder entries are skipped, so the comparison holds whether or not the archive lists folders
    // of its own.
    for (const SevenZipEntry& e : entries)
        if (!e.isDirectory)
            paths << e.path;
    paths.sort();
    EXPECT_EQ(paths, (QStringList { QStringLiteral("Abnahme/abnahme.dcm"), QStringLiteral("Abnahme/abnahme.json"),
                                    QStringLiteral("Konstanz/1/bericht.json"), QStringLiteral("Konstanz/1/bericht.pdf"),
                                    QStringLiteral("leer.json") }));
    // The packed side files already carry their upload date.
    const QString unpacked = scratch.filePath(QStringLiteral("unpacked"));
    // Unpacking what the server received shows the order of the steps: had the files been stamped
    // after packing, only the local copies would carry the date.
    ASSERT_TRUE(SevenZipArchive().ExtractArchive(received, unpacked, kStammId).ok);
    EXPECT_TRUE(ReadAll(unpacked + QStringLiteral("/Abnahme/abnahme.json")).contains(stamp));

    // One image record per non-empty side file, as stored.
    const auto records = env->Server().Requests(Endpoint::SaveImageInfo);
    ASSERT_EQ(records.size(), 2u);
    QStringList bodies;
    for (const auto& r : records)
        bodies << QString::fromStdString(r.body);
    // Sorting makes the check independent of the order in which the records arrive; the text with
    // typ 3 then comes before the one with typ 7.
    bodies.sort();
    EXPECT_TRUE(bodies[0].startsWith(QStringLiteral(R"({"typ":3,)"))) << qPrintable(bodies[0]);
    EXPECT_TRUE(bodies[1].startsWith(QStringLiteral(R"({"typ":7,)"))) << qPrintable(bodies[1]);

    // A sent archive does not stay behind.
    EXPECT_EQ(FilesBelow(Work()), QStringList());
}

// A 200 does not count as accepted, even with a friendly body; the accepted uploads scripted in
// these tests answer 201. After a refusal no image record is sent, and the packed file stays in
// the work folder.
TEST_F(TransferThreadsTest, UploadAnswered200IsAFailureAndKeepsTheArchive)
{
    FillDeviceFolder();
    env->Server().Script(Endpoint::UploadVault, ScriptedReply::Json(200, R"({"message":"ok"})"));
    MessageWindow window;
    auto thread = MakeUpload(window);
    ASSERT_TRUE(RunToEnd(*thread, window, [] {}));

    EXPECT_FALSE(thread->Uploaded());
    EXPECT_EQ(thread->ErrorText(), QStringLiteral("Fehler beim Hochladen. Code: 200"));
    EXPECT_EQ(thread->Entry()->UploadStatus.errortext, QStringLiteral("Fehler beim Hochladen. Code: 200"));
    EXPECT_EQ(thread->Entry()->UploadStatus.status, 0);
    EXPECT_EQ(env->Server().RequestCount(Endpoint::SaveImageInfo), 0u);
    EXPECT_EQ(FilesBelow(Work()), QStringList { QStringLiteral("G1.vault") });
}

// The cases follow the order in which the thread can fail: source folder, archive library,
// packing, session. Each one needs the steps before it to work, so rearranging them would change
// which text appears.
TEST_F(TransferThreadsTest, UploadFailuresBeforeSendingKeepTheirTexts)
{
    MessageWindow window;
    {
        // No device folder.
        auto thread = MakeUpload(window);
        ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
        EXPECT_FALSE(thread->Uploaded());
        EXPECT_EQ(thread->ErrorText(), QStringLiteral("Quellverzeichnis nicht gefunden."));
        EXPECT_EQ(thread->Entry()->UploadStatus.errortext, QStringLiteral("Quellverzeichnis nicht gefunden."));
    }
    // Filled only now, because the case above needs the folder to be absent.
    FillDeviceFolder();
    {
        // No 7-Zip library.
        auto thread = MakeUpload(window);
        thread->SetArchiveLibraryPath(scratch.filePath(QStringLiteral("missing/7z.so")));
        ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
        EXPECT_EQ(thread->ErrorText(), QStringLiteral("Fehler beim Initialisieren der Vault"));
    }
    {
        // A link in the device folder could pull in files from elsewhere: no archive.
        ASSERT_TRUE(QFile::link(scratch.path(), deviceFolder + QStringLiteral("/link")));
        auto thread = MakeUpload(window);
        ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
        // Only the beginning is compared, since the reason for the failed packing follows the
        // fixed text.
        EXPECT_TRUE(thread->ErrorText().startsWith(QStringLiteral("Fehler beim Erzeugen der Vault. ")))
            << qPrintable(thread->ErrorText());
        // Removes the link itself and not the folder it points to. If it stayed, the next case
        // would already fail while packing and never get to the session.
        QFile::remove(deviceFolder + QStringLiteral("/link"));
    }
    {
        // The session is gone: the server's answer is the reason.
        env->Server().RevokeTokens();
        auto thread = MakeUpload(window);
        ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
        EXPECT_FALSE(thread->Uploaded());
        EXPECT_TRUE(thread->ErrorText().startsWith(QStringLiteral("Fehler bei der Anmeldung. Code: ")))
            << qPrintable(thread->ErrorText());
    }
    // Covers all four cases together: none of them got as far as sending an archive.
    EXPECT_EQ(env->Server().RequestCount(Endpoint::UploadVault), 0u);
}

TEST_F(TransferThreadsTest, UploadCancelledBeforeSendingSendsNothing)
{
    FillDeviceFolder();
    MessageWindow window;
    auto thread = MakeUpload(window);
    // Called before the start, so this also checks that starting the thread does not wipe out a
    // stop that was already requested.
    thread->Terminate();
    ASSERT_TRUE(RunToEnd(*thread, window, [] {}));

    EXPECT_FALSE(thread->Uploaded());
    const QString status = thread->Entry()->UploadStatus.errortext;
    // Stopped while packing (no archive) or in the pause before sending.
    EXPECT_TRUE(status == QStringLiteral("User cancel") || status.startsWith(QStringLiteral("Fehler beim Erzeugen der Vault. ")))
        << qPrintable(status);
    EXPECT_EQ(env->Server().RequestCount(Endpoint::UploadVault), 0u);
    EXPECT_EQ(env->Server().RequestCount(Endpoint::SaveImageInfo), 0u);
}

TEST_F(TransferThreadsTest, UploadCancelledWhileSendingFailsWithCode500)
{
    // The large incompressible body and the server's pause after each block keep the request open
    // long enough for a position message to reach the window and for the stop to take effect.
    FillDeviceFolder(RandomBytes(3 * 1024 * 1024));
    ScriptedReply slow = ScriptedReply::Json(201, "{}");
    slow.readDelayMsPerBlock = 5;
    env->Server().Script(Endpoint::UploadVault, slow);

    MessageWindow window;
    auto thread = MakeUpload(window);
    window.onMessage = [&](const Message& m) {
        // Runs for each position message, so Terminate may be called several times while the
        // request winds down.
        if (m.message == WM_TRANSFER_POSITION)
            thread->Terminate();
    };
    ASSERT_TRUE(RunToEnd(*thread, window, [] {}));

    EXPECT_GE(window.Count(WM_TRANSFER_POSITION), 1);
    EXPECT_FALSE(thread->Uploaded());
    // The server is scripted to answer 201, so this 500 is not its reply but the code the client
    // side reports for a send that was broken off.
    EXPECT_EQ(thread->ErrorText(), QStringLiteral("Fehler beim Hochladen. Code: 500"));
    EXPECT_EQ(env->Server().RequestCount(Endpoint::SaveImageInfo), 0u);
    // A cancelled upload keeps its archive in the same way as a refused one.
    EXPECT_EQ(FilesBelow(Work()), QStringList { QStringLiteral("G1.vault") });
}

TEST_F(TransferThreadsTest, UploadCancelledAfterSendingStillCompletes)
{
    FillDeviceFolder();
    MessageWindow window;
    auto thread = MakeUpload(window);
    // The request is complete once the server has seen it; a stop from then on comes too late.
    std::thread watcher([&] {
        // Waits on a separate thread because the test's own thread is busy in the event loop. The
        // 30 seconds are shorter than RunToEnd's 60, so if no record arrives the watcher has given
        // up by the time the run times out, and join returns.
        if (env->Server().WaitForRequests(Endpoint::SaveImageInfo, 1, 30000))
            thread->Terminate();
    });
    // The result is kept and asserted only after the join. A failing ASSERT_TRUE returns at once,
    // and destroying a std::thread that is still joinable ends the whole program.
    const bool ended = RunToEnd(*thread, window, [] {});
    watcher.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(thread->Uploaded());
    EXPECT_EQ(thread->ErrorText(), QString());
    // Both filled side files still get their record, although the stop was requested once the
    // first one had been seen.
    EXPECT_EQ(env->Server().RequestCount(Endpoint::SaveImageInfo), 2u);
}

TEST_F(TransferThreadsTest, UploadMessagesCarryTheThreadKeyAndDriveTheDeviceStates)
{
    FillDeviceFolder(RandomBytes(2 * 1024 * 1024));
    ScriptedReply slow = ScriptedReply::Json(201, "{}");
    slow.readDelayMsPerBlock = 3;
    env->Server().Script(Endpoint::UploadVault, slow);

    MessageWindow window;
    auto thread = MakeUpload(window);
    // Never started; it exists only to show that two threads get different keys, by which a window
    // can tell their messages apart.
    auto other = MakeUpload(window);
    EXPECT_NE(thread->ThreadKey(), other->ThreadKey());

    // The main window's handling: each message goes to the device's setters.
    TBRQTestDeviceClass device(&entry);
    std::vector<int> states;
    window.onMessage = [&](const Message& m) {
        switch (m.message) {
        case WM_CRYPT_TOTAL: device.SetPackTotal(m.value); break;
        case WM_CRYPT_POSITION: device.SetPackProgress(m.value); break;
        case WM_TRANSFER_TOTAL: device.SetUploadTotal(m.value); break;
        case WM_TRANSFER_POSITION: device.SetUploadProgress(m.value); break;
        }
        // The state is noted after the setter has run, and only for positions, so the list shows
        // what the device made of each progress report.
        if (m.message == WM_CRYPT_POSITION || m.message == WM_TRANSFER_POSITION)
            states.push_back(device.Status);
    };
    bool uploaded = false;
    // Uploaded() is read in the handler, as the main window would do it, and has to be true before
    // the message order is worth checking.
    ASSERT_TRUE(RunToEnd(*thread, window, [&] { uploaded = thread->Uploaded(); }));
    ASSERT_TRUE(uploaded);

    ASSERT_FALSE(window.messages.empty());
    for (const Message& m : window.messages)
        EXPECT_EQ(m.key, thread->ThreadKey());
    // Packing first (its total before any of its positions), then sending.
    EXPECT_EQ(window.messages.front().message, WM_CRYPT_TOTAL);
    EXPECT_EQ(window.Count(WM_TRANSFER_TOTAL), 1);
    // Starts at the size as a mark for not found. If no transfer message came, the ASSERT_LT below
    // fails and stops the test before either index is used.
    size_t firstTransfer = window.messages.size();
    for (size_t i = 0; i < window.messages.size(); ++i) {
        if (window.messages[i].message == WM_TRANSFER_TOTAL || window.messages[i].message == WM_TRANSFER_POSITION) {
            firstTransfer = i;
            break;
        }
    }
    ASSERT_LT(firstTransfer + 1, window.messages.size());
    EXPECT_EQ(window.messages[firstTransfer].message, WM_TRANSFER_TOTAL);
    EXPECT_EQ(window.messages[firstTransfer + 1].message, WM_TRANSFER_POSITION);
    // From the first transfer message on, no packing message may follow, so the two phases do not
    // overlap.
    for (size_t i = firstTransfer; i < window.messages.size(); ++i)
        EXPECT_TRUE(window.messages[i].message == WM_TRANSFER_TOTAL || window.messages[i].message == WM_TRANSFER_POSITION);
    // The request's total covers the whole archive.
    EXPECT_GT(window.messages[firstTransfer].value, 2 * 1024 * 1024);

    // "Wird verschlüsselt"/"Verschlüsselung abgeschlossen" while packing, then
    // "Wird hochgeladen" up to "Unterlagen erfolgreich eingereicht".
    ASSERT_FALSE(states.empty());
    bool sending = false;
    // The flag is set by the first upload state and never cleared. The sequence encrypting,
    // encrypted, uploading passes, while uploading followed by encrypting fails.
    for (int state : states) {
        if (state == dsUploading || state == dsSubmitted)
            sending = true;
        else
            EXPECT_TRUE(!sending && (state == dsEncrypting || state == dsEncrypted)) << state;
    }
    // Needed besides the loop, which would also accept a list made up of packing states only.
    EXPECT_TRUE(std::find(states.begin(), states.end(), dsUploading) != states.end());
}

// ---------------------------------------------------------------------------
// Corrections

class TransferCorrectionTest : public TransferThreadsTest {
protected:
    // Two corrected defects (items 1 and 2); each item's corrected file with its side file.
    void SetUpDefects()
    {
        // Pairs an item type with the id of its defect. The two numbers differ so that a mix-up of
        // type and id would show in the form fields and folder names.
        for (auto [type, id] : { std::pair { 1, 11 }, std::pair { 2, 12 } }) {
            BRQClient::_BRQ_MAENGEL_STRUCT_EX record;
            record.testtyp = type;
            record.Mangel.id = id;
            // These two states together make a defect ready for upload: it was found, and its
            // correction has not been sent yet.
            record.Mangel.status = dfDefectFound;
            record.Mangel.corrected_by_praxis = dfCorrectedNotUploaded;
            record.Mangel.mangel_text = QStringLiteral("Unterschrift fehlt");
            entry.mangelliste.push_back(record);
        }
        entry.BuildTestDevice();
        ASSERT_TRUE(entry.TestDevice);
        // The paths are taken from the entry's own test device instead of being spelled out here,
        // so the files land where the model expects them for each item.
        for (int type : { 1, 2 }) {
            const TBRQTestClass* item = entry.TestDevice->FindTestByType(type);
            ASSERT_NE(item, nullptr);
            ASSERT_FALSE(item->FilePath.isEmpty());
            itemFolders[type] = QFileInfo(item->FilePath).absolutePath();
            WriteAll(item->FilePath, "%PDF-1.4 corrected");
            WriteAll(TBRQTestClass::SidecarPath(item->FilePath), QByteArray(R"({"typ":)") + QByteArray::number(type) + "}");
        }
        // The test device was built only to learn the paths; without it the entry goes to the
        // upload as it does in the other tests.
        entry.TestDevice.reset();
    }

    // Folder of the corrected file by item type, filled by SetUpDefects and compared later with
    // the content of an uploaded archive.
    std::map<int, QString> itemFolders;
};

TEST_F(TransferCorrectionTest, OneAcceptedOneRefusedCorrectionLeavesTheDeviceFailed)
{
    SetUpDefects();
    // The replies are used up in order, so the first defect in the list, 11, is accepted and the
    // second, 12, is refused.
    env->Server().ScriptOnce(Endpoint::UploadVault, ScriptedReply::Json(201, "{}"));
    env->Server().ScriptOnce(Endpoint::UploadVault, ScriptedReply::Json(400, R"({"error":"abgelehnt"})"));

    MessageWindow window;
    auto thread = MakeUpload(window);
    ASSERT_TRUE(RunToEnd(*thread, window, [] {}));

    // One refusal is enough to make the whole device count as not uploaded, and its code becomes
    // the device's error text. The outcome for each defect is kept separately in the list.
    EXPECT_FALSE(thread->Uploaded());
    EXPECT_EQ(thread->ErrorText(), QStringLiteral("Fehler beim Hochladen. Code: 400"));
    EXPECT_EQ(thread->Entry()->UploadStatus.errortext, QStringLiteral("Fehler beim Hochladen. Code: 400"));
    // The accepted correction keeps its state and records the time of its upload.
    const auto& records = thread->Entry()->mangelliste;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Mangel.corrected_by_praxis, dfCorrectedUploaded);
    EXPECT_EQ(records[0].Mangel.correction_uploaded, 1);
    EXPECT_EQ(records[1].Mangel.corrected_by_praxis, dfCorrectedNotUploaded);
    EXPECT_EQ(records[1].Mangel.correction_uploaded, 0);
    EXPECT_DOUBLE_EQ(thread->Entry()->UploadStatus.registerdate, clock.Now());

    const auto uploads = env->Server().Requests(Endpoint::UploadVault);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].Part("mangel_id")->bytes, "11");
    EXPECT_EQ(uploads[1].Part("mangel_id")->bytes, "12");
    EXPECT_EQ(uploads[0].Part("file")->fileName, "G1.vault");

    // Each archive holds the corrected item's folder only.
    const QString received = scratch.filePath(QStringLiteral("c.vault"));
    WriteAll(received, QByteArray::fromStdString(uploads[0].Part("file")->bytes));
    QList<SevenZipEntry> entries;
    ASSERT_TRUE(SevenZipArchive().ListArchive(received, kStammId, &entries).ok);
    QStringList names;
    for (const auto& e : entries)
        names << e.path;
    names.sort();
    // The names are relative to the item's folder, so the archive starts there and not at the
    // device folder. No folder entries are filtered out here, so one of those would also fail the
    // comparison.
    QStringList expected = FilesBelow(itemFolders[1]);
    EXPECT_EQ(names, expected);

    // Only the accepted defect is reported, with its side file.
    const auto defects = env->Server().Requests(Endpoint::SaveMangelInfo);
    ASSERT_EQ(defects.size(), 1u);
    // The opening quote belongs to the pattern: it keeps a longer field name that merely ends in
    // id from matching.
    EXPECT_NE(defects[0].body.find(R"("id":11)"), std::string::npos) << defects[0].body;
    EXPECT_NE(defects[0].body.find(R"("corrected_by_praxis":2)"), std::string::npos) << defects[0].body;
    // One side file for two uploads: the refused correction sends no image record either.
    EXPECT_EQ(env->Server().RequestCount(Endpoint::SaveImageInfo), 1u);

    // The refused archive waits in its own folder; the accepted one is gone.
    EXPECT_EQ(FilesBelow(Work()), QStringList { QStringLiteral("12/G1.vault") });
    // Two requests went out in this run, yet the total may be announced no more than once for the
    // whole thread.
    EXPECT_LE(window.Count(WM_TRANSFER_TOTAL), 1);
}

// No replies are scripted here, so the test server's normal handling accepts both archives. Each
// defect then leads to one upload and one defect record.
TEST_F(TransferCorrectionTest, AllCorrectionsAcceptedMakeTheDeviceUploaded)
{
    SetUpDefects();
    MessageWindow window;
    auto thread = MakeUpload(window);
    ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
    EXPECT_TRUE(thread->Uploaded());
    EXPECT_EQ(thread->ErrorText(), QString());
    EXPECT_EQ(env->Server().RequestCount(Endpoint::UploadVault), 2u);
    EXPECT_EQ(env->Server().RequestCount(Endpoint::SaveMangelInfo), 2u);
    for (const auto& record : thread->Entry()->mangelliste)
        EXPECT_EQ(record.Mangel.corrected_by_praxis, dfCorrectedUploaded);
}

TEST_F(TransferCorrectionTest, NothingCorrectedMeansNothingUploadedAndSaysSo)
{
    BRQClient::_BRQ_MAENGEL_STRUCT_EX record;
    record.testtyp = 1;
    record.Mangel.id = 11;
    // Unlike in SetUpDefects, corrected_by_praxis is left alone, so the defect is known but has
    // nothing to send.
    record.Mangel.status = dfDefectFound;
    entry.mangelliste.push_back(record);

    MessageWindow window;
    auto thread = MakeUpload(window);
    ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
    EXPECT_FALSE(thread->Uploaded());
    // A filled defect list limits the run to corrections, and it does not fall back to sending the
    // whole device. The device folder was never created either, so this text also shows that the
    // missing correction is noticed before the missing source folder.
    EXPECT_EQ(thread->ErrorText(), TBRQClientUploadThread::kNoCorrectionText);
    EXPECT_EQ(thread->Entry()->UploadStatus.errortext, TBRQClientUploadThread::kNoCorrectionText);
    EXPECT_EQ(env->Server().RequestCount(Endpoint::UploadVault), 0u);
}

// ---------------------------------------------------------------------------
// Download

TEST_F(TransferThreadsTest, DownloadRestoresTheDeviceFolderAndMarksIt)
{
    const QString source = scratch.filePath(QStringLiteral("source"));
    WriteAll(source + QStringLiteral("/Abnahme/abnahme.dcm"), "new image");
    WriteAll(source + QStringLiteral("/Abnahme/abnahme.json"), R"({"typ":7})");
    WriteAll(source + QStringLiteral("/Konstanz/1/bericht.pdf"), "%PDF");
    ServeArchiveOf(source);

    // What the folder held before: replaced when in the archive, kept otherwise.
    WriteAll(deviceFolder + QStringLiteral("/Abnahme/abnahme.dcm"), "old image");
    WriteAll(deviceFolder + QStringLiteral("/notiz.txt"), "keep");

    MessageWindow window;
    auto thread = MakeDownload(window);
    // Starts with a value other than the expected one, so the check cannot pass unless the handler
    // has stored the result.
    int result = 99;
    ASSERT_TRUE(RunToEnd(*thread, window, [&] { result = thread->Result(); }));
    EXPECT_EQ(result, TBRQDownlDeviceThread::Restored);
    EXPECT_EQ(thread->DeviceNumber(), 5);

    EXPECT_EQ(ReadAll(deviceFolder + QStringLiteral("/Abnahme/abnahme.dcm")), QByteArray("new image"));
    EXPECT_EQ(ReadAll(deviceFolder + QStringLiteral("/Abnahme/abnahme.json")), QByteArray(R"({"typ":7})"));
    EXPECT_EQ(ReadAll(deviceFolder + QStringLiteral("/Konstanz/1/bericht.pdf")), QByteArray("%PDF"));
    EXPECT_EQ(ReadAll(deviceFolder + QStringLiteral("/notiz.txt")), QByteArray("keep"));
    // Asserted before the size, because QFileInfo reports 0 for a missing file as well.
    ASSERT_TRUE(QFileInfo(deviceFolder + QStringLiteral("/dl.dat")).isFile());
    EXPECT_EQ(QFileInfo(deviceFolder + QStringLiteral("/dl.dat")).size(), 0);
    // Neither the archive nor the staging folder stays.
    EXPECT_EQ(QDir(Work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    const auto link = env->Server().LastRequest(Endpoint::GenerateDeviceLink);
    ASSERT_TRUE(link.has_value());
    // The download asks with the same 0 that a whole-device upload sends as its mangel_id.
    EXPECT_NE(link->query.find("mangel_id=0"), std::string::npos);
    EXPECT_NE(link->query.find("device_guid=G1"), std::string::npos);
}

TEST_F(TransferThreadsTest, DownloadOfARoundTripGivesBackWhatWasUploaded)
{
    FillDeviceFolder();
    MessageWindow window;
    auto upload = MakeUpload(window);
    ASSERT_TRUE(RunToEnd(*upload, window, [] {}));
    ASSERT_TRUE(upload->Uploaded());
    // Taken after the upload, which writes its date into the side files. The archive holds the
    // stamped versions, so a copy taken earlier would differ from what comes back.
    const QStringList before = FilesBelow(deviceFolder);
    const QByteArray sideFile = ReadAll(deviceFolder + QStringLiteral("/Abnahme/abnahme.json"));
    // With the folder gone, whatever is found afterwards must have come from the server.
    ASSERT_TRUE(QDir(deviceFolder).removeRecursively());

    auto download = MakeDownload(window);
    ASSERT_TRUE(RunToEnd(*download, window, [] {}));
    EXPECT_EQ(download->Result(), TBRQDownlDeviceThread::Restored);
    QStringList after = FilesBelow(deviceFolder);
    // The marker is written by the download itself and was not part of the upload, so it is left
    // out of the comparison.
    after.removeAll(QStringLiteral("dl.dat"));
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadAll(deviceFolder + QStringLiteral("/Abnahme/abnahme.json")), sideFile);
}

TEST_F(TransferThreadsTest, DownloadFailuresGiveTheirCodesAndLeaveTheFolderAlone)
{
    const QString source = scratch.filePath(QStringLiteral("source"));
    WriteAll(source + QStringLiteral("/a.dcm"), "image");
    WriteAll(deviceFolder + QStringLiteral("/a.dcm"), "old");
    MessageWindow window;
    {
        // No archive on the server: the link request fails.
        auto thread = MakeDownload(window);
        // Has to run before the first archive is put on the server, since this case depends on
        // there being none.
        ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
        EXPECT_EQ(thread->Result(), TBRQDownlDeviceThread::DownloadFailed);
    }
    {
        // Wrong password: nothing unpacked, archive deleted, no marker.
        ServeArchiveOf(source);
        // The archive is packed with kStammId, so the transfer succeeds and only the unpacking
        // fails.
        auto thread = MakeDownload(window, QStringLiteral("not-the-stammid"));
        ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
        EXPECT_EQ(thread->Result(), TBRQDownlDeviceThread::UnpackFailed);
    }
    {
        // An error page instead of an archive.
        env->Server().SetDeviceArchive("G1", 0, "<html>Fehler</html>");
        auto thread = MakeDownload(window);
        ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
        EXPECT_EQ(thread->Result(), TBRQDownlDeviceThread::UnpackFailed);
    }
    EXPECT_EQ(ReadAll(deviceFolder + QStringLiteral("/a.dcm")), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(deviceFolder + QStringLiteral("/dl.dat")));
    // Lists folders too, unlike FilesBelow, which would miss an empty staging folder.
    EXPECT_EQ(QDir(Work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(TransferThreadsTest, DownloadWithoutDataFolderGivesMinus5)
{
    QTemporaryDir empty;
    // Set after SetUp, whose sign-in and folder lookup need the real data folder. The thread meets
    // the changed path only when it runs.
    qputenv("TERVAN_COMMON_APPDATA", (empty.path() + QStringLiteral("/nowhere")).toLocal8Bit());
    MessageWindow window;
    auto thread = MakeDownload(window);
    ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
    EXPECT_EQ(thread->Result(), TBRQDownlDeviceThread::WorkFolderFailed);
    // The thread must not create the missing data folder on its own, and the next check shows that
    // it gives up before it tests the session with the server.
    EXPECT_FALSE(QFileInfo::exists(empty.path() + QStringLiteral("/nowhere")));
    EXPECT_EQ(env->Server().RequestCount(Endpoint::AuthTest), 0u);
}

// One archive entry that has to be refused, with the label naming the case in a failure message.
// For the link case the content is the path the link points to.
struct UnsafeEntry {
    const char* label;
    QString name;
    quint32 attributes;
    QByteArray content;
};

TEST_F(TransferThreadsTest, DownloadRefusesArchivesThatReachOutsideTheTarget)
{
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    // The device folder sits at <data>/Z1/K3/G1: "../x" would land in <data>/Z1/K3.
    const QString parentX = QFileInfo(deviceFolder).absolutePath() + QStringLiteral("/x");
    const QString absolute = outside + QStringLiteral("/absolute-x");
    // The first two cases reach outside by name, the third by type. Its attributes hold the Unix
    // mode in the upper 16 bits: S_IFLNK with 0777 is 0xA1FF, which gives 0xA1FF8020 in all.
    const std::vector<UnsafeEntry> cases = {
        { "parent", QStringLiteral("../x"), 0x20, "escape" },
        { "absolute", absolute, 0x20, "escape" },
        { "symlink", QStringLiteral("link"), 0x20 | 0x8000 | (quint32(S_IFLNK | 0777) << 16), outside.toUtf8() },
    };
    for (const UnsafeEntry& c : cases) {
        SCOPED_TRACE(c.label);
        const QString good = scratch.filePath(QStringLiteral("good.txt"));
        WriteAll(good, "fine");
        // The harmless entry is placed first, so a thread that unpacked straight into the device
        // folder and stopped at the bad entry would leave good.txt behind.
        std::vector<SevenZipUpdateItem> items(2);
        items[0].archiveName = QStringLiteral("good.txt");
        items[0].sourcePath = QFile::encodeName(good);
        items[0].size = 4;
        items[0].attributes = 0x20;
        const QString bad = scratch.filePath(QStringLiteral("bad.bin"));
        WriteAll(bad, c.content);
        items[1].archiveName = c.name;
        items[1].sourcePath = QFile::encodeName(bad);
        items[1].size = static_cast<quint64>(c.content.size());
        items[1].attributes = c.attributes;
        const QString archive = scratch.filePath(QStringLiteral("bad.vault"));
        // Takes the entry names and attributes as given, which makes it possible to pack names
        // that no folder on disk could supply.
        ASSERT_TRUE(SevenZipArchive().WriteArchive(items, archive, kStammId).ok);
        env->Server().SetDeviceArchive("G1", 0, ReadAll(archive).toStdString());

        MessageWindow window;
        auto thread = MakeDownload(window);
        ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
        // The same code as for a wrong password or an error page, so a caller cannot tell a
        // refused entry from an unreadable archive by the result.
        EXPECT_EQ(thread->Result(), TBRQDownlDeviceThread::UnpackFailed);
        EXPECT_FALSE(QFileInfo::exists(parentX));
        EXPECT_FALSE(QFileInfo::exists(absolute));
        EXPECT_EQ(FilesBelow(outside), QStringList());
        // Not even the harmless entry reaches the device folder.
        EXPECT_EQ(FilesBelow(deviceFolder), QStringList());
        EXPECT_EQ(QDir(Work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
}

TEST_F(TransferThreadsTest, DownloadNeverWritesThroughALinkInTheDeviceFolder)
{
    const QString source = scratch.filePath(QStringLiteral("source"));
    WriteAll(source + QStringLiteral("/sub/f.txt"), "data");
    ServeArchiveOf(source);
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    QDir().mkpath(deviceFolder);
    // The archive brings sub/f.txt while sub in the device folder is a link, so following the path
    // blindly would write f.txt into the outside folder.
    ASSERT_TRUE(QFile::link(outside, deviceFolder + QStringLiteral("/sub")));

    MessageWindow window;
    auto thread = MakeDownload(window);
    ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
    // The download fails as a whole instead of replacing the link or skipping the one file.
    EXPECT_EQ(thread->Result(), TBRQDownlDeviceThread::UnpackFailed);
    EXPECT_EQ(FilesBelow(outside), QStringList());
}

TEST_F(TransferThreadsTest, DownloadCancelledWhileReceivingUnpacksNothing)
{
    const QString source = scratch.filePath(QStringLiteral("source"));
    WriteAll(source + QStringLiteral("/big.bin"), RandomBytes(1024 * 1024));
    ServeArchiveOf(source);
    ScriptedReply paced;
    paced.status = 200;
    paced.contentType = "application/octet-stream";
    paced.body = ReadAll(scratch.filePath(QStringLiteral("served.vault"))).toStdString();
    // About 1 MiB in chunks of 16 KiB makes some 64 chunks, which at 20 ms each take over a
    // second. That leaves time for a position message to arrive and the stop to act.
    paced.chunkBytes = 16 * 1024;
    paced.chunkDelayMs = 20;
    env->Server().Script(Endpoint::Download, paced);

    MessageWindow window;
    auto thread = MakeDownload(window);
    window.onMessage = [&](const Message& m) {
        if (m.message == WM_TRANSFER_POSITION)
            thread->Terminate();
    };
    ASSERT_TRUE(RunToEnd(*thread, window, [] {}));
    // A cancelled download has no result of its own here; it ends with the same code as a failed
    // link request. The reply holds a valid archive, so only the stop explains the failure.
    EXPECT_EQ(thread->Result(), TBRQDownlDeviceThread::DownloadFailed);
    EXPECT_EQ(FilesBelow(deviceFolder), QStringList());
}

TEST_F(TransferThreadsTest, DownloadMessagesDriveTheDeviceStates)
{
    const QString source = scratch.filePath(QStringLiteral("source"));
    WriteAll(source + QStringLiteral("/big.bin"), RandomBytes(1024 * 1024));
    ServeArchiveOf(source);
    ScriptedReply paced;
    paced.status = 200;
    paced.contentType = "application/octet-stream";
    paced.body = ReadAll(scratch.filePath(QStringLiteral("served.vault"))).toStdString();
    // Chunks of 64 KiB at 40 ms spread roughly 1 MiB over about 16 steps, or some 640 ms, so that
    // progress is reported while data is still arriving.
    paced.chunkBytes = 64 * 1024;
    paced.chunkDelayMs = 40;
    env->Server().Script(Endpoint::Download, paced);

    TBRQTestDeviceClass device(&entry);
    // A recognisable state from before the download, which the last check expects to find again.
    device.Status = dsSubmitted;
    MessageWindow window;
    auto thread = MakeDownload(window);
    std::vector<int> states;
    window.onMessage = [&](const Message& m) {
        EXPECT_EQ(m.key, thread->ThreadKey());
        switch (m.message) {
        case WM_TRANSFER_TOTAL: device.SetDownloadTotal(m.value); break;
        case WM_TRANSFER_POSITION: device.SetDownloadProgress(m.value); break;
        case WM_CRYPT_TOTAL: device.SetUnpackTotal(m.value); break;
        case WM_CRYPT_POSITION: device.SetUnpackProgress(m.value); break;
        }
        // Noted after each message, totals included, unlike in the upload test, which notes
        // positions only.
        states.push_back(device.Status);
    };
    // The restore runs in the finished handler, after the thread's work is done, as the progress
    // setters have changed the status by then.
    ASSERT_TRUE(RunToEnd(*thread, window, [&] { device.RestoreStatus(); }));
    EXPECT_EQ(thread->Result(), TBRQDownlDeviceThread::Restored);

    ASSERT_GE(window.messages.size(), 2u);
    EXPECT_EQ(window.messages[0].message, WM_TRANSFER_TOTAL);
    // The announced total is the length of the body exactly as served, that is the packed size and
    // not the size of the files inside.
    EXPECT_EQ(window.messages[0].value, static_cast<qint64>(paced.body.size()));
    EXPECT_EQ(window.messages[1].message, WM_TRANSFER_POSITION);
    EXPECT_EQ(window.Count(WM_TRANSFER_TOTAL), 1);
    EXPECT_TRUE(std::find(states.begin(), states.end(), dsDownloading) != states.end());
    // Once unpacking reports, no download state follows.
    bool unpacking = false;
    // The flag stays set after the first unpacking message, so a late transfer message would be
    // caught even if more unpacking messages came after it.
    for (size_t i = 0; i < window.messages.size(); ++i) {
        if (window.messages[i].message == WM_CRYPT_TOTAL || window.messages[i].message == WM_CRYPT_POSITION)
            unpacking = true;
        else
            EXPECT_FALSE(unpacking) << "transfer message after unpacking began";
    }
    // The finished handler puts back the status from before the download.
    EXPECT_EQ(device.Status, dsSubmitted);
}

} // namespace
