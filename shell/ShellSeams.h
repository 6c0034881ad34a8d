#pragma once

// The main window's view of the screens and workers that other parts of the
// shell provide: the device wizard frame, the navigation, the device overview,
// the send confirmation, the transfers, the welcome screen and the tutorials.
// Each is created through TShellParts, so that tests can run the session with
// simple frames of their own in place of the real ones.

#include <QString>
#include <QStringList>

class QObject;
class QWheelEvent;
class QWidget;
class TBRQPraxisInfoClass;
class TBRQTestDeviceClass;
class TBRQZyklusDeviceEntryClass;

// One device's wizard frame. Implementations are widgets parented to the main
// window, which deletes them with itself.
class IDeviceFrame {
public:
    virtual ~IDeviceFrame() = default;
    virtual QWidget* Widget() = 0;
    // Builds the containers and pages for the device.
    virtual void SetDevice(TBRQTestDeviceClass* device) = 0;
    // Gives the frame its device; the containers and pages are built when
    // first needed (shown, or a call that needs them). Default: at once.
    virtual void AssignDevice(TBRQTestDeviceClass* device) { SetDevice(device); }
    // Builds now what AssignDevice put off; nothing when built or only remembered.
    virtual void EnsureBuilt() {}
    // Only remembers the device (its folder is being restored; SetDevice follows).
    virtual void RememberDevice(TBRQTestDeviceClass* device) = 0;
    virtual TBRQTestDeviceClass* Device() const = 0;
    virtual bool HasUnsavedChanges() = 0;
    // Saves every modified page; for each page whose save failed, its caption
    // and its stored file.
    virtual QList<QStringList> SaveAll() = 0;
    virtual void GotoTest(int testType) = 0;
    virtual void SyncMissingImageState(int testType) = 0;
    virtual void SplitCombinedImage(const QString& fileName, int testType) = 0;
    // Starts the one-shot timer that opens the device-page tutorial unless seen.
    virtual void StartTutorialTimer() = 0;
    virtual void ShowTutorial(bool onlyWhenNotSeen) = 0;
    // Routed to the current page of the active container; false when there is none.
    virtual bool AcceptDroppedFiles(const QStringList& files) = 0;
    virtual void PasteFromClipboard() = 0;
    // The active container takes the wheel when the cursor is over it.
    virtual bool HandleWheel(QWheelEvent* event) = 0;
    virtual void PageSkipChanged(QObject* page) = 0;
    // Pages lock while an upload runs and unlock when it failed.
    virtual void SetReadOnly(bool) {}
    // Waits for the pages' saves still running; false when one failed.
    virtual bool WaitForPendingSaves() { return true; }
    // Caption and stored file of each page whose changes are not stored.
    virtual QList<QStringList> ModifiedPages() const { return {}; }
};

// The navigation on the left.
class INavigationFrame {
public:
    virtual ~INavigationFrame() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetPraxisInfo(TBRQPraxisInfoClass* praxis) = 0;
    virtual void MarkSelected(int deviceNumber) = 0;
};

// The device overview table.
class IDevicesOverview {
public:
    virtual ~IDevicesOverview() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetPraxisInfo(TBRQPraxisInfoClass* praxis) = 0;
    // A transfer moved the state of device n: its row is laid out and painted again.
    virtual void DeviceChanged(int /*deviceNumber*/) {}
    // The transfer report of device n goes up: percent sent (0-100), -1 once it ended.
    virtual void ReportUploadProgress(int /*deviceNumber*/, int /*percent*/) {}
};

// The send confirmation frame shown over the window.
class IUploadConfirmFrame {
public:
    virtual ~IUploadConfirmFrame() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetDeviceNumber(int deviceNumber) = 0;
    virtual int DeviceNumber() const = 0;
};

// Upload and download threads and their progress.
class ITransferControl {
public:
    virtual ~ITransferControl() = default;
    // Restores a submitted device whose side files are missing; true when a
    // download was started or queued for it.
    virtual bool StartDeviceDownload(TBRQZyklusDeviceEntryClass* entry, int deviceNumber) = 0;
    virtual void StartDeviceUpload(int deviceNumber) = 0;
    // A progress message of a transfer thread; true when it was one.
    virtual bool HandleProgressMessage(unsigned message, quint64 wParam, qint64 lParam) = 0;
    // Upload threads of this session that have not finished, in start order.
    virtual int UnfinishedUploadCount() const = 0;
    // Detaches the termination handlers, tells every running thread to stop,
    // awaits them and discards queued downloads.
    virtual void TerminateAll() = 0;
};
