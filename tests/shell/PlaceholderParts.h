/*
 * Stands in for the window's device frame and for both of its device lists, so that tests can run
 * it without the real widgets. The frame answers most interface calls with nothing, false or an
 * empty list and keeps a device pointer and a built flag. The list is one widget behind two
 * interfaces, with a constructor flag for its navigation role.
 */
#pragma once

#include "shell/ShellSeams.h"

#include <QWidget>

// Simple frames for tests that drive the main window without the real wizard
// frame and overview.

class PlaceholderDeviceFrame : public QWidget, public IDeviceFrame {
    Q_OBJECT
public:
    explicit PlaceholderDeviceFrame(QWidget* parent);
    QWidget* Widget() override { return this; }
    void SetDevice(TBRQTestDeviceClass* device) override;
    // Stores the pointer and leaves m_built alone, so IsBuilt does not change when a device is
    // merely remembered.
    void RememberDevice(TBRQTestDeviceClass* device) override { m_device = device; }
    TBRQTestDeviceClass* Device() const override { return m_device; }
    bool HasUnsavedChanges() override { return false; }
    QList<QStringList> SaveAll() override { return {}; }
    void GotoTest(int) override {}
    void SyncMissingImageState(int) override {}
    void SplitCombinedImage(const QString&, int) override {}
    void StartTutorialTimer() override {}
    void ShowTutorial(bool) override {}
    bool AcceptDroppedFiles(const QStringList&) override { return false; }
    void PasteFromClipboard() override {}
    bool HandleWheel(QWheelEvent*) override { return false; }
    void PageSkipChanged(QObject*) override {}
    void SetReadOnly(bool) override {}

    bool IsBuilt() const { return m_built; }

private:
    // Not owned: the class declares no destructor that would delete it.
    TBRQTestDeviceClass* m_device = nullptr;
    bool m_built = false;
};

// Lists the practice and its devices as plain text.
class PlaceholderDeviceList : public QWidget, public INavigationFrame, public IDevicesOverview {
    Q_OBJECT
public:
    PlaceholderDeviceList(QWidget* parent, bool navigation);
    QWidget* Widget() override { return this; }
    void SetPraxisInfo(TBRQPraxisInfoClass* praxis) override;
    void MarkSelected(int deviceNumber) override;

    // Device number of the line at y; 0 for none.
    int DeviceAt(int y) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TBRQPraxisInfoClass* m_praxis = nullptr;
    // Has no default, so the constructor must set it.
    bool m_navigation;
    int m_selected = 0;
};
