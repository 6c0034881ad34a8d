#pragma once

#include "shell/ShellSeams.h"

#include <memory>

class TfmBRQClientMain;

// Creates the screens and workers that the main window reaches through the
// seams: the navigation, the device overview, the send confirmation, the
// transfers, the welcome screen and the device-table tutorial.
class TShellParts {
public:
    virtual ~TShellParts();

    virtual IDeviceFrame* CreateDeviceFrame(TfmBRQClientMain* owner);
    virtual INavigationFrame* CreateNavigation(TfmBRQClientMain* owner);
    virtual IDevicesOverview* CreateDevicesOverview(TfmBRQClientMain* owner);
    // Null when no confirmation frame is available: a send request then does nothing.
    virtual IUploadConfirmFrame* CreateUploadConfirmFrame(TfmBRQClientMain* owner);
    virtual std::unique_ptr<ITransferControl> CreateTransferControl(TfmBRQClientMain* owner);
    // The welcome dialog at start, when the settings do not switch it off.
    virtual void ShowWelcomeAtStart(TfmBRQClientMain* owner);
    // The welcome dialog on request, whatever the setting.
    virtual void ShowWelcomeScreen(TfmBRQClientMain* owner);
    // Always from the menu; from the start timer only when not seen and while
    // the overview is shown.
    virtual void ShowDeviceTableTutorial(TfmBRQClientMain* owner, bool onlyWhenNotSeen);
};
