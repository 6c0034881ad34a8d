/*
 * Checks that window-style messages reach a QObject as events with their number and both
 * parameters intact, also from another thread. Receiver records what arrives; a posted message
 * gets there only when events are processed, a sent one before the call returns. That difference
 * decides which call may carry a pointer.
 */
#include "foundation/platform/WindowMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <vector>

namespace {
class Receiver : public QObject {
public:
    struct Got { unsigned message; quint64 w; qint64 l; };
    std::vector<Got> got;
    // Comparing the type first is what makes the static_cast valid. Other events go on to QObject,
    // which needs them for its own work, such as deferred deletion.
    bool event(QEvent* e) override
    {
        if (e->type() == WindowMessageEvent::Type()) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            got.push_back({m->Message(), m->WParam(), m->LParam()});
            return true;
        }
        return QObject::event(e);
    }
};
}

TEST(WindowMessages, PostedFromAnotherThreadArriveInOrderWithFullValues)
{
    Receiver receiver;
    const quint64 key = NextThreadKey();
    const qint64 big = (qint64(1) << 40) + 7; // larger than 32 bits: must not be cut
    QThread* worker = QThread::create([&] {
        PostMessage(&receiver, WM_TRANSFER_TOTAL, key, big);
        PostMessage(&receiver, WM_TRANSFER_POSITION, key, big / 2);
    });
    worker->start();
    // Once the worker has ended, both posts are in the queue of this thread, where the receiver
    // lives, so a single processEvents() delivers them. It also keeps the locals captured by
    // reference alive long enough.
    worker->wait();
    delete worker;
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver.got.size(), 2u);
    EXPECT_EQ(receiver.got[0].message, WM_TRANSFER_TOTAL);
    EXPECT_EQ(receiver.got[0].w, key);
    EXPECT_EQ(receiver.got[0].l, big);
    EXPECT_EQ(receiver.got[1].message, WM_TRANSFER_POSITION);
    EXPECT_FALSE(PostMessage(nullptr, WM_CLIENT_COMMAND, 1, 0));
}

TEST(WindowMessages, KeysAreUniqueAndWordsSplit)
{
    EXPECT_NE(NextThreadKey(), NextThreadKey());
    EXPECT_EQ(WM_CLIENT_COMMAND, 0x0400u + 100);
    // The first argument is the low word: 2 * 65536 + 13 = 131085.
    const quint32 packed = MakeLong(13, 2);
    EXPECT_EQ(LoWord(packed), 13);
    EXPECT_EQ(HiWord(packed), 2);
}

TEST(WindowMessages, CommandCodesKeepTheirNumbersAndThePointerMessageIsOnlySent)
{
    // Each number is spelled out, so a new code that shifts those after it fails here.
    const std::pair<int, int> codes[] = {{CMD_SHOW_DEVICE, 1},    {CMD_GOTO_TEST, 3},      {CMD_SEND_REQUEST, 4},
                                         {CMD_CONFIRM_CLOSED, 5}, {CMD_EMAIL_VALIDATED, 6}, {CMD_SYNC_MISSING_IMAGE, 7},
                                         {CMD_SPLIT_IMAGE, 8},    {CMD_LOGIN_DONE, 9},     {CMD_LOGOUT, 10},
                                         {CMD_BACK_TO_LOGIN, 11}};
    for (const auto& [code, number] : codes)
        EXPECT_EQ(code, number);

    Receiver receiver;
    const char16_t name[] = u"bild.png";
    // The parameter is an address. A queued message could be handled after the text is gone, so
    // posting is refused and nothing is queued; sending is handled while the caller still holds
    // the text.
    EXPECT_FALSE(PostMessage(&receiver, WM_DEVICE_IMAGE, CMD_SPLIT_IMAGE, reinterpret_cast<qint64>(name)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(receiver.got.empty());
    EXPECT_TRUE(SendMessage(&receiver, WM_DEVICE_IMAGE, CMD_SPLIT_IMAGE, reinterpret_cast<qint64>(name)));
    ASSERT_EQ(receiver.got.size(), 1u);
    EXPECT_EQ(receiver.got[0].message, WM_DEVICE_IMAGE);
}
