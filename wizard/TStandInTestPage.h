#pragma once

#include "wizard/TfrmBRQTestSub.h"

// The page for an item whose test type has no page of its own: the base layout, the
// item's own state, no import and nothing stored.
class TStandInTestPage : public TfrmBRQTestSub {
    Q_OBJECT
public:
    explicit TStandInTestPage(QWidget* owner);

    bool ImportFile(const QString& path) override;
    void AcceptFiles(const QStringList& paths) override;
    int WriteSidecarJson() override;
    bool DeleteItem() override { return true; }
    int Commit(bool force) override;
    int Validate() override;
};
