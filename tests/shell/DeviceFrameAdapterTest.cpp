#include "tests/model/TestModelFixture.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQPraxisInfoClass.h"
#include "shell/DeviceFrameAdapter.h"
#include "tests/shell/PlaceholderParts.h"
#include "wizard/TfrmBRQDokumentationTest.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmBRQTestSub.h"
#include "wizard/TfrmDeviceTest.h"

#include <QApplication>
#include <QMouseEvent>

using namespace testmodel;

namespace {

class CommandSink : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == WindowMessageEvent::Type()) {
            auto* message = static_cast<WindowMessageEvent*>(event);
            commands.push_back({int(message->WParam()), message->LParam()});
            return true;
        }
        return QObject::event(event);
    }
    std::vector<std::pair<int, qint64>> commands;
};

using DeviceFrameAdapterTest = TestModelFixture;

} // namespace

TEST_F(DeviceFrameAdapterTest, BuildsOnceAndForwardsOnlyItsOwnPages)
{
    DeviceFrameAdapter first(nullptr);
    DeviceFrameAdapter second(nullptr);
    TBRQTestDeviceClass* a = MakeDevice(kKey2D);
    TBRQTestDeviceClass* b = MakeDevice(kKey2D);
    first.RememberDevice(a);
    EXPECT_EQ(first.Device(), a);
    EXPECT_FALSE(first.Frame()->IsBuilt());
    first.SetDevice(a);
    second.SetDevice(b);
    ASSERT_TRUE(first.Frame()->IsBuilt());
    first.SetDevice(b);
    EXPECT_EQ(first.Device(), a);

    TfrmBRQTestSub* page = second.Frame()->Abnahme->Pages().at(1);
    second.Frame()->Abnahme->SetActiveSheetIndex(1);
    first.Frame()->Abnahme->SetActiveSheetIndex(1);
    page->MarkPageSkipped(true); // moves its own container off the page
    EXPECT_EQ(second.Frame()->Abnahme->ActiveSheetIndex(), 0);
    first.PageSkipChanged(page); // a page of another device with the same type
    EXPECT_EQ(first.Frame()->Abnahme->ActiveSheetIndex(), 1);

    first.SetReadOnly(true);
    EXPECT_TRUE(first.Frame()->Abnahme->Pages().at(0)->IsReadOnly());
    EXPECT_FALSE(second.Frame()->Abnahme->Pages().at(0)->IsReadOnly());
    EXPECT_FALSE(first.HandleWheel(nullptr));
}

TEST_F(DeviceFrameAdapterTest, DeviceLineClickPostsShowDevice)
{
    CommandSink sink;
    SetApplicationMainForm(&sink);
    TBRQPraxisInfoClass praxis;
    for (int i = 0; i < 2; ++i) {
        auto entry = MakeEntry(kKey2D, QStringLiteral("G%1").arg(i + 1));
        entry->BuildTestDevice();
        entry->TestDevice->DeviceNumber = i + 1;
        praxis.ZyklusEntry.ZyklusgeraetEntry.push_back(std::move(entry));
    }
    PlaceholderDeviceList list(nullptr, false);
    list.resize(400, 300);
    list.SetPraxisInfo(&praxis);
    EXPECT_EQ(list.DeviceAt(79), 0);
    EXPECT_EQ(list.DeviceAt(80), 1);
    EXPECT_EQ(list.DeviceAt(104), 0);
    EXPECT_EQ(list.DeviceAt(108), 2);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(30, 110), QPointF(30, 110), Qt::RightButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(&list, &up);
    QApplication::sendPostedEvents(&sink);
    SetApplicationMainForm(nullptr);
    ASSERT_EQ(sink.commands.size(), 1u);
    EXPECT_EQ(sink.commands[0], std::make_pair(int(CMD_SHOW_DEVICE), qint64(2)));
}

TEST_F(DeviceFrameAdapterTest, DocumentPagesGetThePracticeAsCopySource)
{
    TfrmBRQTestCollectionSub::DefaultPageFactory() = [](TBRQTestClass* item, QWidget* sheet) -> TfrmBRQTestSub* {
        if (item->TestType == ttAbnahmeMonitor)
            return new TfrmBRQDokumentationTest(sheet);
        return nullptr; // the stand-in
    };
    TBRQPraxisInfoClass praxis;
    for (int i = 0; i < 2; ++i) {
        auto entry = MakeEntry(kKey2D, QStringLiteral("G%1").arg(i + 1));
        entry->BuildTestDevice();
        praxis.ZyklusEntry.ZyklusgeraetEntry.push_back(std::move(entry));
    }
    DeviceFrameAdapter withPractice(nullptr);
    withPractice.Frame()->SetPraxisInfo(&praxis);
    withPractice.SetDevice(praxis.ZyklusEntry.ZyklusgeraetEntry[0]->TestDevice.get());
    DeviceFrameAdapter without(nullptr);
    without.SetDevice(praxis.ZyklusEntry.ZyklusgeraetEntry[1]->TestDevice.get());
    TfrmBRQTestCollectionSub::DefaultPageFactory() = nullptr;

    auto* document = qobject_cast<TfrmBRQDokumentationTest*>(withPractice.Frame()->Abnahme->FindPageByType(ttAbnahmeMonitor));
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(bool(document->DeviceCopySources));
    auto* lone = qobject_cast<TfrmBRQDokumentationTest*>(without.Frame()->Abnahme->FindPageByType(ttAbnahmeMonitor));
    ASSERT_NE(lone, nullptr);
    EXPECT_FALSE(bool(lone->DeviceCopySources));
}
