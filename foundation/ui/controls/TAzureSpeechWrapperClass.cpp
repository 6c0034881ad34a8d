/*
 * Runs the dictation helper as a child process and turns its text output into status fields and
 * callbacks. StartSpeechHelper launches the process, hands over the key and spins a nested event
 * loop until a decisive report, the end of the process or a timeout releases it. Output goes from
 * ReadHelperOutput through HandleLine into a WM_SPEECH_HELPER message, which event() and Dispatch
 * pass on to OnSpeechMessage. TargetControl, SpeechActive and AccessKey must be set before a start
 * can succeed. Callbacks may delete the wrapper, so several steps check for that before they touch
 * a member again.
 */
#include "foundation/ui/controls/TAzureSpeechWrapperClass.h"

#include "foundation/settings/MorlatCloudDefine.h"
#include "foundation/settings/TmorlatCloudXMLClass.h"
#include "foundation/ui/controls/TAppPathHelperTools.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

constexpr int kMaxLineLength = 256;

// Leaves out untouched on failure. Hex is read as unsigned, so "0x8E200004" gives 2384461828,
// while decimal text may carry a minus sign.
bool ParseNumber(const QByteArray& text, qint64& out)
{
    bool ok = false;
    qint64 v = 0;
    if (text.startsWith("0x") || text.startsWith("0X"))
        v = qint64(text.mid(2).toULongLong(&ok, 16));
    else
        v = text.toLongLong(&ok, 10);
    if (!ok)
        return false;
    out = v;
    return true;
}

} // namespace

QString SpeechErrorText(qint32 code)
{
    // The listed codes have the top bit set and arrive as negative numbers: -1910505468 becomes
    // 0x8E200004 after this cast.
    switch (quint32(code)) {
    case 0x80070057u: return QStringLiteral("Ungültiges Argument");
    case 0x8E200001u: return QStringLiteral("Sicherheit fehlgeschlagen");
    case 0x8E200002u: return QStringLiteral("Login fehlgeschlagen");
    case 0x8E200003u: return QStringLiteral("Timeout");
    case 0x8E200004u: return QStringLiteral("Verbindung fehlgeschlagen");
    case 0x8E200005u: return QStringLiteral("Name nicht gefunden");
    case 0x8E200006u: return QStringLiteral("Ungülitger Service");
    case 0x8E200007u: return QStringLiteral("Ungültiger Proxy");
    case 0x8E200008u: return QStringLiteral("Bad Response");
    case 0x8E200009u: return QStringLiteral("Interner Fehler");
    case 0x8E20000Au: return QStringLiteral("Authentifizierung fehlgeschlagen");
    case 0x8E20000Bu: return QStringLiteral("Authentifizierung abgelaufen");
    case 0x8E20000Cu: return QStringLiteral("Limit überschritten");
    case 0x8E210001u: return QStringLiteral("Audio Output fehlgeschlagen");
    case 0x8E210002u: return QStringLiteral("Mikrofon nicht verfügbar");
    case 0x8E210003u: return QStringLiteral("Mikrofon in Verwendung");
    case 0x8E210004u: return QStringLiteral("Mikrofon status unbekannt");
    default: return QStringLiteral("Unknown");
    }
}

TAzureSpeechWrapperClass::TAzureSpeechWrapperClass(QWidget* parent) : QWidget(parent)
{
    hide();
}

TAzureSpeechWrapperClass::~TAzureSpeechWrapperClass()
{
    // A start may still be waiting further up the call stack; its loop is released here, and its
    // guard pointer then keeps it away from the destroyed members.
    if (waitLoop_)
        waitLoop_->quit();
    StopSpeechHelper();
}

TAzureSpeechWrapperClass::SettingsLoaderFunction& TAzureSpeechWrapperClass::SettingsLoader()
{
    // One loader is shared by all wrappers, and assigning through the returned reference replaces
    // it for the next load.
    static SettingsLoaderFunction loader = &TAzureSpeechWrapperClass::LoadSettingsFromCloudFile;
    return loader;
}

int TAzureSpeechWrapperClass::LoadSpeechSettings()
{
    SpeechServiceSettings settings;
    if (const SettingsLoaderFunction& loader = SettingsLoader())
        settings = loader();
    SpeechActive = settings.Active;
    AccessKey = settings.AccessKey;
    return 0;
}

qint64 TAzureSpeechWrapperClass::HelperProcessId() const
{
    // process_ can still point to a process that has already ended, so its state is checked as
    // well as the pointer.
    return process_ && process_->state() != QProcess::NotRunning ? process_->processId() : 0;
}

bool TAzureSpeechWrapperClass::StartSpeechHelper()
{
    // A second start while one waits would clobber the first one's state.
    if (waiting_)
        return false;
    // Reset before the checks, so that a result from an earlier run can neither end the new wait
    // nor survive a refused start.
    HelperState = -1;
    if (!TargetControl || !SpeechActive || AccessKey.isEmpty())
        return false;

    const QString exe = TAppPathHelperTools().GetSpeechExePath();
    if (exe.isEmpty() || !QFileInfo(exe).isFile())
        return false;

    // One helper per wrapper: a previous one of ours goes first.
    StopSpeechHelper();

    auto* process = new QProcess(this);
    process_ = process;
    pending_.clear();
    process->setProgram(exe);
    process->setArguments({QString::number(qulonglong(TargetControl->effectiveWinId())),
        QString::number(qulonglong(effectiveWinId())), QString::number(SpeechMode)});
    // Error output is kept apart and discarded, so it can't mix with the report lines.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        // Signals of a process that has since been replaced or stopped are ignored.
        if (process == process_)
            ReadHelperOutput();
    });
    connect(process, &QProcess::finished, this, [this, process] {
        if (process == process_) {
            // The last lines are read before the waiter wakes, so an error reported just before
            // exit still counts.
            ReadHelperOutput();
            WakeWaiter();
        }
    });
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(3000)) {
        process_ = nullptr;
        process->kill();
        process->deleteLater();
        return false;
    }
    // The key travels on standard input only.
    process->write(AccessKey.toUtf8() + '\n');
    // Qt closes the channel once the key has been written, which gives the helper an end of input.
    process->closeWriteChannel();

    QPointer<TAzureSpeechWrapperClass> self(this);
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(StartTimeoutMs);
    waiting_ = true;
    // This points to a local object, so it must be cleared before the method returns normally.
    waitLoop_ = &loop;
    // Reports that came before the loop started count as well.
    ReadHelperOutput();
    // A quit() that comes before exec() has no effect, so the loop is entered only while the
    // result is open and the process still runs.
    if ((HelperState == -1 || HelperState == 0) && HelperProcessId() != 0)
        loop.exec();
    // Events handled inside the loop may have deleted this wrapper; from here no member may be
    // touched if so.
    if (!self)
        return false;
    waitLoop_ = nullptr;
    waiting_ = false;

    if (HelperState == 2)
        return true;
    // Timed out, closed or failed: nobody will stop this helper later.
    StopSpeechHelper();
    return false;
}

void TAzureSpeechWrapperClass::WakeWaiter()
{
    // State 0 doesn't end the wait: "1 3" (initialising) keeps the loop running, and a later "1 1"
    // (ready) releases it.
    if (waitLoop_ && ((HelperState != -1 && HelperState != 0) || HelperProcessId() == 0))
        waitLoop_->quit();
}

void TAzureSpeechWrapperClass::ReadHelperOutput()
{
    if (!process_)
        return;
    QPointer<QProcess> process = process_;
    pending_ += process->readAllStandardOutput();
    int newline;
    // One read may hold several lines or part of one: "1 3\n1 1\n1" yields two reports and leaves
    // "1" for the next read. Each line is removed before it is handled, so a nested call can't
    // handle it twice.
    while ((newline = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(newline);
        pending_.remove(0, newline + 1);
        HandleLine(line);
        // The process is a child of this wrapper, so its guard is null once the wrapper is gone.
        // It must be tested first, because process_ is then no longer readable.
        if (!process || process != process_)
            return;
    }
    // A helper that never ends its line gets no unbounded buffer.
    if (pending_.size() > kMaxLineLength)
        pending_.clear();
}

void TAzureSpeechWrapperClass::HandleLine(const QByteArray& raw)
{
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.size() > kMaxLineLength)
        return;
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() != 2)
        return;
    qint64 kind = 0;
    qint64 value = 0;
    if (!ParseNumber(parts[0], kind) || !ParseNumber(parts[1], value) || kind < 0)
        return;
    // The value is cut to 32 bits and sign-extended, so "0x8E200004" and "-1910505468" arrive as
    // the same code.
    SendMessage(this, WM_SPEECH_HELPER, quint64(kind), qint64(qint32(quint32(value))));
}

bool TAzureSpeechWrapperClass::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::Type()) {
        const auto* message = static_cast<WindowMessageEvent*>(e);
        try {
            Dispatch(message->Message(), message->WParam(), message->LParam());
        } catch (...) {
            // Reports from the helper must never take the program down.
        }
        return true;
    }
    return QWidget::event(e);
}

void TAzureSpeechWrapperClass::Dispatch(unsigned message, quint64 wParam, qint64 lParam)
{
    if (message == WM_SPEECH_HELPER)
        OnSpeechMessage(wParam, lParam);
}

void TAzureSpeechWrapperClass::OnSpeechMessage(quint64 wParam, qint64 lParam)
{
    // Unlisted kinds, and unlisted values of kind 1, leave HelperState and StatusText as they are.
    switch (wParam) {
    case 1:
        if (lParam == 1) {
            StatusText = QStringLiteral("Mic active and ready");
            HelperState = 2;
            if (OnMicReady)
                OnMicReady(this);
        } else if (lParam == 2) {
            StatusText = QStringLiteral("Mic closed");
            HelperState = 1;
            if (OnMicClosed)
                OnMicClosed(this);
        } else if (lParam == 3) {
            StatusText = QStringLiteral("Mic wird init");
            HelperState = 0;
            if (OnMicInit)
                OnMicInit(this);
        }
        break;
    case 2:
        if (OnHelperEvent2)
            OnHelperEvent2(this);
        break;
    case 3:
        if (OnHelperEvent3)
            OnHelperEvent3(this);
        break;
    case 4: {
        HelperState = 3;
        const QString text = SpeechErrorText(qint32(lParam));
        StatusText = QStringLiteral("Error: ") + text;
        QPointer<TAzureSpeechWrapperClass> self(this);
        if (OnErrorOccured)
            OnErrorOccured(text);
        // The error callback may have deleted this wrapper.
        if (!self)
            return;
        CloseHelper();
        break;
    }
    default:
        break;
    }
    WakeWaiter();
}

void TAzureSpeechWrapperClass::CloseHelper()
{
    StopSpeechHelper();
}

void TAzureSpeechWrapperClass::StopSpeechHelper()
{
    QProcess* process = process_;
    if (!process)
        return;
    // Cleared before the waits below, so that signals raised meanwhile no longer match the current
    // process.
    process_ = nullptr;
    pending_.clear();
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        // The polite request comes first and the kill only after CloseTimeoutMs. With the default,
        // the calling thread can block for about 3000 + 1000 ms.
        process->terminate();
        if (!process->waitForFinished(CloseTimeoutMs)) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
    // Deletion is deferred because this method can run inside one of the process's own signals.
    process->deleteLater();
    if (waitLoop_)
        waitLoop_->quit();
}

SpeechServiceSettings TAzureSpeechWrapperClass::LoadSettingsFromCloudFile()
{
    // A fresh record each time: a missing file or section leaves the service off.
    _MORLAT_CLOUD_SETTINGS_STRUCT record;
    const QString file = TmorlatCloudXMLClass::GetCloudSettingsFileName();
    if (!file.isEmpty()) {
        TmorlatCloudXMLClass document;
        // Only a result of 1 counts as opened; otherwise the record keeps its defaults.
        if (document.OpenCloudSettings(file, false, false) == 1)
            document.ReadSpeechServiceSettings(record);
    }
    SpeechServiceSettings settings;
    settings.Active = record.IsCloudServiceActive;
    settings.AccessKey = record.AccessKey;
    return settings;
}
