#pragma once

#include "model/_BRQ_MAENGEL_STRUCT.h"

#include <QObject>

#include <map>
#include <optional>

// Tells the server about corrected defects without holding up the window: each
// update runs on a worker with a connection of its own. Per defect at most one
// request is in flight; states queued meanwhile collapse into the newest, which
// goes out once the running one ended (the server keeps the last state anyway).
// A missing login or a refused request is logged, as the pages did before.
class DefectUpdateSender : public QObject {
    Q_OBJECT
public:
    // The one sender of the program (created on first use, on the window's thread).
    static DefectUpdateSender& Instance();

    void Send(const BRQClient::_BRQ_MAENGEL_STRUCT& mangel);

    // True when nothing is in flight or waiting.
    bool IsIdle() const { return m_items.empty(); }
    int InFlight() const;

signals:
    // One request ended (status 0 when the server could not be reached, -1 without a login).
    void Finished(int defectId, int status);

private:
    explicit DefectUpdateSender(QObject* parent);
    void Start(const BRQClient::_BRQ_MAENGEL_STRUCT& mangel);
    void Ended(int defectId, int status, const QString& errorText);

    struct Item {
        bool inFlight = false;
        std::optional<BRQClient::_BRQ_MAENGEL_STRUCT> next; // newest state not yet sent
    };
    std::map<int, Item> m_items;
};
