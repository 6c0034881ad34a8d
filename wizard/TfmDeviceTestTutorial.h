#pragma once

#include "foundation/ui/tutorial/TfmBluredTutorial.h"

#include <QPointer>
#include <QString>

#include <optional>

class IDeviceTutorialTarget;

// The device-page tutorial: steps 9 to 13 explain one device's wizard
// (rubric menu, tab strip, image area, tool buttons, information area);
// steps 14 to 17 do the same for the constancy sheet. Any click goes on;
// the last step's click closes it and records it as seen.
class TfmDeviceTestTutorial : public TfmBluredTutorial {
    Q_OBJECT
public:
    // The owner is the device frame; the overlay covers the window it sits in.
    explicit TfmDeviceTestTutorial(QWidget* owner);

    // The frame should implement IDeviceTutorialTarget; a step whose control
    // is absent shows its balloon in the middle over an empty highlight.
    void ShowStep(QWidget* deviceFrame, int step, bool capture);
    bool IsLastStep() const;
    void NextStep();

    static constexpr int FirstStep = 9;
    static constexpr int LastStep = 13;

    struct StepInfo {
        QString title;
        QString text;
        int position = 0;
    };
    // Balloon of steps 9 to 17; nothing for the others.
    static std::optional<StepInfo> StepBalloon(int step);
    // The step's highlight over the target, in the main window's coordinates;
    // nothing when its control is absent or not seen.
    static std::optional<HalfOpenRect> StepHighlight(const QWidget* mainWindow, const IDeviceTutorialTarget& target,
                                                     int step);

private:
    QPointer<QWidget> m_mainWindow;
};
