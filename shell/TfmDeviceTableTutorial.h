#pragma once

#include "foundation/ui/tutorial/TfmBluredTutorial.h"

#include <QPointer>
#include <QString>

#include <cstddef>
#include <optional>

class TfmBRQClientMain;
class TfrmBRQDevicesOverviewTable;
class TfrmBRQMainNavigation;

// The device-table tutorial: steps 1 to 8 explain the overview screen
// (navigation, help, logout, status, device table, status column,
// registration form, tutorial button). Any click goes on; the click on
// step 8 closes it and records it as seen.
class TfmDeviceTableTutorial : public TfmBluredTutorial {
    Q_OBJECT
public:
    explicit TfmDeviceTableTutorial(TfmBRQClientMain* owner);

    // Does nothing when the target is not the overview table. A step whose
    // control is absent shows its balloon in the middle over an empty highlight.
    void ShowStep(QWidget* target, int step, bool capture);
    void NextStep();

    static constexpr int FirstStep = 1;
    static constexpr int LastStep = 8;

    struct StepInfo {
        QString title;
        QString text;
        int position = 0;
    };
    // Balloon of steps 1 to 8; nothing for the others.
    static std::optional<StepInfo> StepBalloon(int step);
    // The step's highlight in the main window's coordinates; nothing when its
    // control is absent or not seen (also step 6 before the table has columns).
    static std::optional<HalfOpenRect> StepHighlight(const QWidget* mainWindow, const TfrmBRQMainNavigation* navigation,
                                                     const TfrmBRQDevicesOverviewTable& table, int step);

    // Step 6: the table's last column from the header's top to the table's
    // bottom, each column taking the same share of the table's width.
    static std::optional<HalfOpenRect> LastColumnRect(const HalfOpenRect& table, const HalfOpenRect& header,
                                                      size_t columns);

private:
    QPointer<TfmBRQClientMain> m_owner;
};
