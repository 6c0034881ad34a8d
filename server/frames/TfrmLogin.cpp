/*
 * Runs the sign-in form: two edit fields, with the button, the heading and the failure text
 * painted by hand. Enter in a field or a click on the painted button leads to DoLogin, which
 * disables the frame and sends the call to a worker; LoginEnded takes the result, posts the
 * success message or shows the error, and enables the frame again. m_message drives heading,
 * colour and layout, so each change to it is followed by LayoutForMessage. MessageBottom and
 * paintEvent must use the same fonts and positions, or the reserved space no longer fits the text.
 */
#include "server/frames/TfrmLogin.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/UiServices.h"
#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"
#include "server/rest/RestWorkerCall.h"
#include "server/rest/TBRQRestConnectionClass.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QUrl>

namespace {

// Password fields show "*" for every character.
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter)
            return '*';
        // A delay would show the last typed character in clear for a moment; 0 masks it at once.
        if (hint == QStyle::SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One masking style for every password field, owned by the application: it
// outlives any field that uses it, whatever order the frame's children go in.
QStyle* SharedStarPasswordStyle()
{
    // QPointer turns null when the application deletes the style, so a later application object
    // gets a new one instead of a dangling pointer.
    static QPointer<QStyle> style;
    if (!style) {
        style = new StarPasswordStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

QFont PixelFont(const QString& family, int pixels, bool underline = false)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setUnderline(underline);
    return font;
}

QFont PointFont(const QString& family, int points, bool bold = false)
{
    QFont font(family);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

void SetColors(QWidget* widget, const QColor& background, const QColor& text)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    widget->setPalette(palette);
}

// Leading and trailing blanks and control characters go.
QString TrimName(const QString& text)
{
    // With a blank before and a tab after "anna" the size is 6, begin stops at 1, end at 5, and
    // mid(1, 4) returns the name. Text of nothing but blanks moves begin up to end and gives an
    // empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin).isSpace() || text.at(begin).unicode() < 0x20))
        ++begin;
    while (end > begin && (text.at(end - 1).isSpace() || text.at(end - 1).unicode() < 0x20))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

TfrmLogin::TfrmLogin(QWidget* owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("TfrmLogin"));
    resize(305, 321);
    setAutoFillBackground(true);
    SetColors(this, ColorFromCanvas(0x404040), Qt::white);
    setFont(PixelFont(QStringLiteral("Tahoma"), 11));
    // Move events must arrive without a pressed button, or the cursor could not change over the
    // painted button.
    setMouseTracking(true);

    m_edUser = new QLineEdit(this);
    m_edUser->setObjectName(QStringLiteral("edUser"));
    m_edUser->setGeometry(40, 147, 228, 21);
    m_edPW = new QLineEdit(this);
    m_edPW->setObjectName(QStringLiteral("edPW"));
    m_edPW->setGeometry(40, 211, 228, 21);
    m_edPW->setStyle(SharedStarPasswordStyle());
    m_edPW->setEchoMode(QLineEdit::Password);
    for (QLineEdit* edit : {m_edUser, m_edPW}) {
        edit->setFrame(false);
        edit->setFont(PixelFont(QStringLiteral("Tahoma"), 16));
        SetColors(edit, ColorFromCanvas(0x4D4D4D), Qt::white);
        edit->installEventFilter(this);
    }
    setTabOrder(m_edUser, m_edPW);

    m_lbUser = new QLabel(QStringLiteral("Benutzername"), this);
    m_lbPW = new QLabel(QStringLiteral("Passwort"), this);
    for (auto [label, edit] : {std::pair{m_lbUser, m_edUser}, std::pair{m_lbPW, m_edPW}}) {
        label->setTextFormat(Qt::PlainText);
        SetColors(label, ColorFromCanvas(0x404040), ColorFromCanvas(0xBCC0C2));
        label->adjustSize();
        // The label's bottom stays 8 pixels above its field; LayoutForMessage repeats this
        // formula.
        label->move(edit->x(), edit->y() - 8 - label->height());
    }

    m_lbForgotPW = new QLabel(QStringLiteral("Passwort vergessen..."), this);
    m_lbForgotPW->setObjectName(QStringLiteral("lbForgotPW"));
    m_lbForgotPW->setTextFormat(Qt::PlainText);
    m_lbForgotPW->setFont(PixelFont(QStringLiteral("Segoe UI"), 9, true));
    SetColors(m_lbForgotPW, ColorFromCanvas(0x404040), ColorFromCanvas(0xC0C0C0));
    m_lbForgotPW->setCursor(Qt::PointingHandCursor);
    m_lbForgotPW->move(40, 238);
    m_lbForgotPW->adjustSize();
    m_lbForgotPW->installEventFilter(this);

    m_buttonRect = ComputeButtonRect();
}

int TfrmLogin::MessageBottom() const
{
    if (m_message.isEmpty())
        return 0;
    // The height is measured with the font, width and flags used by paintEvent, starting from a
    // rectangle without height that DT_CALCRECT extends downwards.
    const int headingHeight = CanvasText::TextHeight(PointFont(QStringLiteral("Segoe UI Semibold"), 12), {}, this);
    const int top = 28 + headingHeight + 6;
    const HalfOpenRect measured = CanvasText::MeasureText(
        PointFont(QStringLiteral("Segoe UI Semibold"), 10), m_message, HalfOpenRect(36, top, width() - 36, top),
        CanvasText::DT_CALCRECT | CanvasText::DT_WORDBREAK | CanvasText::DT_NOPREFIX | CanvasText::DT_LEFT, this);
    return measured.bottom;
}

void TfrmLogin::LayoutForMessage()
{
    // A long message (the four lines of an unreachable server) pushes the fields down and
    // the frame grows, instead of the text running into "Benutzername".
    constexpr int kUserTop = 147;
    // A label 13 high has its top at 126; a message ending at 150 needs 8 more pixels, so shift is
    // 32, the user field goes to 179 and the frame becomes 353 high. Without a message
    // MessageBottom is 0, shift is 0 and the design positions return.
    const int labelTop = kUserTop - 8 - m_lbUser->height();
    const int shift = qMax(0, MessageBottom() + 8 - labelTop);
    // Positions are set from the fixed values, not from the current ones, so repeated calls do not
    // add up.
    m_edUser->move(40, kUserTop + shift);
    m_edPW->move(40, 211 + shift);
    m_lbForgotPW->move(40, 238 + shift);
    for (auto [label, edit] : {std::pair{m_lbUser, m_edUser}, std::pair{m_lbPW, m_edPW}})
        label->move(edit->x(), edit->y() - 8 - label->height());
    resize(305, 321 + shift);
    m_buttonRect = ComputeButtonRect();
}

// A login still running is forgotten with the frame; the cursor comes back.
TfrmLogin::~TfrmLogin()
{
    // m_wait is destroyed after this body and before QWidget deletes the children, so the focus
    // has to leave the fields here.
    m_wait.ReleaseFocus();
}

void TfrmLogin::SetMessage(const QString& message)
{
    m_message = message;
    LayoutForMessage();
    update();
}

QString TfrmLogin::PasswordResetURL()
{
    return TBRQRestConnectionClass::DefaultPasswordResetURL();
}

QString TfrmLogin::HeadingText() const
{
    // A message wins over the busy state; DoLogin clears it first, so the wait heading can appear.
    if (!m_message.isEmpty())
        return QStringLiteral("Login fehlgeschlagen");
    return m_busy ? QStringLiteral("Login, bitte warten") : QStringLiteral("Login");
}

void TfrmLogin::DoLogin()
{
    if (m_busy)
        return;
    m_message.clear();
    LayoutForMessage();
    m_busy = true;
    m_wait.Set(true);
    repaint();

    if (!m_connection) {
        LoginEnded(false, QString());
        return;
    }
    // The call runs on a worker with a connection of its own; the frame waits
    // disabled, so no second login can start. The password goes into the call
    // and is dropped there; no copy is kept.
    BackgroundTask::Run(
        this,
        RunRestCall(*m_connection,
                    [user = TrimName(m_edUser->text()), password = m_edPW->text()](
                        TBRQRestConnectionClass& connection) mutable {
                        const int result = connection.LoginUser(user, password);
                        password.clear();
                        // Both are required: a result of 1 without a valid token counts as a
                        // failed login.
                        return result == 1 && connection.IsTokenValid();
                    }),
        [this](TaskResult<RestWorkerOutcome<bool>> result) {
            // Without a worker connection there is nothing to take over, and the error text comes
            // from the task result.
            if (!result.ok || !result.value.connection) {
                LoginEnded(false, result.error);
                return;
            }
            bool valid = result.value.value;
            // Read before TakeOver gets the worker's connection, and passed on even when
            // m_connection has been set to null meanwhile.
            QString error = result.value.connection->LastErrorText();
            if (m_connection)
                m_connection->TakeOver(*result.value.connection);
            LoginEnded(valid, error);
        });
}

// Common end of a login, also of one without a connection. A failure with no error text leaves
// m_message empty, so the plain heading comes back. The busy flag is cleared before the repaint,
// because the heading depends on it.
void TfrmLogin::LoginEnded(bool valid, const QString& error)
{
    if (valid)
        PostMessage(ApplicationMainForm(), WM_CLIENT_COMMAND, CMD_LOGIN_DONE, 0);
    if (!error.isEmpty())
        m_message = error;
    LayoutForMessage();
    m_busy = false;
    m_wait.Set(false);
    repaint();
}

// Grows the field by 4 pixels on all sides, with exclusive right and bottom edges: a field at 40,
// 147 sized 228 by 21 gives 36, 143, 272, 172. Left plus width is used because QRect::right() is
// one less.
HalfOpenRect TfrmLogin::EditFrame(const QWidget* edit) const
{
    const QRect g = edit->geometry();
    return HalfOpenRect(g.left() - 4, g.top() - 4, g.left() + g.width() + 4, g.top() + g.height() + 4);
}

// Hangs below the password field and so moves with it: in the unshifted layout the field's frame
// starts at 207, and the button spans 279 to 315.
HalfOpenRect TfrmLogin::ComputeButtonRect() const
{
    const HalfOpenRect pw = EditFrame(m_edPW);
    return HalfOpenRect(pw.left, pw.top + 72, pw.right, pw.top + 72 + 36);
}

void TfrmLogin::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFont heading = PointFont(QStringLiteral("Segoe UI Semibold"), 12);
    painter.setFont(heading);
    const QColor red = ColorFromCanvas(0x0000FF);
    painter.setPen(m_message.isEmpty() ? QColor(Qt::white) : red);
    // Needs the heading font set above; the message starts 6 pixels below the heading, as in
    // MessageBottom.
    const int headingHeight = CanvasText::TextHeight(painter);
    CanvasText::TextOut(painter, 36, 28, HeadingText());
    if (!m_message.isEmpty()) {
        painter.setFont(PointFont(QStringLiteral("Segoe UI Semibold"), 10));
        painter.setPen(red);
        HalfOpenRect rect(36, 28 + headingHeight + 6, width() - 36, height());
        CanvasText::DrawText(painter, m_message, rect,
                             CanvasText::DT_WORDBREAK | CanvasText::DT_NOPREFIX | CanvasText::DT_LEFT);
    }

    TMorlatGDIPlusTools tools;
    tools.FillAndFrameRoundRectDC(&painter, EditFrame(m_edUser), 0xFF4D4D4D, 0xFF666666, 1, 6);
    tools.FillAndFrameRoundRectDC(&painter, EditFrame(m_edPW), 0xFF4D4D4D, 0xFF666666, 1, 6);

    m_buttonRect = ComputeButtonRect();
    tools.FillAndFrameRoundRectDC(&painter, m_buttonRect, 0xFF4D4D4D, 0xFF666666, 1, 6);
    painter.setFont(PointFont(QStringLiteral("Segoe UI Semibold"), 12, true));
    painter.setPen(Qt::white);
    HalfOpenRect caption = m_buttonRect;
    CanvasText::DrawText(painter, QStringLiteral("Login"), caption,
                         CanvasText::DT_CENTER | CanvasText::DT_VCENTER | CanvasText::DT_SINGLELINE);
}

void TfrmLogin::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    setCursor(m_buttonRect.Contains(p.x(), p.y()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfrmLogin::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (m_buttonRect.Contains(p.x(), p.y()))
        DoLogin();
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lbForgotPW && event->type() == QEvent::MouseButtonRelease) {
        UiServices::Current().OpenUrl(QUrl(PasswordResetURL()));
        return true;
    }
    if ((watched == m_edUser || watched == m_edPW) && event->type() == QEvent::KeyRelease) {
        OnEditKeyUp(static_cast<QKeyEvent*>(event)->key());
        // The fields still get the key themselves; Enter is merely observed.
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmLogin::OnEditKeyUp(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    // Enter logs in once both fields are filled, otherwise the focus moves to the empty one; with
    // both empty nothing happens.
    const bool hasUser = !m_edUser->text().isEmpty();
    const bool hasPassword = !m_edPW->text().isEmpty();
    if (hasUser && hasPassword)
        DoLogin();
    else if (hasUser)
        m_edPW->setFocus();
    else if (hasPassword)
        m_edUser->setFocus();
}
