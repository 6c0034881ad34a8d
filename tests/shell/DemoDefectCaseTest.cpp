// The demo practice's defect device as a new user meets it, with the real
// main window, wizard pages, transfer control, 7-Zip library and threads: the
// server's earlier submission is restored by download at sign-in, a new
// picture is imported and dated on the correction page, the summary offers
// "Senden", and the correction goes to the server.
#include "tests/shell/ShellTestSupport.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/WindowMessages.h"
#include "model/SidecarJson.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "shell/DeviceFrameAdapter.h"
#include "tests/support/DemoSubmission.h"
#include "tests/support/RestTestEnvironment.h"
#include "wizard/TfrmBRQDeviceKonstanzTest.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmDeviceTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>

using BRQClient::_BRQ_BUTTON;
using tervan::testserver::Endpoint;

namespace {

QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Real device frames and transfers; the welcome screen and tutorials are left out.
class DemoParts : public FakeParts {
public:
    DemoParts(FakePartsLog* log, std::vector<DeviceFrameAdapter*>* frames)
        : FakeParts(log)
        , m_frames(frames)
    {
    }
    IDeviceFrame* CreateDeviceFrame(TfmBRQClientMain* owner) override
    {
        auto* frame = new DeviceFrameAdapter(owner);
        m_frames->push_back(frame);
        return frame;
    }
    std::unique_ptr<ITransferControl> CreateTransferControl(TfmBRQClientMain* owner) override
    {
        return TShellParts::CreateTransferControl(owner);
    }

private:
    std::vector<DeviceFrameAdapter*>* m_frames;
};

const _BRQ_BUTTON& NextButton(TfrmDeviceTest& frame)
{
    frame.LayoutBottom();
    return frame.BottomButtons.Buttons[1];
}

} // namespace

TEST(DemoDefectCaseTest, TheDefectDeviceIsRestoredCorrectedAndSent)
{
    RestTestEnvironment env;
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
    QString error;
    ASSERT_TRUE(DemoSubmission::AddTo(env.Server(), DemoIndex(), &error)) << error.toStdString();
    ASSERT_TRUE(env.SignIn());
    RecordingUiServices ui;

    FakePartsLog log;
    std::vector<DeviceFrameAdapter*> frames;
    auto window = std::make_unique<TfmBRQClientMain>(std::make_unique<DemoParts>(&log, &frames));
    window->resize(1366, 768);
    window->StartSession();
    ASSERT_NE(window->PraxisInfo(), nullptr);
    window->show();

    TBRQZyklusDeviceEntryClass* entry = nullptr;
    for (const auto& e : window->PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry)
        if (e->DeviceEntry.DeviceNameEntry.text01 == QStringLiteral("Intra 70 Wand"))
            entry = e.get();
    ASSERT_NE(entry, nullptr);
    TBRQTestDeviceClass* device = entry->TestDevice.get();
    ASSERT_NE(device, nullptr);
    const int number = device->DeviceNumber;
    DeviceFrameAdapter* frame = nullptr;
    for (DeviceFrameAdapter* f : frames)
        if (f->Device() == device)
            frame = f;
    ASSERT_NE(frame, nullptr);

    // Only this device was submitted before: it alone is restored, with its reference picture.
    EXPECT_EQ(env.Server().RequestCount(Endpoint::GenerateDeviceLink), 1u);
    const QString folder = entry->GetDeviceFolderPath(TNewTools().GetClientDataDir(true));
    const TBRQTestClass* item = device->FindTestByType(ttKonstanzImage2);
    ASSERT_NE(item, nullptr);
    const QString reference = item->GetTestFilePath(ttUraufnahme, true);
    const QString report = item->GetTestFilePath(ttKonstanzReport2, true);
    ASSERT_TRUE(WaitUntil([&] { return frame->Frame()->IsBuilt() && !frame->IsBuildPending(); }, 60000));
    EXPECT_TRUE(QFileInfo::exists(reference));
    EXPECT_TRUE(QFileInfo::exists(SidecarJson::PathFor(reference)));
    EXPECT_TRUE(QFileInfo::exists(SidecarJson::PathFor(report)));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/dl.dat")));
    EXPECT_EQ(device->Status, dsCorrectionRequired);

    // The device opens on its correction page.
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, number);
    QCoreApplication::processEvents();
    ASSERT_EQ(window->CurrentDeviceFrame(), frame);
    TfrmDeviceTest* wizard = frame->Frame();
    auto* page = qobject_cast<TfrmBRQDeviceKonstanzTest*>(wizard->Konstanz->FindPageByType(ttKonstanzImage2));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Validate(), tsImageMissing);
    EXPECT_FALSE(NextButton(*wizard).Caption == QStringLiteral("Senden") && NextButton(*wizard).Visible);

    QTemporaryDir files;
    const QString picture = files.filePath(QStringLiteral("konstanz2.png"));
    QImage image(640, 480, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.scanLine(y)[x] = uchar(((x / 40 + y / 40) % 2) * 180 + 40);
    ASSERT_TRUE(image.save(picture));
    ASSERT_TRUE(page->ImportFile(picture));
    ASSERT_TRUE(WaitUntil([&] { return !page->IsLoading() && !page->IsImportPending(); }, 60000));
    // The constancy test was made on the day of its report: the date is corrected to it.
    const auto reportSide = SidecarJson::Read(SidecarJson::PathFor(report));
    ASSERT_TRUE(reportSide.has_value());
    page->edDateTime->setText(ToQDate(reportSide->imagedate).toString(QStringLiteral("dd.MM.yyyy")));
    EXPECT_EQ(page->Validate(), tsPassed);

    // Leaving the page for the summary stores the correction and reports it.
    ASSERT_TRUE(wizard->NextStep());
    ASSERT_TRUE(WaitUntil([&] { return !frame->HasUnsavedChanges(); }, 60000));
    EXPECT_TRUE(QFileInfo::exists(item->FilePath));
    EXPECT_TRUE(WaitUntil([&] { return env.Server().RequestCount(Endpoint::SaveMangelInfo) == 1u; }, 30000));
    EXPECT_TRUE(device->AllDefectsCorrected());
    // The summary agrees with the page: the corrected item passes.
    TBRQTestClass* corrected = device->FindTestByType(ttKonstanzImage2);
    EXPECT_TRUE(corrected->Check()) << corrected->State << " " << corrected->Date;
    ASSERT_EQ(wizard->ActiveSheetIndex(), 3);
    const _BRQ_BUTTON& send = NextButton(*wizard);
    ASSERT_TRUE(send.Visible);
    ASSERT_EQ(send.Caption, QStringLiteral("Senden"));

    // "Senden" asks for the confirmation; confirmed, the correction goes up.
    send.OnClick(nullptr);
    QCoreApplication::processEvents();
    ASSERT_NE(window->UploadConfirmFrame(), nullptr);
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, number);
    ASSERT_TRUE(WaitUntil([&] { return device->Status == dsSubmitted || device->Status == dsUploadFailed; }, 60000))
        << device->Status;
    EXPECT_EQ(device->Status, dsSubmitted) << device->UploadErrorText.toStdString();
    const auto uploads = env.Server().Requests(Endpoint::UploadVault);
    ASSERT_EQ(uploads.size(), 1u);
    const tervan::testserver::RecordedPart* mangel = uploads.front().Part("mangel_id");
    ASSERT_NE(mangel, nullptr);
    EXPECT_EQ(mangel->bytes, "3107");
}
