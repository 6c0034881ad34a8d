#pragma once

#include "shell/ShellSeams.h"

#include <memory>

class TfmBRQClientMain;

// Creates the screens and workers that the main window reaches through the
// seams: the navigation, the device overview, the send confirmation, the
// transfers and the welcome screen. Device frames are stand-ins that show
// nothing of their own until the wizard frame is wired in; no tutorial yet.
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
    virtual void ShowDeviceTableTutorial(TfmBRQClientMain* owner, bool onlyWhenNotSeen);
};
