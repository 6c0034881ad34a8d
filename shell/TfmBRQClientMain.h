#pragma once

#include "shell/ShellSeams.h"
#include "shell/TShellOverlay.h"
#include "shell/TShellParts.h"

#include "foundation/platform/WindowMessages.h"
#include "model/_USER_EMAIL.h"
#include "server/frames/TfrmLogin.h"
#include "server/frames/TfrmSetupEMail.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class JsonValue;
class QMenu;
class QStackedWidget;
class TClientUpdateCheck;
class TfmBRQErrorHelp;
class TBRQPraxisInfoClass;
class TBRQRestConnectionClass;
class TDjangoUserClass;
class TfrmBRQOnlineUpdateDownload;

// A screen part reached through its seam, forgotten when its widget is deleted.
template <typename Part>
class TGuardedPart {
public:
    TGuardedPart() = default;
    explicit TGuardedPart(Part* part) : m_part(part), m_widget(part ? part->Widget() : nullptr) {}
    Part* get() const { return m_widget ? m_part : nullptr; }
    QWidget* widget() const { return m_widget.data(); }
    Part* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    Part* m_part = nullptr;
    QPointer<QWidget> m_widget;
};

// The main window: owner of the session objects and hub of the program's
// messages. It runs the session from the token check to the device overview,
// keeps the overview and the device frames in a stack beside the navigation,
// asks the closing questions and tears the session down in order. The texts
// around the small frames in its middle are painted by TShellOverlay, the
// client update by TClientUpdateCheck.
class TfmBRQClientMain : public QWidget {
    Q_OBJECT
public:
    explicit TfmBRQClientMain(std::unique_ptr<TShellParts> parts = nullptr, QWidget* parent = nullptr);
    ~TfmBRQClientMain() override;

    static constexpr int BuildNumber = 18;
    static QString VersionText();

    // Session sequence.
    void StartSession();
    bool CheckOnlineUpdate();
    void LoadPraxisData(const BRQClient::_USER_EMAIL& mail);
    void BuildDeviceFrames(const JsonValue& index, const BRQClient::_USER_EMAIL& mail);
    void ShowDevice(int deviceNumber);
    void ShowDeviceTableTutorial(bool onlyWhenNotSeen);
    void ShowHelpMenu();

    // Called by test pages whose skipped flag changed.
    void PageSkipChanged(QObject* page);

    TBRQTestDeviceClass* FindDeviceByNumber(int deviceNumber) const;
    IDeviceFrame* FindDeviceFrameByNumber(int deviceNumber) const;
    // Before a device is packed: its pending saves end, its modified pages are
    // saved; false (with error help topic 3 naming the device and each page)
    // when a save failed or a page still holds changes.
    bool SaveDeviceBeforeSending(IDeviceFrame* frame);

    // Deletes "work" and "scan" of the client data folder.
    static void CleanWorkFolders();
    // Ends the program without closing questions (a termination signal): every event
    // loop is left; the destructor then runs the normal shut-down.
    void QuitWithoutQuestions();

    // Session state, read by the other parts of the shell and by tests.
    TBRQRestConnectionClass* RestConnection() const { return m_restConnection.get(); }
    TBRQPraxisInfoClass* PraxisInfo() const { return m_praxisInfo.get(); }
    TDjangoUserClass* DjangoUser() const { return m_djangoUser.get(); }
    TfrmLogin* LoginFrame() const { return m_loginFrame; }
    TfrmSetupEMail* EMailFrame() const { return m_emailFrame; }
    IUploadConfirmFrame* UploadConfirmFrame() const { return m_uploadConfirmFrame.get(); }
    TfrmBRQOnlineUpdateDownload* UpdateFrame() const;
    IDeviceFrame* CurrentDeviceFrame() const { return m_currentDeviceFrame; }
    const std::vector<IDeviceFrame*>& DeviceFrames() const { return m_deviceFrames; }
    INavigationFrame* Navigation() const { return m_navigation.get(); }
    IDevicesOverview* DevicesOverview() const { return m_devicesOverview.get(); }
    ITransferControl* Transfers() const { return m_transfers.get(); }
    QString StatusText() const { return m_statusText; }
    bool AcceptsDroppedFiles() const { return acceptDrops(); }
    bool IsTutorialTimerActive() const { return m_tutorialTimer.isActive(); }

    // How the program ends at once after handing over to the updater; tests
    // replace it. The default leaves the event loop with the code.
    void SetExitHandler(std::function<void(int)> handler) { m_exitHandler = std::move(handler); }

    // The help address painted under the overlay frames ("settings.ini",
    // [System] HelpAddress; a default otherwise).
    static QString HelpAddress();

    // Overlay texts, for painting and tests.
    static QString LoginTitle();
    static QString LoginMessage();
    static QString EMailTitle();
    static QString EMailMessage();
    static QString ConfirmTitle();
    static QString ConfirmMessage();
    static QString UpdateTitle();
    static QString UpdateMessage();
    // Bottom of the intro text painted above the sign-in and e-mail frames.
    int OverlayTextBottom(const QString& message) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Forced save of the frames' modified pages; false (with error help topic
    // 3 naming each device and page) when one could not be saved.
    bool SaveBeforeClosing(const std::vector<IDeviceFrame*>& frames);
    // Topic 3 for pages (caption, stored file) of devices that could not be saved.
    void ShowUnsavedPages(const std::vector<std::pair<IDeviceFrame*, QList<QStringList>>>& failed);
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void HandleClientCommand(int command, qint64 argument);
    void HandleDeviceImage(quint64 wParam, qint64 lParam);
    void BringToFront();
    void DeleteTokenFile();
    void CenterFrame(QWidget* frame);
    void LayoutSessionFrames();
    std::vector<TShellOverlay::Layer> OverlayLayers() const;
    bool ScrollTargetWheel(QWidget* receiver, QWheelEvent* event);
    bool AskIndexRetry();
    void LetWindowBreathe();
    void Shutdown();

    std::unique_ptr<TShellParts> m_parts;
    std::unique_ptr<TBRQRestConnectionClass> m_restConnection;
    std::unique_ptr<TBRQPraxisInfoClass> m_praxisInfo;
    std::unique_ptr<TDjangoUserClass> m_djangoUser;
    std::unique_ptr<ITransferControl> m_transfers;
    QPointer<TfrmLogin> m_loginFrame;
    QPointer<TfrmSetupEMail> m_emailFrame;
    QPointer<TShellOverlay> m_overlay;
    // Overview and device frames; the frames are owned by the stack.
    QPointer<QStackedWidget> m_screens;
    TGuardedPart<IUploadConfirmFrame> m_uploadConfirmFrame;
    std::unique_ptr<TClientUpdateCheck> m_updateCheck;
    IDeviceFrame* m_currentDeviceFrame = nullptr;
    std::vector<IDeviceFrame*> m_deviceFrames;
    TGuardedPart<INavigationFrame> m_navigation;
    TGuardedPart<IDevicesOverview> m_devicesOverview;
    QString m_statusText;
    int m_navigationWidth = 400;
    bool m_sessionBuilt = false;
    bool m_loadingPraxis = false;
    bool m_startingSession = false;
    // QuitWithoutQuestions ran: a start-up waiting for the server stops there.
    bool m_quitRequested = false;
    bool m_shownOnce = false;
    bool m_checkingSession = false; // the first token check runs; its texts are painted
    int m_exposeWaits = 0;
    bool m_logoutRequested = false;
    bool m_shutDown = false;
    QTimer m_onShowTimer;
    QTimer m_tutorialTimer;
    QPointer<QMenu> m_tutPopupMenu;
    QPointer<TfmBRQErrorHelp> m_saveErrorHelp;
    std::function<void(int)> m_exitHandler;
};
