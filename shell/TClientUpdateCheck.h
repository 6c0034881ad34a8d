#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;
class TBRQRestConnectionClass;
class TfrmBRQOnlineUpdateDownload;

// Asks the server for a newer client, downloads it into the data folder's
// "update" folder while a gauge frame is shown over the window, and hands the
// archive to the updater beside the program.
class TClientUpdateCheck : public QObject {
    Q_OBJECT
public:
    // frameShown is called once the gauge frame exists (to place and paint it),
    // frameClosed once it is gone.
    TClientUpdateCheck(TBRQRestConnectionClass* connection, QWidget* owner, int buildNumber);
    ~TClientUpdateCheck() override;

    void SetFrameCallbacks(std::function<void(QWidget*)> frameShown, std::function<void()> frameClosed);

    // True when the updater was started: the program should end.
    bool Run();

    TfrmBRQOnlineUpdateDownload* Frame() const { return m_frame; }

    // Replaces "BootLoader.exe" by a "BootLoader.new" lying beside the program.
    static void ReplaceUpdater();

private:
    void Log(const QString& message);

    TBRQRestConnectionClass* m_connection;
    QPointer<QWidget> m_owner;
    int m_buildNumber;
    QPointer<TfrmBRQOnlineUpdateDownload> m_frame;
    std::function<void(QWidget*)> m_frameShown;
    std::function<void()> m_frameClosed;
};
