#pragma once

#include "shell/ShellSeams.h"

#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "foundation/ui/drawing/_BRQ_BUTTON.h"

#include <QPointer>
#include <QWidget>

// The small frame asking whether a device is sent: "Senden" and "Abbrechen".
// The texts around it are painted by the main window; the answer is posted
// to it, which deletes the frame.
class TfrmUploadConfirmFrame : public QWidget, public IUploadConfirmFrame {
    Q_OBJECT
public:
    explicit TfrmUploadConfirmFrame(QWidget* owner);

    QWidget* Widget() override { return this; }
    void SetDeviceNumber(int deviceNumber) override { m_deviceNumber = deviceNumber; }
    int DeviceNumber() const override { return m_deviceNumber; }

    QWidget* pbClient() const { return m_pbClient; }
    const BRQClient::_BRQ_BUTTON& SendButton() const { return m_sendButton; }
    const BRQClient::_BRQ_BUTTON& CancelButton() const { return m_cancelButton; }

private:
    void Paint(QPainter& painter);
    void MouseMove(const QPoint& point);
    void MouseUp(const QPoint& point);

    int m_deviceNumber = 0;
    BRQClient::_BRQ_BUTTON m_sendButton;
    BRQClient::_BRQ_BUTTON m_cancelButton;
    TBRQGDIPlusWrapper m_drawing;
    QPointer<QWidget> m_pbClient;
};
