#include "shell/TShellParts.h"

#include "shell/DeviceFrameAdapter.h"
#include "shell/PlaceholderParts.h"
#include "shell/TfmBRQClientMain.h"
#include "shell/TfmWelcomeScreen.h"

namespace {

class NoTransfers : public ITransferControl {
public:
    bool StartDeviceDownload(TBRQZyklusDeviceEntryClass*, int) override { return false; }
    void StartDeviceUpload(int) override {}
    bool HandleProgressMessage(unsigned, quint64, qint64) override { return false; }
    int UnfinishedUploadCount() const override { return 0; }
    void TerminateAll() override {}
};

} // namespace

TShellParts::~TShellParts() = default;

IDeviceFrame* TShellParts::CreateDeviceFrame(TfmBRQClientMain* owner)
{
    return new DeviceFrameAdapter(owner);
}

INavigationFrame* TShellParts::CreateNavigation(TfmBRQClientMain* owner)
{
    return new PlaceholderDeviceList(owner, true);
}

IDevicesOverview* TShellParts::CreateDevicesOverview(TfmBRQClientMain* owner)
{
    return new PlaceholderDeviceList(owner, false);
}

IUploadConfirmFrame* TShellParts::CreateUploadConfirmFrame(TfmBRQClientMain*)
{
    return nullptr;
}

std::unique_ptr<ITransferControl> TShellParts::CreateTransferControl(TfmBRQClientMain*)
{
    return std::make_unique<NoTransfers>();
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

void TShellParts::ShowDeviceTableTutorial(TfmBRQClientMain*, bool) {}
