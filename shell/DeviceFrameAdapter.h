#pragma once

#include "shell/ShellSeams.h"

#include <QWidget>

#include <optional>

class TfmBRQClientMain;
class TfrmDeviceTest;

// The main window's device frame over the wizard frame: the wizard knows no
// main window, so the practice record and the seam's calls pass through here.
// A device given with AssignDevice is built when first needed: when the frame
// is shown, when Frame() is asked for, or by a call that reaches its pages.
// Until then it has no pages, so nothing is unsaved or pending.
class DeviceFrameAdapter : public QWidget, public IDeviceFrame {
    Q_OBJECT
public:
    explicit DeviceFrameAdapter(TfmBRQClientMain* owner);

    QWidget* Widget() override { return this; }
    void SetDevice(TBRQTestDeviceClass* device) override;
    void AssignDevice(TBRQTestDeviceClass* device) override;
    void EnsureBuilt() override;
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

    // The wizard frame, built first when its device waits for that.
    TfrmDeviceTest* Frame() const;
    // A device given with AssignDevice whose pages are not built yet.
    bool IsBuildPending() const { return m_pending != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TfmBRQClientMain* m_owner;
    TfrmDeviceTest* m_frame;
    TBRQTestDeviceClass* m_pending = nullptr;
    // Read-only asked for before the pages existed; applied when they are built.
    std::optional<bool> m_readOnly;
};
