/*
 * Reports corrected defects over REST in the background, with one map entry per defect id while a
 * request for it runs. Send starts a request or parks the state in that entry; Start hands the
 * request to a worker, and Ended logs the outcome, sends on a parked state and emits Finished. The
 * map has no lock, so Send belongs on the thread that runs Ended.
 */
#include "wizard/DefectUpdateSender.h"

#include "foundation/core/BackgroundTask.h"
#include "server/rest/TBRQRestConnectionClass.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <utility>

namespace {
Q_LOGGING_CATEGORY(lcDefects, "tervan.wizard.defects")

constexpr int kNoLogin = -1;
}

DefectUpdateSender& DefectUpdateSender::Instance()
{
    // The application object owns the sender; the QPointer turns null once it is deleted, so a
    // later call creates a new one instead of returning a dangling reference.
    static QPointer<DefectUpdateSender> sender;
    if (!sender)
        sender = new DefectUpdateSender(QCoreApplication::instance());
    return *sender;
}

DefectUpdateSender::DefectUpdateSender(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DefectUpdateSender"));
}

int DefectUpdateSender::InFlight() const
{
    int count = 0;
    for (const auto& [id, item] : m_items)
        count += item.inFlight ? 1 : 0;
    return count;
}

void DefectUpdateSender::Send(const BRQClient::_BRQ_MAENGEL_STRUCT& mangel)
{
    // An unknown id gets a fresh entry with inFlight false and starts at once. With A running, B
    // is parked and C replaces it: after A only C goes out.
    Item& item = m_items[mangel.id];
    if (item.inFlight) {
        item.next = mangel; // the last state wins
        return;
    }
    Start(mangel);
}

void DefectUpdateSender::Start(const BRQClient::_BRQ_MAENGEL_STRUCT& mangel)
{
    m_items[mangel.id].inFlight = true;
    const int id = mangel.id;
    // The worker holds its own copy of the state, since the caller's reference may be gone by
    // then.
    BackgroundTask::Run(
        this,
        [mangel]() {
            TBRQRestConnectionClass connection;
            if (!connection.IsTokenValid())
                return std::make_pair(kNoLogin, connection.LastErrorText());
            const int status = connection.UpdateMangelInfoStruct(mangel);
            return std::make_pair(status, connection.LastErrorText());
        },
        [this, id](TaskResult<std::pair<int, QString>> result) {
            if (result.ok)
                Ended(id, result.value.first, result.value.second);
            else
                Ended(id, 0, result.error);
        });
}

void DefectUpdateSender::Ended(int defectId, int status, const QString& errorText)
{
    if (status == kNoLogin)
        qCInfo(lcDefects) << "Defect" << defectId << "corrected locally; no valid login to report it.";
    else if (status != 200)
        qCWarning(lcDefects).noquote() << "Defect" << defectId << "could not be reported, status" << status << errorText;
    auto it = m_items.find(defectId);
    if (it != m_items.end()) {
        // Taken out before erase destroys it. The erase must come before Start, which marks a new
        // entry under the same id; erasing later would lose that mark.
        std::optional<BRQClient::_BRQ_MAENGEL_STRUCT> next = std::move(it->second.next);
        m_items.erase(it);
        if (next)
            Start(*next);
    }
    emit Finished(defectId, status);
}
