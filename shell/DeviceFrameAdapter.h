#pragma once

#include "shell/ShellSeams.h"

#include <QWidget>

class TfmBRQClientMain;
class TfrmDeviceTest;

// The main window's device frame over the wizard frame: the wizard knows no
// main window, so the practice record and the seam's calls pass through here.
class DeviceFrameAdapter : public QWidget, public IDeviceFrame {
    Q_OBJECT
public:
    explicit DeviceFrameAdapter(TfmBRQClientMain* owner);

    QWidget* Widget() override { return this; }
    void SetDevice(TBRQTestDeviceClass* device) override;
    void RememberDevice(TBRQTestDeviceClass* device) override;
    TBRQTestDeviceClass* Device() const override;
    bool HasUnsavedChanges() override;
    QList<QStringList> SaveAll() override;
    void GotoTest(int testType) override;
    void SyncMissingImageState(int testType) override;
    void SplitCombinedImage(const QString& fileName, int testType) override;
    void StartTutorialTimer() override;
    void ShowTutorial(bool onlyWhenNotSeen) override;
    bool AcceptDroppedFiles(const QStringList& files) override;
    void PasteFromClipboard() override;
    bool HandleWheel(QWheelEvent* event) override;
    void PageSkipChanged(QObject* page) override;
    void SetReadOnly(bool readOnly) override;
    bool WaitForPendingSaves() override;
    QList<QStringList> ModifiedPages() const override;

    TfrmDeviceTest* Frame() const { return m_frame; }

private:
    TfmBRQClientMain* m_owner;
    TfrmDeviceTest* m_frame;
};
