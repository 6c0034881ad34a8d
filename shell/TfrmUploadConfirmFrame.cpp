/*
 * Paints two buttons into one paint box and turns a click on them into a message for the main
 * form. Paint sets the button rectangles, and MouseMove and MouseUp hit-test against those same
 * rectangles, so nothing can be clicked before the first paint. The device number must be set
 * before the click: "Senden" sends it back, "Abbrechen" sends -1.
 */
#include "shell/TfrmUploadConfirmFrame.h"

#include "shell/TShellPaintBox.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/Colors.h"

#include <QVBoxLayout>

namespace {

BRQClient::_BRQ_BUTTON ConfirmButton(const QString& caption, quint32 fontColor)
{
    BRQClient::_BRQ_BUTTON button;
    button.Caption = caption;
    button.FillColor = 0xFF404040;
    button.FillColorActive = 0xFF262626;
    button.FrameColor = 0xFF4D4D4D;
    button.FrameColorActive = 0xFF4D4D4D;
    button.FontSize = 12;
    button.FontSizeActive = 12;
    button.SubFontSize = 8;
    button.FontColor = fontColor;
    button.FontColorActive = 0xC0C0C0;
    button.FontName = QStringLiteral("Segoe UI");
    button.FontNameActive = QStringLiteral("Segoe UI");
    button.TextFlags = 1;
    button.Rect = HalfOpenRect(0, 0, 0, 0);
    return button;
}

} // namespace

TfrmUploadConfirmFrame::TfrmUploadConfirmFrame(QWidget* owner)
    : QWidget(owner)
    , m_sendButton(ConfirmButton(QStringLiteral("Senden"), 0xFFFFFF))
    , m_cancelButton(ConfirmButton(QStringLiteral("Abbrechen"), 0xC0C0C0))
{
    setObjectName(QStringLiteral("TfrmUploadConfirmFrame"));
    resize(320, 240);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorFromCanvas(0x404040));
    setPalette(pal);

    auto* box = new TShellPaintBox(this, QStringLiteral("pbClient"));
    box->onPaint = [this](QPainter& p) { Paint(p); };
    box->onMove = [this](const QPoint& p) { MouseMove(p); };
    box->onUp = [this](const QPoint& p) { MouseUp(p); };
    m_pbClient = box;
    auto* layout = new QVBoxLayout(this);
    // Without margins the box covers the whole frame, so the buttons are centred on the full
    // height.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
}

void TfrmUploadConfirmFrame::Paint(QPainter& painter)
{
    const int w = m_pbClient->width();
    const int top = (m_pbClient->height() - 48) / 2;
    // At 320 x 240 top is 96 and the buttons span x 16 to 112 and 208 to 304. Below a width of 224
    // they overlap; "Senden" is then drawn last, on top, and MouseUp tests it first to match.
    m_sendButton.Rect = HalfOpenRect(16, top, 112, top + 48);
    m_cancelButton.Rect = HalfOpenRect(w - 112, top, w - 16, top + 48);
    m_drawing.DrawButton(&painter, m_cancelButton);
    m_drawing.DrawButton(&painter, m_sendButton);
}

void TfrmUploadConfirmFrame::MouseMove(const QPoint& point)
{
    if (m_sendButton.Hit(point.x(), point.y()) || m_cancelButton.Hit(point.x(), point.y()))
        m_pbClient->setCursor(Qt::PointingHandCursor);
    else
        m_pbClient->unsetCursor();
}

void TfrmUploadConfirmFrame::MouseUp(const QPoint& point)
{
    // Without a main form the answer has no receiver and the click is dropped.
    QObject* main = ApplicationMainForm();
    if (!main)
        return;
    // The answer is posted, not handled here, so this handler can return before the main window
    // deletes the frame.
    if (m_sendButton.Hit(point.x(), point.y()))
        PostMessage(main, WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, m_deviceNumber);
    else if (m_cancelButton.Hit(point.x(), point.y()))
        PostMessage(main, WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, -1);
}
