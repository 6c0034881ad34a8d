// The send confirmation frame: its two buttons and the answers they post.
#include "tests/shell/ShellTestSupport.h"

#include "shell/TfrmUploadConfirmFrame.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>

namespace {

// Stands in for the main window and keeps the commands posted to it.
class CommandRecorder : public QObject {
public:
    bool event(QEvent* event) override
    {
        // Other events go on to QObject. Window messages are stored and reported as handled.
        if (event->type() != WindowMessageEvent::Type())
            return QObject::event(event);
        const auto* message = static_cast<WindowMessageEvent*>(event);
        commands.push_back({message->WParam(), message->LParam()});
        return true;
    }
    // Pairs of command and parameter, in the order of arrival.
    std::vector<std::pair<quint64, qint64>> commands;
};

} // namespace

TEST(UploadConfirmFrameTest, ButtonsAreCentredAndPostTheAnswer)
{
    CommandRecorder main;
    QObject* previous = ApplicationMainForm();
    // The frame posts its answer to the registered main form, so the recorder takes that place
    // before the frame exists.
    SetApplicationMainForm(&main);
    {
        QWidget host;
        auto* frame = new TfrmUploadConfirmFrame(&host);
        frame->SetDeviceNumber(3);
        EXPECT_EQ(frame->size(), QSize(320, 240));
        host.show();
        // No click hits before the first paint.
        auto release = [&](int x, int y) {
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(x, y), frame->pbClient()->mapToGlobal(QPointF(x, y)),
                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(frame->pbClient(), &up);
            // The answer is posted, not sent, so it reaches the recorder only when the queue is
            // run.
            QCoreApplication::processEvents();
        };
        // This point lies inside the send button as painted later, so the missing answer shows
        // that the button areas are not set yet.
        release(20, 120);
        EXPECT_TRUE(main.commands.empty());

        // Paints at once, which sets the two button areas. Each is 96 by 48 in a frame of 320 by
        // 240: (240 - 48) / 2 gives top 96, and both side margins are 16.
        frame->grab();
        EXPECT_EQ(frame->SendButton().Rect, HalfOpenRect(16, 96, 112, 144));
        EXPECT_EQ(frame->CancelButton().Rect, HalfOpenRect(208, 96, 304, 144));
        struct Case {
            QPoint at;
            qint64 answer; // 0: nothing posted
        };
        // Tries the edges: 16,96 is the first pixel of the send button and 111,143 its last, while
        // x 112 and y 144 already miss. 160,120 falls in the gap between the buttons.
        for (const Case& c : std::vector<Case>{{{16, 96}, 3}, {{112, 120}, 0}, {{111, 143}, 3}, {{16, 144}, 0},
                                                {{208, 96}, -1}, {{304, 100}, 0}, {{160, 120}, 0}}) {
            main.commands.clear();
            release(c.at.x(), c.at.y());
            if (c.answer == 0) {
                EXPECT_TRUE(main.commands.empty()) << c.at.x() << "," << c.at.y();
            } else {
                ASSERT_EQ(main.commands.size(), 1u);
                EXPECT_EQ(main.commands[0].first, quint64(CMD_CONFIRM_CLOSED));
                // Sending answers with the device number, here 3, and cancelling with -1.
                EXPECT_EQ(main.commands[0].second, c.answer);
            }
        }
    }
    SetApplicationMainForm(previous);
}

TEST(UploadConfirmFrameTest, OnlyAnAnswerThatClosedAFrameStartsAnUpload)
{
    RestTestEnvironment env;
    QFile index(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), index.readAll().toStdString());
    ASSERT_TRUE(env.SignIn());
    RecordingUiServices ui;
    FakePartsLog parts;
    TfmBRQClientMain w(std::make_unique<FakeParts>(&parts));
    w.StartSession();
    ASSERT_NE(w.PraxisInfo(), nullptr);
    // A second "Senden" after the frame went: no second upload.
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SEND_REQUEST, 2);
    // SendMessage returns after the command is handled, so this one closes the frame for device 2
    // and starts its upload before the repeat arrives and finds no frame.
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, 2);
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, 2);
    EXPECT_EQ(parts.transfers.uploadsStarted, std::vector<int>{2});
}
