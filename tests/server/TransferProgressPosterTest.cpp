/*
 * Checks how progress reports are posted to a target object as window message events: positions
 * pass at most once per 250 ms, a transfer total goes out with the first position that passes, and
 * archive totals are not held back. The recorder keeps the messages delivered to it, and the
 * fixture hands them over in posting order. Time moves only when a test changes the fixture's
 * clock value, so no test has to wait.
 */
#include "foundation/platform/WindowMessages.h"
#include "server/transfer/TransferProgressPoster.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Posted {
    unsigned message;
    quint64 w;
    qint64 l;
};

class Recorder : public QObject {
public:
    std::vector<Posted> messages;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == WindowMessageEvent::Type()) {
            const auto* m = static_cast<WindowMessageEvent*>(e);
            messages.push_back({ m->Message(), m->WParam(), m->LParam() });
            return true;
        }
        return QObject::event(e);
    }
};

class TransferProgressPosterTest : public ::testing::Test {
protected:
    std::vector<Posted> Drain()
    {
        // Posted events wait in Qt's queue until this call, so the recorder holds nothing before
        // it.
        QCoreApplication::sendPostedEvents(&recorder);
        auto result = recorder.messages;
        recorder.messages.clear();
        return result;
    }

    Recorder recorder;
    qint64 nowMs = 1000;
    // The lambda reads nowMs on each call, so adding to it moves the poster's clock. 77 is the key
    // expected in each message.
    TransferProgressPoster poster { 77, [this] { return nowMs; } };
};

TEST_F(TransferProgressPosterTest, PositionsPassOncePer250MsAndTotalGoesOutOnceWithTheFirst)
{
    poster.SetTarget(&recorder);
    const qint64 big = (qint64(5) << 32) + 17; // beyond 32 bits: carried whole

    EXPECT_TRUE(poster.PostTransfer(big, 10)); // first report always passes
    nowMs += 249;
    // At 1249 only 249 ms have passed since the report at 1000; one more millisecond lets the next
    // through.
    EXPECT_FALSE(poster.PostTransfer(big, 20));
    nowMs += 1;
    EXPECT_TRUE(poster.PostTransfer(big, big));
    EXPECT_TRUE(poster.TotalPosted());

    const auto messages = Drain();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, WM_TRANSFER_TOTAL);
    EXPECT_EQ(messages[0].l, big);
    EXPECT_EQ(messages[1].message, WM_TRANSFER_POSITION);
    EXPECT_EQ(messages[1].l, 10);
    EXPECT_EQ(messages[2].message, WM_TRANSFER_POSITION);
    EXPECT_EQ(messages[2].l, big);
    for (const Posted& m : messages)
        EXPECT_EQ(m.w, 77u);
}

TEST_F(TransferProgressPosterTest, DroppedFirstReportTakesItsTotalAlongAndResetLetsTheNextPass)
{
    poster.SetTarget(&recorder);
    EXPECT_TRUE(poster.PostCryptPosition(5)); // archive and transfer share one throttle
    nowMs += 100;
    EXPECT_FALSE(poster.PostTransfer(1000, 1));
    EXPECT_FALSE(poster.TotalPosted());
    poster.PostCryptTotal(300); // totals are never throttled
    poster.ResetThrottle();
    // Only 100 ms after the last accepted position, so this passes because of the reset alone.
    EXPECT_TRUE(poster.PostCryptPosition(6));

    const auto messages = Drain();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, WM_CRYPT_POSITION);
    EXPECT_EQ(messages[1].message, WM_CRYPT_TOTAL);
    EXPECT_EQ(messages[1].l, 300);
    EXPECT_EQ(messages[2].message, WM_CRYPT_POSITION);
    EXPECT_EQ(messages[2].l, 6);
}

TEST_F(TransferProgressPosterTest, ClockGoingNowhereNeverLetsASecondPositionThrough)
{
    poster.SetTarget(&recorder);
    EXPECT_TRUE(poster.PostCryptPosition(1));
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(poster.PostCryptPosition(2 + i));
    EXPECT_EQ(Drain().size(), 1u);
}

} // namespace
