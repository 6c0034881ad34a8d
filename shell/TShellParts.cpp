/*
 * Builds the concrete frames, dialogs and workers behind the seam interfaces, so the main window
 * can work through interface pointers. The frames come back as raw pointers and get the window as
 * constructor argument, while the transfer control comes back in a unique_ptr that the caller
 * owns. The welcome and tutorial dialogs live on the stack and run their own loop with exec, so
 * those calls return after the dialog has ended.
 */
#include "shell/TShellParts.h"

#include "shell/DeviceFrameAdapter.h"
#include "shell/TBRQTransferControl.h"
#include "shell/TfmBRQClientMain.h"
#include "shell/TfmDeviceTableTutorial.h"
#include "shell/TfmWelcomeScreen.h"
#include "shell/TfrmBRQDevicesOverviewTable.h"
#include "shell/TfrmBRQMainNavigation.h"
#include "shell/TfrmUploadConfirmFrame.h"

TShellParts::~TShellParts() = default;

IDeviceFrame* TShellParts::CreateDeviceFrame(TfmBRQClientMain* owner)
{
    return new DeviceFrameAdapter(owner);
}

INavigationFrame* TShellParts::CreateNavigation(TfmBRQClientMain* owner)
{
    return new TfrmBRQMainNavigation(owner);
}

IDevicesOverview* TShellParts::CreateDevicesOverview(TfmBRQClientMain* owner)
{
    return new TfrmBRQDevicesOverviewTable(owner);
}

IUploadConfirmFrame* TShellParts::CreateUploadConfirmFrame(TfmBRQClientMain* owner)
{
    return new TfrmUploadConfirmFrame(owner);
}

std::unique_ptr<ITransferControl> TShellParts::CreateTransferControl(TfmBRQClientMain* owner)
{
    return std::make_unique<TBRQTransferControl>(owner);
}

void TShellParts::ShowWelcomeAtStart(TfmBRQClientMain* owner)
{
    TfmWelcomeScreen welcome(owner);
    if (welcome.ShowAtStart())
        welcome.exec();
}

void TShellParts::ShowWelcomeScreen(TfmBRQClientMain* owner)
{
    TfmWelcomeScreen welcome(owner);
    welcome.exec();
}

void TShellParts::ShowDeviceTableTutorial(TfmBRQClientMain* owner, bool onlyWhenNotSeen)
{
    if (!owner)
        return;
    // Null until the window has made its overview. The cast below then fails and no tutorial
    // starts, as it does for an overview of another class.
    QWidget* overview = owner->DevicesOverview() ? owner->DevicesOverview()->Widget() : nullptr;
    if (!dynamic_cast<TfrmBRQDevicesOverviewTable*>(overview))
        return;
    // The automatic start waits for the overview: a device opened meanwhile stops it.
    if (onlyWhenNotSeen
        && (TfmBluredTutorial::IsTutorialSeen(TfmDeviceTableTutorial::LastStep) || !overview->isVisible()))
        return;
    TfmDeviceTableTutorial tutorial(owner);
    tutorial.ShowStep(overview, TfmDeviceTableTutorial::FirstStep, true);
    tutorial.exec();
}
