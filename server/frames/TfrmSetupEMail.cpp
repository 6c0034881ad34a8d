/*
 * Lets the user enter an e-mail address, requests a confirmation link and polls the server until
 * the address is confirmed. SendValidationMail checks the address and starts the request;
 * StartPolling runs the timer whose ticks call Poll, and a confirmed address is reported to the
 * main form by a posted message. m_sending and m_pollRunning keep requests of the same kind from
 * overlapping, while m_polling says whether a late poll answer still counts. Requests run on
 * workers; their completion functions update the frame and pass the worker's connection back
 * through TakeOver.
 */
#include "server/frames/TfrmSetupEMail.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/TextHelpers.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/TLoadFromResourceDLLClass.h"
#include "foundation/ui/UiServices.h"
#include "server/rest/RestWorkerCall.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include <QApplication>

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace {

// The rectangle is left out here; PlaceButtons sets it, which must happen before painting or hit
// tests.
BRQClient::_BRQ_BUTTON MakeButton(const QString& caption)
{
    BRQClient::_BRQ_BUTTON button;
    button.Id = 0;
    button.OwnerData = 0;
    button.Caption = caption;
    button.FillColor = 0xFF404040;
    button.FillColorActive = 0xFF262626;
    button.FrameColor = 0xFF4D4D4D;
    button.FrameColorActive = 0xFF4D4D4D;
    button.FontColor = 0xFFFFFF;
    button.FontColorActive = 0xC0C0C0;
    button.FontSize = 12;
    button.FontSizeActive = 12;
    button.SubFontSize = 8;
    button.FontName = QStringLiteral("Segoe UI");
    button.FontNameActive = QStringLiteral("Segoe UI");
    button.Active = false;
    button.Visible = true;
    button.TextFlags = CanvasText::DT_CENTER;
    return button;
}

QFont PointFont(const QString& family, int points)
{
    QFont font(family);
    font.setPointSize(points);
    return font;
}

} // namespace

TfrmSetupEMail::TfrmSetupEMail(QWidget* owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("TfrmSetupEMail"));
    resize(320, 268);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(0x404040));
    setPalette(palette);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    // Lets the cursor follow the painted buttons without a pressed mouse button.
    setMouseTracking(true);

    m_edMail = new QLineEdit(this);
    m_edMail->setObjectName(QStringLiteral("edMail"));
    m_edMail->setGeometry(16, 80, 288, 21);
    m_edMail->setFrame(false);
    m_edMail->setPlaceholderText(QStringLiteral("E-Mail"));
    QPalette editPalette = m_edMail->palette();
    editPalette.setColor(QPalette::Base, ColorFromCanvas(0x4D4D4D));
    editPalette.setColor(QPalette::Text, ColorFromCanvas(0xC0C0C0));
    m_edMail->setPalette(editPalette);
    m_edMail->installEventFilter(this);

    TLoadFromResourceDLLClass resources(TLoadFromResourceDLLClass::ApplicationModule);
    m_imgPolling = new QLabel(this);
    m_imgPolling->setObjectName(QStringLiteral("imgPolling"));
    m_imgPolling->setGeometry(136, 163, 48, 48);
    m_imgPolling->setAlignment(Qt::AlignCenter);
    m_imgPolling->hide();
    m_pollingMovie = resources.LoadGifResource(QStringLiteral("RES_GIF_WAIT_FOR_VALIDATE_MAIL"), true);
    // Without the animation the label stays empty and polling works all the same.
    if (m_pollingMovie) {
        m_pollingMovie->setScaledSize(QSize(48, 48));
        m_imgPolling->setMovie(m_pollingMovie.get());
    }
    m_image1 = new QLabel(this);
    m_image1->setGeometry(144, 16, 32, 32);
    m_image1->setAlignment(Qt::AlignCenter);
    if (auto image = resources.LoadPngResource(QStringLiteral("RES_PNG_MAIL_FOR_VALIDATE_MAIL"), true))
        m_image1->setPixmap(QPixmap::fromImage(*image).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    m_sendButton = MakeButton(QStringLiteral("OK"));
    m_backButton = MakeButton(QStringLiteral("Zurück"));
    PlaceButtons();

    // Sets 5 seconds without starting the timer; StartPolling does that.
    m_pollingTimer.setInterval(5000);
    connect(&m_pollingTimer, &QTimer::timeout, this, &TfrmSetupEMail::Poll);
}

TfrmSetupEMail::~TfrmSetupEMail()
{
    // No tick may reach Poll while the frame is being taken apart.
    m_pollingTimer.stop();
    m_wait.ReleaseFocus();
}

QString TfrmSetupEMail::InvalidAddressText()
{
    return QStringLiteral("Ihre E-Mail Adresse scheint nicht gültig zu sein.\nBitte überprüfen Sie Ihre Eingabe.");
}

QString TfrmSetupEMail::KimAddressText()
{
    return QStringLiteral("Bitte verwenden Sie keine KIM E-Mail Adressen.");
}

// For the field at 16, 80 sized 288 by 21, right is 304 and bottom 101: the send button spans 208
// to 308, the back button 12 to 112, both from 117 to 153. The outer edges lie 4 pixels beyond the
// field.
void TfrmSetupEMail::PlaceButtons()
{
    const QRect e = m_edMail->geometry();
    const int right = e.left() + e.width();
    const int bottom = e.top() + e.height();
    m_sendButton.Rect = HalfOpenRect(right - 96, bottom + 16, right + 4, bottom + 52);
    m_backButton.Rect = HalfOpenRect(e.left() - 4, bottom + 16, e.left() + 96, bottom + 52);
}

// Also called when polling already runs, after a repeated request; start() then begins a new 5
// second interval. m_polling is kept apart from the timer, because NotifyPaused stops the timer
// without ending the polling.
void TfrmSetupEMail::StartPolling()
{
    m_polling = true;
    m_pollingTimer.start();
    m_sendButton.Caption = QStringLiteral("Bestätigungslink erneut senden");
    m_imgPolling->show();
    if (m_pollingMovie)
        m_pollingMovie->start();
}

void TfrmSetupEMail::SetUserEMail(TBRQRestConnectionClass* connection, const BRQClient::_USER_EMAIL& mail)
{
    m_connection = connection;
    m_edMail->setText(mail.email);
    if (mail.email.isEmpty())
        return;
    // Polling starts before the request, so an address confirmed earlier can be noticed even if
    // the request fails.
    StartPolling();
    SendValidationMail();
}

bool TfrmSetupEMail::NotifyPaused(const QString& text)
{
    // The frame can be deleted while the notice is open; the QPointer then turns null, and false
    // tells the caller not to touch members.
    QPointer<TfrmSetupEMail> self(this);
    const bool wasPolling = m_pollingTimer.isActive();
    m_pollingTimer.stop();
    UiServices::Current().Notify(this, text, QMessageBox::Information);
    if (!self)
        return false;
    // A poll already under way can confirm the address while the notice is open; the timer must
    // not start again then.
    if (wasPolling && m_polling)
        m_pollingTimer.start();
    return true;
}

void TfrmSetupEMail::SendValidationMail()
{
    // One request at a time: while a link is requested nothing else happens.
    if (m_sending)
        return;
    m_errorText.clear();
    const QString address = m_edMail->text();
    if (!IsValidEmailAddress(address)) {
        if (NotifyPaused(InvalidAddressText()))
            update();
        return;
    }
    // Matches the ending in any letter case, so an address at praxis.KIM.Telematik is refused too.
    if (address.endsWith(QStringLiteral("kim.telematik"), Qt::CaseInsensitive)) {
        if (NotifyPaused(KimAddressText()))
            update();
        return;
    }
    if (!m_connection)
        return;
    // The request runs on a worker with a connection of its own; the frame waits
    // disabled meanwhile, so no second request can start.
    m_sending = true;
    m_wait.Set(true);
    update(); // an earlier failure text goes at once
    BackgroundTask::Run(
        this,
        RunRestCall(*m_connection,
                    [address](TBRQRestConnectionClass& connection) {
                        return connection.SetUserCommunicationMail(address);
                    }),
        [this](TaskResult<RestWorkerOutcome<int>> result) {
            // Cleared first, so that polls held back by m_sending can resume whatever the outcome.
            m_sending = false;
            m_wait.Set(false);
            if (result.ok && result.value.connection && m_connection)
                m_connection->TakeOver(*result.value.connection);
            // A result of 1 starts polling. A failed call brings the task's text, any other result
            // the text of the worker's connection; polling that already ran goes on in both cases.
            if (result.ok && result.value.value == 1)
                StartPolling();
            else if (!result.ok)
                m_errorText = result.error;
            else if (result.value.connection)
                m_errorText = result.value.connection->LastErrorText();
            repaint();
        });
}

void TfrmSetupEMail::GoBack()
{
    PostMessage(ApplicationMainForm(), WM_CLIENT_COMMAND, CMD_BACK_TO_LOGIN, 0);
}

void TfrmSetupEMail::Poll()
{
    // One request at a time: no poll while one runs or while a link is being requested.
    if (!m_connection || m_pollRunning || m_sending || !m_polling)
        return;
    m_pollRunning = true;
    BackgroundTask::Run(
        this,
        RunRestCall(*m_connection,
                    [polled = PolledEMail](TBRQRestConnectionClass& connection) mutable {
                        // Fills the captured copy; PolledEMail itself is replaced after the checks
                        // in the completion function.
                        const bool ok = connection.GetUserCommunicationMail(polled);
                        return std::make_pair(ok, polled);
                    }),
        [this](TaskResult<RestWorkerOutcome<std::pair<bool, BRQClient::_USER_EMAIL>>> result) {
            // Cleared before the early return below; otherwise one failed poll would block all
            // later ones.
            m_pollRunning = false;
            if (result.ok && result.value.connection && m_connection)
                m_connection->TakeOver(*result.value.connection);
            // A failed poll changes nothing and shows nothing; so does one that
            // ends after the polling was stopped.
            if (!result.ok || !result.value.value.first || !m_polling)
                return;
            PolledEMail = result.value.value.second;
            if (PolledEMail.validated != 0) {
                // Timer and flag go down before the message is posted, so no further poll can post
                // it again.
                m_pollingTimer.stop();
                m_polling = false;
                PostMessage(ApplicationMainForm(), WM_CLIENT_COMMAND, CMD_EMAIL_VALIDATED, 0);
            }
        });
}

void TfrmSetupEMail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_painter.DrawDateField(&painter, m_edMail);
    m_painter.DrawButton(&painter, m_sendButton);
    m_painter.DrawButton(&painter, m_backButton);

    painter.setFont(PointFont(QStringLiteral("Segoe UI Semibold"), 10));
    const quint32 flags = CanvasText::DT_WORDBREAK | CanvasText::DT_CENTER | CanvasText::DT_NOPREFIX;
    // While polling, the text sits under the animation: 163 + 48 + 16 gives 227, which leaves 41
    // of the 268 pixels. Without polling an error goes below the buttons, at 153 + 16 = 169.
    if (m_polling) {
        const int top = m_imgPolling->geometry().top() + m_imgPolling->height() + 16;
        // An error replaces the waiting line, but the polling behind it goes on.
        if (!m_errorText.isEmpty()) {
            painter.setPen(ColorFromCanvas(0x0000FF));
            HalfOpenRect rect(8, top, width() - 16, height());
            CanvasText::DrawText(painter, m_errorText, rect, flags);
        } else {
            painter.setPen(ColorFromCanvas(0xBCC0C2));
            HalfOpenRect rect(0, top, width(), height());
            CanvasText::DrawText(painter, QStringLiteral("Warte auf Bestätigung..."), rect,
                                 CanvasText::DT_CENTER | CanvasText::DT_SINGLELINE | CanvasText::DT_NOPREFIX);
        }
    } else if (!m_errorText.isEmpty()) {
        painter.setPen(ColorFromCanvas(0x0000FF));
        HalfOpenRect rect(8, m_sendButton.Rect.bottom + 16, width() - 16, height());
        CanvasText::DrawText(painter, m_errorText, rect, flags);
    }
}

void TfrmSetupEMail::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    const bool overButton = m_sendButton.Hit(p.x(), p.y()) || m_backButton.Hit(p.x(), p.y());
    setCursor(overButton ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// The buttons are painted, not widgets, so a click is assigned by the position of the release; the
// press is not looked at.
void TfrmSetupEMail::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (m_sendButton.Hit(p.x(), p.y()))
        SendValidationMail();
    else if (m_backButton.Hit(p.x(), p.y()))
        GoBack();
}

bool TfrmSetupEMail::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edMail && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter in an empty field sends nothing, which avoids the notice about an invalid
            // address.
            if (m_edMail->text().isEmpty())
                m_edMail->setFocus();
            else
                SendValidationMail();
        }
        // Not consumed, so the field still handles the key release.
        return false;
    }
    return QWidget::eventFilter(watched, event);
}
