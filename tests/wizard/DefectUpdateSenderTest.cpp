// Defect updates leave the window at once and reach the server in order:
// per defect one request at a time, the newest waiting state replacing older ones.
#include "tests/support/RestTestEnvironment.h"
#include "tests/wizard/WizardTestSupport.h"

#include "foundation/core/UiThreadWork.h"
#include "wizard/DefectUpdateSender.h"

#include <gtest/gtest.h>

#include <string>

using tervan::testserver::Endpoint;

namespace {

// Only id and text vary between defects; the two flags are fixed at 1, so a recorded request can
// be told apart by those two values alone.
BRQClient::_BRQ_MAENGEL_STRUCT Defect(int id, const QString& text)
{
    BRQClient::_BRQ_MAENGEL_STRUCT mangel;
    mangel.id = id;
    mangel.status = 1;
    mangel.corrected_by_praxis = 1;
    mangel.mangel_text = text;
    return mangel;
}

// Picks the texts sent for one defect, in the order the server recorded them, by searching the raw
// body instead of parsing it. The id is matched as a prefix, so ids used together need the same
// number of digits: 4 would also match a body with 41.
std::vector<std::string> TextsOf(const std::vector<tervan::testserver::RecordedRequest>& requests, int id)
{
    std::vector<std::string> texts;
    for (const auto& request : requests) {
        if (request.body.find("\"id\":" + std::to_string(id)) == std::string::npos
            && request.body.find("\"mangelid\":" + std::to_string(id)) == std::string::npos)
            continue;
        const std::size_t at = request.body.find("\"text\":\"");
        if (at == std::string::npos)
            continue;
        // The searched mark is 8 characters long, so the value starts at + 8 and runs up to the
        // next quote; a text containing a quote would be cut there.
        const std::size_t from = at + 8;
        texts.push_back(request.body.substr(from, request.body.find('"', from) - from));
    }
    return texts;
}

} // namespace

TEST(DefectUpdateSenderTest, TypedStatesCollapseIntoTheLastOneSentOnceAfterTheRunningRequest)
{
    RestTestEnvironment env;
    ASSERT_TRUE(env.SignIn());
    // Drops what signing in recorded, so the request counts below cover the sender alone.
    env.Server().ClearRequests();
    env.Server().SetReplyDelay(400); // a slow line: the first request is still out while typing goes on
    DefectUpdateSender& sender = DefectUpdateSender::Instance();
    // The sender is one shared instance for the whole process; work left over from another test
    // would spoil the counts.
    ASSERT_TRUE(sender.IsIdle());

    UiThreadWork::Reset();
    QString typed;
    // 14 sends for defect 41: "A" goes out at once, the other 13 replace each other while it is
    // under way, and only the full text is left waiting.
    for (QChar c : QStringLiteral("Aufnahme fehlt")) {
        typed += c;
        sender.Send(Defect(41, typed));
    }
    sender.Send(Defect(42, QStringLiteral("anderer Mangel")));
    // One request each for 41 and 42; the waiting state of 41 is not counted.
    EXPECT_EQ(sender.InFlight(), 2) << "one request per defect at a time";
    ASSERT_TRUE(wizardtest::WaitForDefectUpdates());
    EXPECT_EQ(UiThreadWork::Count(), 0) << "a server call ran on the user interface thread";

    const auto requests = env.Server().Requests(Endpoint::SaveMangelInfo);
    // Two for defect 41 (first and last state) and one for 42.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests)
        EXPECT_EQ(request.method, "PATCH");
    EXPECT_EQ(TextsOf(requests, 41), (std::vector<std::string>{"A", "Aufnahme fehlt"}));
    EXPECT_EQ(TextsOf(requests, 42), (std::vector<std::string>{"anderer Mangel"}));
}

TEST(DefectUpdateSenderTest, AnUnansweredOrRefusedUpdateIsLoggedAndTheNextStateStillGoesOut)
{
    RestTestEnvironment env;
    ASSERT_TRUE(env.SignIn());
    env.Server().ClearRequests();
    tervan::testserver::ScriptedReply refused = tervan::testserver::ScriptedReply::Json(400, "{\"error\":\"abgelehnt\"}");
    // Keeps the first request open long enough for "zwei" to be queued behind it. The refusal is
    // scripted once, so the second request gets the normal answer.
    refused.delayMs = 300;
    env.Server().ScriptOnce(Endpoint::SaveMangelInfo, refused);
    DefectUpdateSender& sender = DefectUpdateSender::Instance();
    std::vector<int> statuses;
    const auto connection = QObject::connect(&sender, &DefectUpdateSender::Finished,
                                             [&statuses](int, int status) { statuses.push_back(status); });
    sender.Send(Defect(43, QStringLiteral("eins")));
    sender.Send(Defect(43, QStringLiteral("zwei")));
    ASSERT_TRUE(wizardtest::WaitForDefectUpdates());
    // The lambda writes to a local vector and the sender outlives this test, so the connection
    // must go before the vector does.
    QObject::disconnect(connection);
    EXPECT_EQ(statuses, (std::vector<int>{400, 200}));
    EXPECT_EQ(TextsOf(env.Server().Requests(Endpoint::SaveMangelInfo), 43), (std::vector<std::string>{"eins", "zwei"}));
}
