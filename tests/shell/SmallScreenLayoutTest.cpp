// On low screens (a maximised window on 1366 x 768) the sign-in frame stays below the intro
// text; with room to spare it is centred.
#include "tests/shell/ShellTestSupport.h"

#include "server/frames/TfrmLogin.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

TEST(SmallScreenLayoutTest, LoginFrameNeverCoversTheIntroText)
{
    RestTestEnvironment env;
    RecordingUiServices ui;
    FakePartsLog parts;
    TfmBRQClientMain w(std::make_unique<FakeParts>(&parts));
    w.resize(1280, 680);
    w.show();
    w.StartSession();
    ASSERT_NE(w.LoginFrame(), nullptr);
    const int introBottom = w.OverlayTextBottom(TfmBRQClientMain::LoginMessage());
    const QSize sizes[] = {{1280, 680}, {1366, 705}, {1920, 1050}};
    // Run without and with a message, because the text may change the height of the frame and so
    // its place.
    for (const QString& message : {QString(), TBRQRestConnectionClass::ServerUnreachableText}) {
        w.LoginFrame()->SetMessage(message);
        for (const QSize& size : sizes) {
            w.resize(size);
            const QRect frame = w.LoginFrame()->geometry();
            EXPECT_GE(frame.top() - 4, introBottom) << size.height() << message.toStdString();
            // A frame 300 high in a window 1050 high would start at (1050 - 300) / 2 = 375.
            const int centred = (w.frameGeometry().height() - frame.height()) / 2;
            // Centring is demanded only where it leaves at least 16 pixels below the text: with
            // introBottom at 200, from 216 on. On lower windows only the check above applies.
            if (centred - 4 >= introBottom + 12) {
                EXPECT_EQ(frame.top(), centred) << size.height();
            }
        }
    }
}
