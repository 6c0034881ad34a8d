// Devices the practice index names with ids that cannot become folders are left out; the
// user is told which and why, and the model's warning lands in the program's log file.
#include "tests/shell/ShellTestSupport.h"

#include "shell/ProgramMessageLog.h"

#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

TEST(RefusedDevicesTest, RefusedDevicesAreNamedInOneNoticeAndLogged)
{
    QFile demo(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    QByteArray index = demo.readAll();
    // Two of the three devices get ids that would leave their folder.
    index.replace("\"geraetid\": \"5c8e2f10-9a7b-4d36-b1e4-3f6a0c2d8b57\"", "\"geraetid\": \"..\"");
    index.replace("\"geraetid\": \"f62a0d8e-4b9c-47e1-a5d3-0c7e9b1f3d82\"", "\"geraetid\": \"a/b\"");

    RestTestEnvironment env;
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), index.toStdString());
    env.Server().Script(Endpoint::UserComMail,
                        ScriptedReply::Json(200, R"({"email":"praxis@example.org","validated":1,"validateurl":""})"));
    ASSERT_TRUE(env.SignIn());
    const QString logFile = env.Root() + QStringLiteral("/program.log");
    RecordingUiServices ui;
    FakePartsLog parts;
    {
        const ProgramMessageLog log(logFile);
        TfmBRQClientMain w(std::make_unique<FakeParts>(&parts));
        w.StartSession();
        ASSERT_NE(w.PraxisInfo(), nullptr);
        EXPECT_EQ(w.PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry.size(), 1u);
    }
    ASSERT_EQ(ui.notices.size(), 1u);
    const QString notice = ui.notices[0].first;
    EXPECT_EQ(ui.notices[0].second, QMessageBox::Warning);
    for (const char* serial : {"PX300-41877", "VX3D-00519"})
        EXPECT_TRUE(notice.contains(QLatin1String(serial))) << serial;
    EXPECT_FALSE(notice.contains(QStringLiteral("IO-70-22931")));
    EXPECT_EQ(notice.count(QStringLiteral("wurde nicht übernommen")), 2);

    QFile written(logFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("tervan.model.cycle")));
    EXPECT_TRUE(text.contains(QStringLiteral("PX300-41877")));
}
