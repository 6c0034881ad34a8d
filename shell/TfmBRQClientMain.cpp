/*
 * Runs the main window from its first show to shutdown: it signs the user in, loads the practice
 * data, builds one frame per device entry and switches between them. Posted messages and timers
 * drive the sequence, and StartSession leads through LoadPraxisData to BuildDeviceFrames. Server
 * calls run on a worker while this thread waits, so commands can arrive in the middle of a step;
 * flags such as m_startingSession, m_loadingPraxis and m_sessionBuilt keep a step from running
 * twice. Shutdown takes the parts down in the order of their dependencies.
 */
#include "shell/TfmBRQClientMain.h"

#include "shell/TClientUpdateCheck.h"
#include "shell/TfrmBRQOnlineUpdateDownload.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/JsonValue.h"
#include "foundation/core/TNewTools.h"
#include "foundation/core/TVexoLogFile.h"
#include "foundation/core/TextHelpers.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/ProgramLocation.h"
#include "foundation/settings/ClientSettingsIni.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/UiServices.h"
#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TDjangoUserClass.h"
#include "server/frames/TfrmLogin.h"
#include "server/frames/TfrmSetupEMail.h"
#include "server/rest/RestWorkerCall.h"
#include "server/rest/TBRQRestConnectionClass.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSettings>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <exception>

namespace {

// Scroll bar units moved for one wheel event, whatever the size of its delta.
constexpr int kWheelStep = 150;
// Smallest distance in pixels between an intro text and the frame below it.
constexpr int kFrameGap = 16;

// A server call of the session sequence: it runs on a worker with a connection
// acting for the window's session while the window keeps painting with the wait
// cursor (user input waits); the window's connection then holds what the call left.
template <typename Call>
auto SessionCall(TBRQRestConnectionClass& connection, Call call)
{
    // Qt keeps override cursors on a stack, so this call needs exactly one restore. The destructor
    // of the local struct does it after the result is formed, and also when the call throws.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct RestoreCursor {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    return CallRestAndWait(connection, std::move(call));
}

} // namespace

// Prepares the window, its timers, the overlay, the connection and the transfer control. The
// session itself begins later, from the timer that showEvent starts. A null parts argument gives
// the standard TShellParts.
TfmBRQClientMain::TfmBRQClientMain(std::unique_ptr<TShellParts> parts, QWidget* parent)
    : QWidget(parent)
    , m_parts(parts ? std::move(parts) : std::make_unique<TShellParts>())
{
    setObjectName(QStringLiteral("TfmBRQClientMain"));
    resize(1264, 729);
    // Low enough for a maximised window on a 1366 x 768 screen.
    setMinimumSize(1280 - 16, 680);
    QFont formFont(QStringLiteral("Segoe UI"));
    formFont.setPointSize(8);
    setFont(formFont);
    setWindowTitle(QStringLiteral("Tervan Version ") + VersionText());
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(0x333333));
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    // Drops stay refused until ShowDevice opens a device whose status allows them.
    setAcceptDrops(false);

    // One round lasts 32 ms. With the counter starting at zero the 30th round no longer waits, so
    // after about 30 x 32 = 960 ms the session starts even if the window was not exposed.
    m_onShowTimer.setInterval(32);
    m_onShowTimer.setSingleShot(true);
    connect(&m_onShowTimer, &QTimer::timeout, this, [this]() {
        m_onShowTimer.stop();
        // The first blocking call waits until the window can be seen (a second at most).
        if (windowHandle() && !windowHandle()->isExposed() && ++m_exposeWaits < 30) {
            m_onShowTimer.start();
            return;
        }
        StartSession();
    });
    // LoadPraxisData starts this timer when there is at least one device. The true passed on asks
    // for the tutorial only if it was not seen before.
    m_tutorialTimer.setInterval(250);
    m_tutorialTimer.setSingleShot(true);
    connect(&m_tutorialTimer, &QTimer::timeout, this, [this]() {
        m_tutorialTimer.stop();
        ShowDeviceTableTutorial(true);
    });

    // ShowHelpMenu opens this menu while no device is shown. Both entries act on request, so the
    // tutorial gets false and runs even if it was seen.
    m_tutPopupMenu = new QMenu(this);
    QAction* e1 = m_tutPopupMenu->addAction(QStringLiteral("Erstinformation zeigen"));
    QAction* t1 = m_tutPopupMenu->addAction(QStringLiteral("Tutorial zeigen"));
    connect(e1, &QAction::triggered, this, [this]() { m_parts->ShowWelcomeScreen(this); });
    connect(t1, &QAction::triggered, this, [this]() { ShowDeviceTableTutorial(false); });

    // StartSession and QuitWithoutQuestions both end the program through this member instead of
    // calling exit themselves.
    m_exitHandler = [](int code) { QCoreApplication::exit(code); };

    // The overlay gets a callback instead of a list, so the layers follow the frames and flags of
    // the moment. Code that changes those calls update() or repaint() afterwards. Lowering it
    // keeps the frames above the painted texts.
    m_overlay = new TShellOverlay(this, [this]() { return OverlayLayers(); });
    m_overlay->setGeometry(rect());
    m_overlay->lower();

    m_restConnection = std::make_unique<TBRQRestConnectionClass>();
    m_transfers = m_parts->CreateTransferControl(this);
    TClientUpdateCheck::ReplaceUpdater();

    SetApplicationMainForm(this);
    // A filter on the application sees the events of other windows and dialogs too, so eventFilter
    // has to sort out its own.
    qApp->installEventFilter(this);
}

TfmBRQClientMain::~TfmBRQClientMain()
{
    // The filter goes first, so that events caused by the teardown do not reach eventFilter while
    // members are disappearing.
    qApp->removeEventFilter(this);
    Shutdown();
    // Cleared only if it still points here; another window may have registered itself since.
    if (ApplicationMainForm() == this)
        SetApplicationMainForm(nullptr);
}

QString TfmBRQClientMain::VersionText()
{
    return QStringLiteral("1.0.0.") + QString::number(BuildNumber);
}

// ---------------------------------------------------------------------------
// Messages

bool TfmBRQClientMain::event(QEvent* event)
{
    // The type check makes the cast below valid. Exceptions end inside this branch: the user sees
    // the message and the window goes on. The event counts as handled even when the message number
    // is unknown.
    if (event->type() == WindowMessageEvent::Type()) {
        const auto* message = static_cast<WindowMessageEvent*>(event);
        try {
            switch (message->Message()) {
            case WM_CLIENT_COMMAND:
                HandleClientCommand(static_cast<int>(message->WParam()), message->LParam());
                break;
            case WM_CLIENT_ACTIVATE:
                BringToFront();
                break;
            case WM_DEVICE_IMAGE:
                HandleDeviceImage(message->WParam(), message->LParam());
                break;
            case WM_TRANSFER_TOTAL:
            case WM_TRANSFER_POSITION:
            case WM_CRYPT_TOTAL:
            case WM_CRYPT_POSITION:
                if (m_transfers)
                    m_transfers->HandleProgressMessage(message->Message(), message->WParam(), message->LParam());
                break;
            default:
                break;
            }
        } catch (const std::exception& error) {
            UiServices::Current().Notify(this, QString::fromUtf8(error.what()), QMessageBox::Critical);
        } catch (...) {
            UiServices::Current().Notify(this, QString(), QMessageBox::Critical);
        }
        return true;
    }
    return QWidget::event(event);
}

// Carries out one posted command. The meaning of the argument depends on the command: a device
// number for showing or sending, a test for CMD_GOTO_TEST, two packed words for
// CMD_SYNC_MISSING_IMAGE. Unknown commands do nothing.
void TfmBRQClientMain::HandleClientCommand(int command, qint64 argument)
{
    switch (command) {
    case CMD_SHOW_DEVICE:
        ShowDevice(static_cast<int>(argument));
        break;
    case CMD_GOTO_TEST:
        if (m_currentDeviceFrame)
            m_currentDeviceFrame->GotoTest(static_cast<int>(argument));
        break;
    case CMD_SEND_REQUEST: {
        // One confirmation at a time.
        if (m_uploadConfirmFrame)
            break;
        // Asked for before anything is hidden, so a null result leaves the window as it was.
        IUploadConfirmFrame* frame = m_parts->CreateUploadConfirmFrame(this);
        if (!frame)
            break;
        // Closes the open device first. That also turns off drops, and wheel and paste find no
        // current frame while the confirmation is up.
        ShowDevice(0);
        if (m_navigation)
            m_navigation->Widget()->hide();
        if (m_screens)
            m_screens->hide();
        m_uploadConfirmFrame = TGuardedPart<IUploadConfirmFrame>(frame);
        // OverlayLayers looks up the device name by this number, so it has to be set before the
        // next paint.
        frame->SetDeviceNumber(static_cast<int>(argument));
        CenterFrame(frame->Widget());
        frame->Widget()->show();
        frame->Widget()->raise();
        update();
        break;
    }
    case CMD_CONFIRM_CLOSED: {
        // Only the answer of an open confirmation starts an upload: a second click
        // on "Senden" finds no frame.
        const bool closedFrame = static_cast<bool>(m_uploadConfirmFrame);
        if (m_uploadConfirmFrame) {
            // The widget pointer is taken before the member is emptied. From then on the overlay
            // and a repeated command see no open confirmation, while deleteLater postpones the
            // real deletion to the event loop.
            QWidget* widget = m_uploadConfirmFrame->Widget();
            m_uploadConfirmFrame = {};
            widget->hide();
            widget->deleteLater();
        }
        if (m_navigation)
            m_navigation->Widget()->show();
        if (m_screens)
            m_screens->show();
        update();
        // A positive argument is the number of the device to send. With 0 or less the confirmation
        // just closes and the screens come back.
        if (closedFrame && argument > 0 && m_transfers)
            m_transfers->StartDeviceUpload(static_cast<int>(argument));
        break;
    }
    case CMD_EMAIL_VALIDATED:
        if (m_emailFrame && !m_sessionBuilt) {
            // A copy, because LoadPraxisData disposes of the e-mail frame and BuildDeviceFrames
            // still needs the record after that.
            const BRQClient::_USER_EMAIL mail = m_emailFrame->PolledEMail;
            LoadPraxisData(mail);
        }
        break;
    case CMD_SYNC_MISSING_IMAGE:
        // The high word is the device number and the low word the value for its frame: 0x00030002
        // reaches device 3 with the value 2. A number without a frame is ignored.
        if (IDeviceFrame* frame = FindDeviceFrameByNumber(HiWord(static_cast<quint64>(argument))))
            frame->SyncMissingImageState(LoWord(static_cast<quint64>(argument)));
        break;
    case CMD_LOGIN_DONE:
        if (!m_sessionBuilt)
            StartSession();
        break;
    case CMD_LOGOUT:
        if (UiServices::Current().Ask(this, QStringLiteral("Wollen Sie sich wirklich ausloggen?"),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                                      QMessageBox::Question)
            == QMessageBox::Yes) {
            // The token goes only when the window really closes.
            m_logoutRequested = true;
            // close() runs closeEvent before it returns, and closeEvent reads the flag set above.
            close();
            // If the user cancelled the closing, the flag must not stay set, or a later ordinary
            // close would delete the token as well.
            m_logoutRequested = false;
        }
        break;
    case CMD_BACK_TO_LOGIN:
        // The way back exists only from the e-mail step; once the session is built the command has
        // no effect.
        if (!m_emailFrame || m_sessionBuilt)
            break;
        DeleteTokenFile();
        m_emailFrame->hide();
        m_emailFrame->deleteLater();
        // Must be null before StartSession, which then counts as a first check and shows the
        // sign-in texts while the server answers.
        m_emailFrame = nullptr;
        update();
        StartSession();
        break;
    default:
        break;
    }
}

void TfmBRQClientMain::HandleDeviceImage(quint64 wParam, qint64 lParam)
{
    // The low word of wParam names the command and the high word is the value handed on to
    // SplitCombinedImage.
    if (LoWord(wParam) != CMD_SPLIT_IMAGE)
        return;
    if (!m_currentDeviceFrame || lParam == 0)
        return;
    // Sent from within the process only: lParam points to a zero-terminated UTF-16 name.
    const QString fileName = QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam));
    m_currentDeviceFrame->SplitCombinedImage(fileName, HiWord(wParam));
}

void TfmBRQClientMain::BringToFront()
{
    // A minimised window has to be restored first; raising and activating do not bring it back by
    // themselves.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void TfmBRQClientMain::DeleteTokenFile()
{
    // An empty name or a file that does not exist is no error: there is simply nothing to remove.
    const QString tokenFile = m_restConnection->GetTokenFileName();
    if (!tokenFile.isEmpty() && QFileInfo::exists(tokenFile))
        QFile::remove(tokenFile);
}

bool TfmBRQClientMain::eventFilter(QObject* watched, QEvent* event)
{
    // A frame that grew (a long failure text) is placed again.
    if (event->type() == QEvent::Resize && watched && (watched == m_loginFrame.data() || watched == m_emailFrame.data())) {
        // CenterFrame moves the frame without resizing it, so this does not cause another resize
        // event.
        CenterFrame(static_cast<QWidget*>(watched));
        update();
        return false;
    }
    if (event->type() != QEvent::Wheel && event->type() != QEvent::KeyRelease)
        return false;
    // Events for objects that are not widgets, or for widgets in another window such as a dialog,
    // go on untouched.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    try {
        if (event->type() == QEvent::Wheel)
            return ScrollTargetWheel(widget, static_cast<QWheelEvent*>(event));
        auto* key = static_cast<QKeyEvent*>(event);
        QWidget* focus = QApplication::focusWidget();
        // Qt offers an unhandled key event to the focus widget and then to its parents, and this
        // filter sees each delivery. Only the first one counts, or one Ctrl+V would paste several
        // times.
        const bool firstDelivery = focus ? watched == focus : watched == this;
        // The paste happens when V is released, and the modifiers are queried at that moment, so
        // Ctrl must still be down. Auto-repeat releases are left out, because a held key would
        // paste again and again.
        if (firstDelivery && key->key() == Qt::Key_V && !key->isAutoRepeat()
            && (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) && m_currentDeviceFrame)
            m_currentDeviceFrame->PasteFromClipboard();
    } catch (const std::exception& error) {
        UiServices::Current().Notify(this, QString::fromUtf8(error.what()), QMessageBox::Critical);
    }
    return false;
}

// Moves the nearest scrollable parent of the receiver by a fixed step. True consumes the event, so
// the area does not scroll a second time by itself; false lets Qt deliver it as usual.
bool TfmBRQClientMain::ScrollTargetWheel(QWidget* receiver, QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // Horizontal wheels and touch pads report no vertical step: nothing to scroll.
    if (delta == 0)
        return false;
    QAbstractScrollArea* target = nullptr;
    // The search goes from the inside out and stops at the first match, so the inner one of two
    // nested areas scrolls. The property is tested before the type on each level, which lets an
    // image view inside a scroll area keep its wheel.
    for (QWidget* w = receiver; w && w != this; w = w->parentWidget()) {
        // Single-image views zoom or scroll by themselves.
        if (w->property("tervanSingleImageView").toBool())
            return false;
        if (qobject_cast<QScrollArea*>(w) || qobject_cast<QAbstractItemView*>(w)) {
            target = static_cast<QAbstractScrollArea*>(w);
            break;
        }
    }
    if (!target)
        return false;
    QScrollBar* bar = target->verticalScrollBar();
    // A delta of -120 adds 150 and a delta of 120 subtracts 150. QScrollBar limits the value to
    // its range, so no check is needed at the ends.
    bar->setValue(bar->value() + (delta < 0 ? kWheelStep : -kWheelStep));
    return true;
}

void TfmBRQClientMain::wheelEvent(QWheelEvent* event)
{
    // Wheel events that no child accepted end up here. The open device may use them; if it does
    // not, the default handling follows.
    if (event->angleDelta().y() != 0 && m_currentDeviceFrame && m_currentDeviceFrame->HandleWheel(event)) {
        event->accept();
        return;
    }
    QWidget::wheelEvent(event);
}

void TfmBRQClientMain::dragEnterEvent(QDragEnterEvent* event)
{
    // The same test is repeated for each move. Web links pass it too, since dropEvent is the place
    // where local files are picked out.
    if (acceptDrops() && m_currentDeviceFrame && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfmBRQClientMain::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptDrops() && m_currentDeviceFrame && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfmBRQClientMain::dropEvent(QDropEvent* event)
{
    if (!acceptDrops() || !m_currentDeviceFrame)
        return;
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    // A drop that holds nothing but remote addresses ends here, without being accepted.
    if (files.isEmpty())
        return;
    try {
        // The proposed action is accepted only after the frame has taken the files.
        if (m_currentDeviceFrame->AcceptDroppedFiles(files))
            event->acceptProposedAction();
    } catch (const std::exception& error) {
        UiServices::Current().Notify(this, QString::fromUtf8(error.what()), QMessageBox::Critical);
    }
}

void TfmBRQClientMain::PageSkipChanged(QObject* page)
{
    if (m_currentDeviceFrame)
        m_currentDeviceFrame->PageSkipChanged(page);
}

// Null before the practice is loaded and for an unknown number. BuildDeviceFrames numbers from 1,
// so 0 finds no device. The pointer is borrowed from the model and must not outlive it.
TBRQTestDeviceClass* TfmBRQClientMain::FindDeviceByNumber(int deviceNumber) const
{
    if (!m_praxisInfo)
        return nullptr;
    for (const auto& entry : m_praxisInfo->ZyklusEntry.ZyklusgeraetEntry) {
        TBRQTestDeviceClass* device = entry->TestDevice.get();
        if (device && device->DeviceNumber == deviceNumber)
            return device;
    }
    return nullptr;
}

// A frame without a device is skipped, so an entry whose test device could not be built has no
// number that opens it.
IDeviceFrame* TfmBRQClientMain::FindDeviceFrameByNumber(int deviceNumber) const
{
    for (IDeviceFrame* frame : m_deviceFrames) {
        TBRQTestDeviceClass* device = frame->Device();
        if (device && device->DeviceNumber == deviceNumber)
            return frame;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Session sequence

void TfmBRQClientMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again, for example after the window was hidden; the session sequence starts
    // with the first one only.
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_onShowTimer.start();
    }
}

// Picks the next step from the server's answers: without a valid token the sign-in frame, with a
// validated address the update check and the practice data, otherwise the e-mail frame. It runs
// again after a sign-in and after going back to the login.
void TfmBRQClientMain::StartSession()
{
    // The session is built once per run; a command arriving while the sequence
    // waits for the server does not start a second one.
    if (m_sessionBuilt || m_startingSession)
        return;
    // Clears the flag on each of the returns below and when an exception passes, so a later
    // command can start the sequence again.
    struct StartingFlag {
        bool& flag;
        explicit StartingFlag(bool& f) : flag(f) { flag = true; }
        ~StartingFlag() { flag = false; }
    } starting(m_startingSession);
    // A server that does not answer must not leave an empty window: background and the
    // sign-in texts are on screen while the check waits.
    const bool firstCheck = !m_loginFrame && !m_emailFrame;
    if (firstCheck) {
        // While this flag is set, OverlayLayers supplies the sign-in texts without a frame.
        // repaint() draws them at once, because the wait for the server follows directly.
        m_checkingSession = true;
        repaint();
    }
    // The token check and, with a valid session, the e-mail record, one after the other.
    const auto [tokenValid, mail] = SessionCall(*m_restConnection, [](TBRQRestConnectionClass& connection) {
        BRQClient::_USER_EMAIL record;
        if (!connection.IsTokenValid())
            return std::make_pair(false, record);
        connection.GetUserCommunicationMail(record);
        return std::make_pair(true, record);
    });
    if (firstCheck) {
        m_checkingSession = false;
        update();
    }
    // A termination signal arrived while the server answered: the program ends.
    if (m_quitRequested)
        return;
    if (!tokenValid) {
        // A frame from an earlier try is kept and gets only the new message, if there is one.
        if (!m_loginFrame) {
            m_loginFrame = new TfrmLogin(this);
            m_loginFrame->SetConnection(m_restConnection.get());
        }
        const QString error = m_restConnection->LastErrorText();
        if (!error.isEmpty())
            m_loginFrame->SetMessage(error);
        CenterFrame(m_loginFrame);
        m_loginFrame->show();
        m_loginFrame->raise();
        repaint();
        return;
    }

    // An address that is missing or not yet validated leads to the e-mail frame below instead of
    // the practice data.
    if (!mail.email.isEmpty() && mail.validated == 1) {
        // True means that the update has started: the program ends with exit code 1 before it
        // loads practice data.
        if (CheckOnlineUpdate()) {
            m_exitHandler(1);
            return;
        }
        // The update check can take a while, and a termination signal may have come in the
        // meantime.
        if (m_quitRequested)
            return;
        LoadPraxisData(mail);
        return;
    }

    if (m_loginFrame) {
        m_loginFrame->hide();
        m_loginFrame->deleteLater();
        m_loginFrame = nullptr;
    }
    // An older e-mail frame is replaced, not reused, so the new one starts with the record just
    // fetched.
    if (m_emailFrame) {
        m_emailFrame->hide();
        m_emailFrame->deleteLater();
    }
    m_emailFrame = new TfrmSetupEMail(this);
    CenterFrame(m_emailFrame);
    m_emailFrame->show();
    m_emailFrame->raise();
    repaint();
    m_emailFrame->SetUserEMail(m_restConnection.get(), mail);
}

bool TfmBRQClientMain::CheckOnlineUpdate()
{
    // Held in a member while Run works, so that UpdateFrame can give the download frame to
    // resizeEvent and OverlayLayers. After the reset below UpdateFrame returns null again and the
    // layer disappears.
    m_updateCheck = std::make_unique<TClientUpdateCheck>(m_restConnection.get(), this, BuildNumber);
    m_updateCheck->SetFrameCallbacks(
        [this](QWidget* frame) {
            CenterFrame(frame);
            frame->show();
            frame->raise();
            repaint();
        },
        [this]() { update(); });
    const bool started = m_updateCheck->Run();
    m_updateCheck.reset();
    return started;
}

TfrmBRQOnlineUpdateDownload* TfmBRQClientMain::UpdateFrame() const
{
    return m_updateCheck ? m_updateCheck->Frame() : nullptr;
}

bool TfmBRQClientMain::AskIndexRetry()
{
    // The server's own text has priority over the general sentence. An answer other than Retry,
    // such as closing the box, ends the loading.
    QString text = m_restConnection->LastErrorText();
    if (text.isEmpty())
        text = QStringLiteral("Die Praxisdaten konnten nicht vom Server geladen werden.");
    text += QStringLiteral("\n\nErneut versuchen?");
    return UiServices::Current().Ask(this, text, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry,
                                     QMessageBox::Warning)
        == QMessageBox::Retry;
}

// Asks for the index until a JSON object arrives or the user gives up. After giving up,
// m_sessionBuilt is still false and a sign-in or e-mail frame stays open, so a later command can
// load again.
void TfmBRQClientMain::LoadPraxisData(const BRQClient::_USER_EMAIL& mail)
{
    // The retry question runs an event loop: a command arriving meanwhile must not load twice.
    if (m_sessionBuilt || m_loadingPraxis)
        return;
    struct LoadingFlag {
        bool& flag;
        explicit LoadingFlag(bool& f) : flag(f) { flag = true; }
        ~LoadingFlag() { flag = false; }
    } loading(m_loadingPraxis);
    const JsonValue* index = nullptr;
    for (;;) {
        const QString path = SessionCall(*m_restConnection, [](TBRQRestConnectionClass& connection) {
            return connection.DownloadLastIndexFromServer();
        });
        // An empty path means that the download failed, and an older answer still held by the
        // connection must not be taken for the index.
        index = path.isEmpty() ? nullptr : m_restConnection->Response().JSONValue();
        // Valid JSON of another kind, such as a list or a plain text, also leads to the retry
        // question.
        if (index && index->IsObject())
            break;
        if (m_quitRequested || !AskIndexRetry())
            return;
    }
    if (m_quitRequested)
        return;
    // A copy, because the pointer leads into the connection's last answer and BuildDeviceFrames
    // sends further requests over the same connection.
    const JsonValue indexCopy = *index;

    if (m_loginFrame) {
        m_loginFrame->hide();
        m_loginFrame->deleteLater();
        m_loginFrame = nullptr;
    }
    if (m_emailFrame) {
        m_emailFrame->hide();
        m_emailFrame->deleteLater();
        m_emailFrame = nullptr;
    }
    // OverlayLayers turns this text into a layer of its own. It is painted now, before the long
    // work begins, and cleared after it.
    m_statusText = QStringLiteral("Daten werden geladen...");
    repaint();

    BuildDeviceFrames(indexCopy, mail);

    m_statusText.clear();
    update();
    if (m_quitRequested)
        return; // no notice, welcome dialog or tutorial for a program that ends
    // Devices whose ids cannot name a folder were left out: the user learns which and why.
    const QStringList refused = m_praxisInfo->ZyklusEntry.RefusedDevices;
    if (!refused.isEmpty())
        UiServices::Current().Notify(this, refused.join(QStringLiteral("\n\n")), QMessageBox::Warning);
    // The standard welcome dialog blocks here until it is closed. The tutorial timer starts after
    // that, so the two do not overlap.
    m_parts->ShowWelcomeAtStart(this);
    if (!m_praxisInfo->ZyklusEntry.ZyklusgeraetEntry.empty())
        m_tutorialTimer.start();
}

// Builds the model, the device frames, the navigation and the overview from the index. Everything
// rests on one order: the entry at position i of the sorted list has device number i + 1 and
// upload result i. The list must therefore not be sorted again or changed once the numbers are
// given.
void TfmBRQClientMain::BuildDeviceFrames(const JsonValue& index, const BRQClient::_USER_EMAIL& mail)
{
    // Set before the first wait, so that commands handled while the worker runs cannot start or
    // load the session again.
    m_sessionBuilt = true;
    // The model is the window's only once it is complete: messages handled
    // while the worker runs find no half-built practice.
    auto praxis = std::make_unique<TBRQPraxisInfoClass>();
    praxis->ParsePraxisJson(&index);
    praxis->CommunicationEMail = mail;

    m_screens = new QStackedWidget(this);
    m_screens->setObjectName(QStringLiteral("screens"));
    m_screens->hide();

    TBRQZyklusClass& cycle = praxis->ZyklusEntry;
    cycle.SortBySerialNumber(false);
    // The model keeps owning the entries. These pointers stay valid when praxis is moved into
    // m_praxisInfo, because the unique_ptr moves and not the object.
    std::vector<TBRQZyklusDeviceEntryClass*> entries;
    for (const auto& entryPtr : cycle.ZyklusgeraetEntry)
        entries.push_back(entryPtr.get());

    // The test devices (their checks read every device folder), then the upload
    // states, one request per device in device order, then the user record: on
    // a worker, while the status text is on screen.
    struct ServerState {
        bool devicesBuilt = false;
        std::vector<std::pair<bool, BRQClient::_DEVICE_UPLOAD_STATUS>> uploads;
        std::unique_ptr<TDjangoUserClass> user;
    };
    ServerState server = SessionCall(*m_restConnection, [entries](TBRQRestConnectionClass& connection) {
        ServerState state;
        int number = 0;
        for (TBRQZyklusDeviceEntryClass* entry : entries) {
            ++number;
            entry->BuildTestDevice();
            if (TBRQTestDeviceClass* device = entry->TestDevice.get())
                device->DeviceNumber = number;
        }
        state.devicesBuilt = true;
        for (TBRQZyklusDeviceEntryClass* entry : entries) {
            // The request gets a fresh entry that carries nothing but the id, so the call cannot
            // alter the entry in the model.
            TBRQZyklusDeviceEntryClass probe;
            probe.zyklusgeraetid = entry->zyklusgeraetid;
            BRQClient::_DEVICE_UPLOAD_STATUS status;
            const bool ok = connection.GetDeviceUploadStatus(&probe, status);
            // Failed requests are stored as well; leaving one out would shift the results of the
            // devices after it.
            state.uploads.emplace_back(ok, status);
        }
        state.user = connection.CreateUserClassFromCurrentUserID();
        return state;
    });
    // A worker that failed before the devices were built: they are built here.
    if (!server.devicesBuilt) {
        // Counts the entries in the same order as the worker, so a device gets the same number on
        // either path.
        int number = 0;
        for (TBRQZyklusDeviceEntryClass* entry : entries) {
            ++number;
            entry->BuildTestDevice();
            if (TBRQTestDeviceClass* device = entry->TestDevice.get())
                device->DeviceNumber = number;
        }
    }
    // From here on FindDeviceByNumber finds the devices, and their numbers are already in place.
    m_praxisInfo = std::move(praxis);

    int number = 0;
    for (TBRQZyklusDeviceEntryClass* entry : entries) {
        ++number;
        TBRQTestDeviceClass* device = entry->TestDevice.get();

        IDeviceFrame* frame = m_parts->CreateDeviceFrame(this);
        m_screens->addWidget(frame->Widget());

        bool downloading = false;
        // Device number 1 reads result 0. After a failed call the list may be empty, and the
        // bounds check below then leaves the device without a server status.
        const std::size_t at = std::size_t(number - 1);
        if (at < server.uploads.size() && server.uploads[at].first) {
            const BRQClient::_DEVICE_UPLOAD_STATUS& status = server.uploads[at].second;
            if (device)
                device->ServerUploadStatus = status;
            // Only status 1 changes the device's own status and asks for a download.
            if (status.status == 1) {
                // The status is set first: a download keeps it to put back at its end.
                if (device)
                    device->Status = entry->HasOpenDefect() ? dsCorrectionRequired : dsSubmitted;
                // False without a device or a transfer control, or when the download does not
                // start; the frame then gets its device in the normal way.
                downloading = device && m_transfers && m_transfers->StartDeviceDownload(entry, number);
            }
        }
        // Pages are built when the frame is first needed, not all at sign-in.
        if (downloading)
            frame->RememberDevice(device);
        else
            frame->AssignDevice(device);
        // An entry without a test device gets a frame too, which keeps the frames in step with the
        // entries.
        m_deviceFrames.push_back(frame);
    }

    setWindowTitle(m_praxisInfo->name1 + QStringLiteral(" - Tervan Version ") + VersionText());

    // Navigation and overview are made in steps with the window painting in
    // between; they are shown together.
    m_navigation = TGuardedPart<INavigationFrame>(m_parts->CreateNavigation(this));
    m_navigation->SetPraxisInfo(m_praxisInfo.get());
    // Hidden until the overview is ready as well, because the event loop runs between the two
    // steps.
    m_navigation->Widget()->hide();
    LetWindowBreathe();
    m_devicesOverview = TGuardedPart<IDevicesOverview>(m_parts->CreateDevicesOverview(this));
    m_devicesOverview->SetPraxisInfo(m_praxisInfo.get());
    m_screens->addWidget(m_devicesOverview->Widget());
    m_screens->setCurrentWidget(m_devicesOverview->Widget());
    LetWindowBreathe();
    m_djangoUser = std::move(server.user);
    if (!m_navigation || !m_screens || !m_devicesOverview)
        return;
    // The overview gives the navigation 400 pixels; ShowDevice narrows it to 250 while a device is
    // open.
    m_navigationWidth = 400;
    // The navigation is still hidden here, but its width is reserved because no confirmation is
    // open.
    LayoutSessionFrames();
    m_navigation->Widget()->show();
    m_screens->show();
}

void TfmBRQClientMain::LetWindowBreathe()
{
    // Paint and timers run once between two steps of the start; user input waits.
    bool due = false;
    // The timer is tied to this object. If the wait ends early or throws, the object's destruction
    // cancels the timer, and the lambda cannot write to a variable that is gone.
    QObject context;
    QTimer::singleShot(1, &context, [&due] { due = true; });
    BackgroundTask::WaitUntil([&due] { return due; });
}

// Switches between the overview, number 0, and the frame of one device. Width, current frame,
// visible page and drop permission change together here, so other code should switch through this
// method.
void TfmBRQClientMain::ShowDevice(int deviceNumber)
{
    // Cleared first, so that wheel, paste and drop do not reach the old frame while the switch is
    // under way.
    m_currentDeviceFrame = nullptr;
    if (m_navigation)
        m_navigation->MarkSelected(deviceNumber);
    if (deviceNumber == 0) {
        m_navigationWidth = 400;
        if (m_screens && m_devicesOverview)
            m_screens->setCurrentWidget(m_devicesOverview->Widget());
        setAcceptDrops(false);
        LayoutSessionFrames();
        return;
    }
    IDeviceFrame* shown = FindDeviceFrameByNumber(deviceNumber);
    // A number without a frame leaves the overview as it is.
    if (!shown) {
        // This also resets the mark just set in the navigation. The recursion ends after one
        // level, because 0 returns above.
        ShowDevice(0);
        return;
    }
    // A frame that only remembered its device during a download has no pages yet; they have to
    // exist before it is shown.
    shown->EnsureBuilt();
    m_navigationWidth = 250;
    m_currentDeviceFrame = shown;
    LayoutSessionFrames();
    if (m_screens)
        m_screens->setCurrentWidget(shown->Widget());
    shown->StartTutorialTimer();
    const TBRQTestDeviceClass* device = shown->Device();
    // The comparison relies on the order of the status values: each one from dsEncrypting up to
    // dsSubmitted blocks drops. A new status placed between them would block drops too.
    const bool busy = device && device->Status >= dsEncrypting && device->Status <= dsSubmitted;
    setAcceptDrops(!busy);
}

void TfmBRQClientMain::ShowDeviceTableTutorial(bool onlyWhenNotSeen)
{
    m_parts->ShowDeviceTableTutorial(this, onlyWhenNotSeen);
}

void TfmBRQClientMain::ShowHelpMenu()
{
    // An open device explains itself with its own tutorial; the menu belongs to the overview.
    if (m_currentDeviceFrame) {
        m_currentDeviceFrame->ShowTutorial(false);
        return;
    }
    m_tutPopupMenu->popup(QCursor::pos());
}

// ---------------------------------------------------------------------------
// Layout and painting

void TfmBRQClientMain::CenterFrame(QWidget* frame)
{
    if (!frame)
        return;
    const QRect outer = frameGeometry();
    // An outer height of 700 and a frame height of 300 give 200. If the intro text ends at 260,
    // the line below raises that to 260 + 16 = 276.
    int top = (outer.height() - frame->height()) / 2;
    // On low screens the sign-in and e-mail frames stay below their intro text.
    QString message;
    // Only these two frames are kept clear of their text; others, such as the confirmation, are
    // simply centred.
    if (frame == m_loginFrame.data())
        message = LoginMessage();
    else if (frame == m_emailFrame.data())
        message = EMailMessage();
    if (!message.isEmpty())
        top = qMax(top, OverlayTextBottom(message) + kFrameGap);
    frame->move((outer.width() - frame->width()) / 2, top);
}

int TfmBRQClientMain::OverlayTextBottom(const QString& message) const
{
    return m_overlay ? m_overlay->MessageBottom(message) : TShellOverlay::MessageTop;
}

void TfmBRQClientMain::LayoutSessionFrames()
{
    const QRect client = rect();
    int left = 0;
    if (m_navigation) {
        m_navigation->Widget()->setGeometry(0, 0, m_navigationWidth, client.height());
        // A hidden navigation gives up its space only while a confirmation is open. During the
        // build it is hidden too, but its width is already kept free for it.
        if (m_navigation->Widget()->isVisible() || !m_uploadConfirmFrame)
            left = m_navigationWidth;
    }
    // At a window width of 1264 and a navigation of 400 the screens get 864 pixels. qMax prevents
    // a negative width when the window is narrower than the navigation.
    const QRect rest(left, 0, qMax(0, client.width() - left), client.height());
    if (m_screens)
        m_screens->setGeometry(rest);
}

void TfmBRQClientMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_overlay)
        m_overlay->setGeometry(rect());
    LayoutSessionFrames();
    // A resize can come at any stage of the session, so each of these may be null.
    const QList<QWidget*> overlays{m_loginFrame.data(), m_emailFrame.data(),
                                   m_uploadConfirmFrame.widget(), UpdateFrame()};
    for (QWidget* frame : overlays) {
        if (frame) {
            CenterFrame(frame);
            update();
        }
    }
}

QString TfmBRQClientMain::HelpAddress()
{
    // An empty setting falls back to the built-in address.
    const QString value = ClientSettingsIni::ReadString(QStringLiteral("System"), QStringLiteral("HelpAddress"));
    return value.isEmpty() ? QStringLiteral("https://hilfe.tervan.example/") : value;
}

QString TfmBRQClientMain::LoginTitle() { return QStringLiteral("Willkommen zu Ihrer Qualitätssicherung: Röntgen"); }
// CenterFrame measures this text as well, so a longer wording can push the sign-in frame further
// down.
QString TfmBRQClientMain::LoginMessage()
{
    return QStringLiteral(
        "Die Zahnärztliche Stelle Röntgen (ZÄS) fordert Sie im Rahmen der Qualitätssicherung zur Einreichung von "
        "Unterlagen Ihrer digitalen Röntgeneinrichtung auf.\nDer Tervan Client unterstützt Sie bei der Einreichung "
        "der Unterlagen.\nUm zu beginnen, tragen Sie bitte Ihren Benutzernamen und Ihr Passwort ein.\n\n"
        "Benutzername und Passwort haben Sie per Post erhalten.\n\nSie können jederzeit einen Zwischenstand "
        "speichern und zu einem späteren Zeitpunkt fortfahren.");
}
QString TfmBRQClientMain::EMailTitle() { return QStringLiteral("Wie können wir Sie erreichen?"); }
QString TfmBRQClientMain::EMailMessage()
{
    return QStringLiteral("Geben Sie Ihre E-Mail Adresse ein.\nKlicken Sie dann auf 'OK'.\n\nSie erhalten dann eine "
                          "E-Mail mit einem Aktivierungslink.\nBitte klicken Sie auf diesen Link, um die "
                          "E-Mail-Adresse zu validieren.");
}
QString TfmBRQClientMain::ConfirmTitle() { return QStringLiteral("Daten können an ZÄS gesendet werden"); }
QString TfmBRQClientMain::ConfirmMessage()
{
    return QStringLiteral(
        "Um das Einreichen der Unterlagen abzuschließen, klicken Sie auf 'Senden'.\nBitte beachten Sie, dass danach "
        "keine Änderungen mehr vorgenommen werden können und die Daten sicher an die Zahnärztliche Stelle Röntgen "
        "(ZÄS) übermittelt werden.\nMöchten Sie zur Bearbeitung zurückkehren, klicken Sie auf 'Abbrechen'.");
}
QString TfmBRQClientMain::UpdateTitle() { return QStringLiteral("Neues Update verfügbar"); }
QString TfmBRQClientMain::UpdateMessage()
{
    return QStringLiteral("Ein Programmupdate ist verfügbar.\nDamit Sie auf dem neuesten Stand bleiben, laden wir "
                          "dieses jetzt herunter und stellen es Ihnen zur Verfügung.");
}

std::vector<TShellOverlay::Layer> TfmBRQClientMain::OverlayLayers() const
{
    // The list is made anew from the current frames and flags on each call. Nothing has to be
    // removed by hand: a layer is gone as soon as its frame or text is.
    std::vector<TShellOverlay::Layer> layers;
    auto add = [&layers](QWidget* frame, const QString& title, const QString& message, bool withHelp, bool panel) {
        TShellOverlay::Layer layer;
        layer.frame = frame;
        layer.title = title;
        layer.message = message;
        layer.withHelp = withHelp;
        layer.panel = panel;
        layers.push_back(layer);
    };
    // Once a sign-in or e-mail frame exists it brings its own texts, so this layer steps aside and
    // nothing is drawn twice.
    if (m_checkingSession && !m_loginFrame && !m_emailFrame)
        add(nullptr, LoginTitle(), LoginMessage(), false, false);
    if (m_loginFrame)
        add(m_loginFrame, LoginTitle(), LoginMessage(), true, true);
    if (m_emailFrame)
        add(m_emailFrame, EMailTitle(), EMailMessage(), true, true);
    if (m_uploadConfirmFrame) {
        add(m_uploadConfirmFrame.widget(), ConfirmTitle(), ConfirmMessage(), true, true);
        const TBRQTestDeviceClass* device = FindDeviceByNumber(m_uploadConfirmFrame->DeviceNumber());
        // back() is the confirmation layer added just above. Without a device or its entry copy
        // the layer keeps its general text and names no device.
        if (device && device->EntryCopy) {
            const TBRQDeviceEntryClass& master = device->EntryCopy->DeviceEntry;
            layers.back().deviceName = master.DeviceNameEntry.text01;
            layers.back().deviceLine = master.DeviceTypEntry.text01 + QStringLiteral(" ( SerienNr.: ")
                + master.seriennr + QStringLiteral(" )");
        }
    }
    if (QWidget* frame = UpdateFrame())
        add(frame, UpdateTitle(), UpdateMessage(), true, true);
    if (!m_statusText.isEmpty())
        add(nullptr, m_statusText, QString(), true, false);
    return layers;
}

// ---------------------------------------------------------------------------
// Closing and shut-down

void TfmBRQClientMain::closeEvent(QCloseEvent* event)
{
    // Asks about unsaved changes first, then about running uploads, and touches the token last.
    // Each refusal ignores the event and returns, so the window stays open with everything still
    // in place.
    try {
        // Every device frame counts, not only the one shown.
        std::vector<IDeviceFrame*> unsaved;
        for (IDeviceFrame* frame : m_deviceFrames)
            if (frame->HasUnsavedChanges())
                unsaved.push_back(frame);
        if (!unsaved.empty()) {
            const auto answer = UiServices::Current().Ask(
                this,
                QStringLiteral("Es liegen noch ungespeicherte Änderungen vor.\nWollen Sie vor dem Verlassen speichern?"),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Question);
            // Closing the question without choosing counts as cancelling. No goes on and drops the
            // changes.
            if (answer != QMessageBox::Yes && answer != QMessageBox::No) {
                event->ignore();
                return;
            }
            if (answer == QMessageBox::Yes && !SaveBeforeClosing(unsaved)) {
                event->ignore();
                return;
            }
        }
        const int uploads = m_transfers ? m_transfers->UnfinishedUploadCount() : 0;
        // One question for each unfinished upload: two uploads need Yes twice, and the first other
        // answer keeps the window open.
        for (int i = 0; i < uploads; ++i) {
            if (UiServices::Current().Ask(this,
                                          QStringLiteral("Es werden noch Daten hochgeladen.\nWenn Sie das Programm "
                                                         "beenden wird der Upload abgebrochen.\nWirklich abbrechen?"),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Warning)
                != QMessageBox::Yes) {
                event->ignore();
                return;
            }
        }
    } catch (const std::exception& error) {
        // When a check or a save throws, the window stays open, since the changes may not be on
        // disk.
        UiServices::Current().Notify(this, QString::fromUtf8(error.what()), QMessageBox::Critical);
        event->ignore();
        return;
    }
    // Reached only when nothing has stopped the closing, so a cancelled logout keeps the user
    // signed in.
    if (m_logoutRequested)
        DeleteTokenFile();
    event->accept();
}

bool TfmBRQClientMain::SaveBeforeClosing(const std::vector<IDeviceFrame*>& frames)
{
    // SaveAll returns the pages that could not be saved. All frames are tried even after a
    // failure, so that as much as possible is stored before the user sees the list.
    std::vector<std::pair<IDeviceFrame*, QList<QStringList>>> failed;
    for (IDeviceFrame* frame : frames)
        if (QList<QStringList> pages = frame->SaveAll(); !pages.isEmpty())
            failed.emplace_back(frame, pages);
    if (failed.empty())
        return true;
    // The changes are still in the pages: the window stays so nothing is lost.
    qWarning("Tervan: %lld device(s) could not be saved at closing", qlonglong(failed.size()));
    ShowUnsavedPages(failed);
    return false;
}

bool TfmBRQClientMain::SaveDeviceBeforeSending(IDeviceFrame* frame)
{
    // No frame means that there are no pages to save, so sending may go on.
    if (!frame)
        return true;
    // A failed save in flight leaves its page modified: the forced save below
    // tries it once more and names it if it fails again.
    frame->WaitForPendingSaves();
    // Pages that are still modified although SaveAll did not report them count as unsaved too. The
    // contains test keeps a page from being listed twice.
    QList<QStringList> pages = frame->SaveAll();
    for (const QStringList& page : frame->ModifiedPages())
        if (!pages.contains(page))
            pages << page;
    if (pages.isEmpty())
        return true;
    // Packing now would send older files than the pages show.
    qWarning("Tervan: %lld page(s) unsaved, the device is not sent", qlonglong(pages.size()));
    ShowUnsavedPages({{frame, pages}});
    return false;
}

void TfmBRQClientMain::ShowUnsavedPages(const std::vector<std::pair<IDeviceFrame*, QList<QStringList>>>& failed)
{
    // Each page is a list with its title at position 0 and its file at position 1. value() returns
    // an empty string for a missing position, so short lists do no harm.
    QStringList pages;
    QString firstFile;
    for (const auto& [frame, list] : failed) {
        QString device;
        if (const TBRQTestDeviceClass* d = frame->Device(); d && d->EntryCopy) {
            const TBRQDeviceEntryClass& master = d->EntryCopy->DeviceEntry;
            device = master.DeviceNameEntry.text01 + QStringLiteral(" (SerienNr.: ") + master.seriennr
                + QLatin1Char(')');
        }
        for (const QStringList& page : list) {
            pages << QStringLiteral("Gerät ") + device + QStringLiteral(", Seite \"") + page.value(0)
                    + QLatin1Char('"');
            if (firstFile.isEmpty())
                firstFile = page.value(1);
        }
    }
    if (pages.isEmpty())
        return;
    // Made at the first failure and reused for later ones.
    if (!m_saveErrorHelp)
        m_saveErrorHelp = new TfmBRQErrorHelp(this);
    // The first entry is the first known file. If no page names one, the line of the first page
    // takes its place.
    m_saveErrorHelp->SetTopic(3, {firstFile.isEmpty() ? pages.first() : firstFile,
                                  pages.join(QLatin1Char('\n'))
                                      + QStringLiteral("\nDie Änderungen konnten nicht gespeichert werden.")});
    m_saveErrorHelp->ShowHelp(false);
}

void TfmBRQClientMain::QuitWithoutQuestions()
{
    // Questions already open are left with their escape answer when their loops end.
    m_quitRequested = true;
    // hide() does not run closeEvent, so no question about changes or uploads appears.
    hide();
    m_exitHandler(0);
}

void TfmBRQClientMain::CleanWorkFolders()
{
    TNewTools tools;
    const QString dataDir = tools.GetClientDataDir(true);
    // With an empty path the names below would be relative, and folders called work or scan in the
    // current directory would be deleted.
    if (dataDir.isEmpty())
        return;
    for (const QString& name : {QStringLiteral("work"), QStringLiteral("scan")}) {
        const QString folder = QDir(dataDir).filePath(name);
        if (QFileInfo::exists(folder))
            tools.DeleteFolder(folder);
    }
}

void TfmBRQClientMain::Shutdown()
{
    // The destructor calls this as well, so a second run has to end here.
    if (m_shutDown)
        return;
    m_shutDown = true;
    // A timer firing during the teardown could otherwise start a session or a tutorial.
    m_onShowTimer.stop();
    m_tutorialTimer.stop();
    // The transfers are ended before the work folders are deleted, not after.
    if (m_transfers)
        m_transfers->TerminateAll();
    CleanWorkFolders();
    // The frames borrow the model: they go before it.
    m_currentDeviceFrame = nullptr;
    // The list only borrows the frames. It is emptied before their widgets are deleted, so that no
    // dangling pointer stays in it.
    m_deviceFrames.clear();
    // The device frames' widgets and the overview were added to this stack and are deleted with
    // it, which is why the overview has no delete of its own.
    delete m_screens.data();
    delete m_navigation.widget();
    delete m_uploadConfirmFrame.widget();
    m_navigation = {};
    m_devicesOverview = {};
    m_uploadConfirmFrame = {};
    m_updateCheck.reset();
    // Downloads were given pointers to entries of the model, so the transfer control goes before
    // the model.
    m_transfers.reset();
    m_praxisInfo.reset();
    m_djangoUser.reset();
    // The update check was given a plain pointer to the connection and is already gone at this
    // point.
    m_restConnection.reset();
}
