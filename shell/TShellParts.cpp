#include "shell/TShellParts.h"

#include "shell/PlaceholderParts.h"
#include "shell/TfmBRQClientMain.h"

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
    return new PlaceholderDeviceFrame(owner);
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

void TShellParts::ShowWelcomeAtStart(TfmBRQClientMain*) {}

void TShellParts::ShowWelcomeScreen(TfmBRQClientMain*) {}

void TShellParts::ShowDeviceTableTutorial(TfmBRQClientMain*, bool) {}
