// A seeded device goes the whole way through the real main window, transfer
// control, 7-Zip library and threads against the in-process server: sendable,
// confirmed, packed, uploaded with its image records and report, submitted;
// then, with its side files gone, restored by download in a new session.
#include "tests/shell/ShellTestSupport.h"

#include "shell/TBRQTransferControl.h"
#include "shell/TfrmBRQDevicesOverviewTable.h"

#include "foundation/core/Clock.h"
#include "foundation/core/TNewTools.h"
#include "foundation/core/UiThreadWork.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "tests/support/DemoDeviceSeeder.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>

using tervan::testserver::Endpoint;

namespace {

// Names the one device of the demo index that both tests use: the seeder fills its folder and
// EntryOf finds it again in the window's data.
const QString kSerial = QStringLiteral("PX300-41877");

// An unreadable file yields an empty array and no failure at this point. The same bytes go to the
// server and to the seeder, so both describe the same devices.
QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the SetReadOnly calls in order and does not pass them on to the base class, so a test can
// check the first and the last lock state a frame was given.
class RecordingFrame : public FakeDeviceFrame {
public:
    using FakeDeviceFrame::FakeDeviceFrame;
    void SetReadOnly(bool readOnly) override { readOnlyCalls.push_back(readOnly); }
    std::vector<bool> readOnlyCalls;
};

// The fake parts of the shell tests, but with the real transfer control.
class RealTransferParts : public FakeParts {
public:
    using FakeParts::FakeParts;
    IDeviceFrame* CreateDeviceFrame(TfmBRQClientMain* owner) override
    {
        // The list only observes. Its raw pointers are good while the window lives, so they are
        // read before the window is reset.
        auto* frame = new RecordingFrame(owner);
        frames.push_back(frame);
        return frame;
    }
    std::unique_ptr<ITransferControl> CreateTransferControl(TfmBRQClientMain* owner) override
    {
        // The qualified call steps past whatever FakeParts overrides and builds the production
        // control.
        return TShellParts::CreateTransferControl(owner);
    }
    std::vector<RecordingFrame*> frames;
};

// Needs a loaded session, as PraxisInfo() is dereferenced unchecked; callers assert it first. The
// result points into the window's own data and must not be used once that window is gone. Null
// means the serial number is not listed.
TBRQZyklusDeviceEntryClass* EntryOf(TfmBRQClientMain& window)
{
    for (const auto& entry : window.PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry)
        if (entry->DeviceEntry.seriennr == kSerial)
            return entry.get();
    return nullptr;
}

// The result points into the table's row list, so callers look the row up again after events have
// run instead of keeping an old pointer. Null means the device has no row.
const TfrmBRQDevicesOverviewTable::_TABLE_ROW* RowOf(TfrmBRQDevicesOverviewTable* table, int deviceNumber)
{
    for (const auto& row : table->Rows())
        if (row.deviceNumber == deviceNumber)
            return &row;
    return nullptr;
}

// Polls the condition while running the event loop, because results that reach the window as
// events would never arrive if the test merely slept. The condition is tested once more after the
// loop, so a change made by the last round of events still counts.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Sorted because the iterator promises no order, and the list from before the loss is compared
// with the one after the download by plain equality.
QStringList SideFiles(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace

TEST(UploadEndToEndTest, ASeededDeviceIsSubmittedAndRestoredByDownloadInANewSession)
{
    RestTestEnvironment env;
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
    ASSERT_TRUE(env.SignIn());
    RecordingUiServices ui;
    QString error;
    // Seeding comes before the window exists, so StartSession meets a device folder that is
    // already complete. The newest items are dated yesterday.
    ASSERT_TRUE(DemoDeviceSeeder::SeedFromIndex(DemoIndex(), kSerial, Today() - 1, &error)) << error.toStdString();

    FakePartsLog log;
    auto parts = std::make_unique<RealTransferParts>(&log);
    // The window takes ownership of the parts; this pointer keeps the recorded frames within reach
    // until the window is reset.
    RealTransferParts* partsRaw = parts.get();
    auto window = std::make_unique<TfmBRQClientMain>(std::move(parts));
    window->resize(1400, 900);
    window->StartSession();
    ASSERT_NE(window->PraxisInfo(), nullptr);
    window->show();
    auto* table = dynamic_cast<TfrmBRQDevicesOverviewTable*>(window->DevicesOverview());
    ASSERT_NE(table, nullptr);
    TBRQZyklusDeviceEntryClass* entry = EntryOf(*window);
    ASSERT_NE(entry, nullptr);
    TBRQTestDeviceClass* device = entry->TestDevice.get();
    ASSERT_NE(device, nullptr);
    const int number = device->DeviceNumber;
    const QString folder = entry->GetDeviceFolderPath(TNewTools().GetClientDataDir(true));
    // Taken before the upload. The list gives the expected number of image records, then the files
    // to delete, and finally what the download has to bring back.
    const QStringList sideFiles = SideFiles(folder);
    ASSERT_FALSE(sideFiles.isEmpty());

    // Sendable: its row offers "Senden", which opens the confirmation.
    const auto* row = RowOf(table, number);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cells[3].caption, QStringLiteral("Bereit zum Hochladen"));
    ASSERT_EQ(row->cells[3].actionText, QStringLiteral("Senden"));
    // Aims at the middle of the bar: with left 100 and right 180 the click lands at x = 140. This
    // assumes the rectangle of the current layout, so nothing may rearrange the table between
    // reading it and sending the event.
    const HalfOpenRect bar = row->cells[3].actionRect;
    const QPoint at((bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), table->pbClient()->mapToGlobal(QPointF(at)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent runs the handler before it returns; the processEvents after it lets work posted by
    // that handler finish before the confirmation is looked for.
    QCoreApplication::sendEvent(table->pbClient(), &release);
    QCoreApplication::processEvents();
    ASSERT_NE(window->UploadConfirmFrame(), nullptr);
    EXPECT_EQ(window->UploadConfirmFrame()->DeviceNumber(), number);

    // "Senden": packed, uploaded, submitted. The report's reply comes late (a slow
    // line), so its upload is seen in the overview.
    tervan::testserver::ScriptedReply slowReport =
        tervan::testserver::ScriptedReply::Json(201, "{\"message\":\"Bericht gespeichert und versendet.\"}");
    // Two seconds hold the report in its "sent but unanswered" state, long enough to check the bar
    // text, the progress of 1.0 and the one running upload. With an instant reply those checks
    // would race against the end of the upload.
    slowReport.delayMs = 2000;
    env.Server().ScriptOnce(Endpoint::UploadBericht, slowReport);
    // Cleared just before the confirmation, so the count checked further down covers only the
    // packing, upload and report work and not the building of the window.
    UiThreadWork::Reset();
    // Sends the window the confirming command directly, with the device number as its parameter,
    // instead of clicking inside the confirmation frame.
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, number);
    // Waiting for either outcome lets a failed upload end the wait at once and show its error
    // text, rather than using up the full minute.
    ASSERT_TRUE(WaitFor([&] { return device->Status == dsSubmitted || device->Status == dsUploadFailed; }, 60000))
        << device->Status;
    ASSERT_EQ(device->Status, dsSubmitted) << device->UploadErrorText.toStdString();
    EXPECT_EQ(env.Server().RequestCount(Endpoint::UploadVault), 1u);
    EXPECT_TRUE(env.Server().StoredDeviceArchive(entry->geraetid.toStdString(), 0).has_value());
    // Only side files with content count as image records. With 20 files of which one is empty, 19
    // SaveImageInfo requests are expected.
    int filled = 0;
    for (const QString& path : sideFiles) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.size() > 0)
            ++filled;
    }
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SaveImageInfo), size_t(filled));
    // The device can already count as submitted before the report's request has reached the
    // server, so this is waited for and not checked at once.
    EXPECT_TRUE(WaitFor([&] { return env.Server().RequestCount(Endpoint::UploadBericht) == 1u; }, 30000));
    // While the report goes up the row keeps its text; its bar shows the part sent.
    const auto barText = [&]() {
        const auto* shown = RowOf(table, number);
        return shown ? shown->cells[3].actionText : QStringLiteral("no row");
    };
    EXPECT_TRUE(WaitFor([&] { return barText() == QStringLiteral("100 %"); }, 30000)) << barText().toStdString();
    row = RowOf(table, number);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cells[3].caption, TBRQTestDeviceClass::StatusText(dsSubmitted));
    EXPECT_DOUBLE_EQ(row->cells[3].progress, 1.0);
    auto* transfers = dynamic_cast<TBRQTransferControl*>(window->Transfers());
    ASSERT_NE(transfers, nullptr);
    EXPECT_EQ(transfers->RunningReportUploads(), 1);
    // Once it is up, the bar is full again and carries no text.
    EXPECT_TRUE(WaitFor([&] { return transfers->PendingReportCount() == 0; }, 30000));
    EXPECT_EQ(transfers->RunningReportUploads(), 0);
    EXPECT_TRUE(barText().isEmpty()) << barText().toStdString();
    EXPECT_TRUE(ui.notices.empty()) << "the report went up";
    // The report was rendered, written and sent while the window stayed free.
    EXPECT_EQ(UiThreadWork::Count(), 0);
    // Exactly one address may be opened, and it must be the local file of this entry's report.
    ASSERT_EQ(ui.openedUrls.size(), 1u);
    EXPECT_EQ(ui.openedUrls[0].toLocalFile(), TBRQTransferControl::ReportFilePath(TNewTools().GetClientDataDir(false), *entry));

    // A window can hold frames for several devices, and more than one for the same device; the
    // last match is kept.
    RecordingFrame* frame = nullptr;
    for (RecordingFrame* f : partsRaw->frames)
        if (f->Device() == device)
            frame = f;
    ASSERT_NE(frame, nullptr);
    // The first call must lock the frame and the last one must leave it locked, whatever happened
    // in between.
    ASSERT_FALSE(frame->readOnlyCalls.empty());
    EXPECT_TRUE(frame->readOnlyCalls.front());
    EXPECT_TRUE(frame->readOnlyCalls.back()) << "a submitted device stays read-only";
    row = RowOf(table, number);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cells[3].caption, TBRQTestDeviceClass::StatusText(dsSubmitted));

    // The practice loses the side files; a new session restores them from the server.
    window.reset();
    for (const QString& path : sideFiles)
        ASSERT_TRUE(QFile::remove(path));
    FakePartsLog log2;
    TfmBRQClientMain second(std::make_unique<RealTransferParts>(&log2));
    second.StartSession();
    ASSERT_NE(second.PraxisInfo(), nullptr);
    TBRQZyklusDeviceEntryClass* restored = EntryOf(second);
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->TestDevice, nullptr);
    // Compares the full paths, not the contents: every lost file must be back and no extra one may
    // appear.
    EXPECT_TRUE(WaitFor([&] { return SideFiles(folder) == sideFiles; }, 60000));
    // Waited for separately, as the files can be on disk before the device takes on its status.
    EXPECT_TRUE(WaitFor([&] { return restored->TestDevice->Status == dsSubmitted; }, 10000))
        << restored->TestDevice->Status;
}

// Every byte sent is not yet accepted: until the server's 201 the device shows
// "Wird hochgeladen" at 100 %, and closing asks the upload question.
TEST(UploadEndToEndTest, SubmittedOnlyOnceTheServerAcceptedTheUpload)
{
    RestTestEnvironment env;
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
    ASSERT_TRUE(env.SignIn());
    tervan::testserver::ScriptedReply late =
        tervan::testserver::ScriptedReply::Json(201, R"({"message":"Upload erfolgreich."})");
    // The three seconds open a gap between the last byte sent and the server's answer; all checks
    // of the unfinished state must fit into it. The reply is scripted before the upload starts,
    // since it applies to one request only.
    late.delayMs = 3000;
    env.Server().ScriptOnce(Endpoint::UploadVault, late);
    RecordingUiServices ui;
    QString error;
    ASSERT_TRUE(DemoDeviceSeeder::SeedFromIndex(DemoIndex(), kSerial, Today() - 1, &error)) << error.toStdString();

    FakePartsLog log;
    auto window = std::make_unique<TfmBRQClientMain>(std::make_unique<RealTransferParts>(&log));
    window->resize(1400, 900);
    window->StartSession();
    ASSERT_NE(window->PraxisInfo(), nullptr);
    window->show();
    auto* table = dynamic_cast<TfrmBRQDevicesOverviewTable*>(window->DevicesOverview());
    ASSERT_NE(table, nullptr);
    TBRQZyklusDeviceEntryClass* entry = EntryOf(*window);
    ASSERT_NE(entry, nullptr);
    TBRQTestDeviceClass* device = entry->TestDevice.get();
    ASSERT_NE(device, nullptr);
    const int number = device->DeviceNumber;
    const auto* row = RowOf(table, number);
    ASSERT_NE(row, nullptr);
    // Proves the device is sendable before the click; otherwise a missing confirmation could have
    // another cause.
    ASSERT_EQ(row->cells[3].actionText, QStringLiteral("Senden"));
    const HalfOpenRect bar = row->cells[3].actionRect;
    const QPoint at((bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), table->pbClient()->mapToGlobal(QPointF(at)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->pbClient(), &release);
    QCoreApplication::processEvents();
    ASSERT_NE(window->UploadConfirmFrame(), nullptr);
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, number);

    // The server holds its answer back: every byte is out, nothing is accepted yet.
    ASSERT_TRUE(WaitFor([&] {
        return (device->TransferTotal > 0 && device->TransferPosition >= device->TransferTotal)
            || device->Status == dsSubmitted || device->Status == dsUploadFailed;
    }, 60000));
    EXPECT_EQ(device->Status, dsUploading);
    EXPECT_EQ(device->DeviceUploadStatusText(), QStringLiteral("Wird hochgeladen"));
    // The answer must be ready before the close event, because the question is asked while
    // sendEvent is still running.
    ui.answers = {QMessageBox::No};
    QCloseEvent close;
    QCoreApplication::sendEvent(window.get(), &close);
    // "No" leaves the event unaccepted: the window stays and the same upload goes on until the
    // device is submitted below.
    EXPECT_FALSE(close.isAccepted());
    ASSERT_FALSE(ui.questions.empty());
    EXPECT_TRUE(ui.questions.back().text.startsWith(QStringLiteral("Es werden noch Daten hochgeladen.")));

    ASSERT_TRUE(WaitFor([&] { return device->Status == dsSubmitted || device->Status == dsUploadFailed; }, 60000));
    EXPECT_EQ(device->Status, dsSubmitted) << device->UploadErrorText.toStdString();
}
