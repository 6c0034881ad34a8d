#pragma once

#include "foundation/platform/WindowMessages.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QEventLoop;
class QProcess;

// Text of an error code that the dictation helper reports ("Unknown" when not listed).
QString SpeechErrorText(qint32 code);

// The speech service settings the wrapper needs.
struct SpeechServiceSettings {
    bool Active = false;
    QString AccessKey;   // a credential: never logged, shown or put on a command line
};

// Hidden control inside the target control that runs the dictation helper
// "morSpeech.exe" from the tools folder. The helper is started with an
// argument list (target window, this window, mode); the access key goes to its
// standard input as one line. The helper reports its state as lines
// "<kind> <value>" (decimal or 0x-hex) on its standard output, which become
// WM_SPEECH_HELPER messages. Only the process started here is ever ended.
class TAzureSpeechWrapperClass : public QWidget {
    Q_OBJECT
public:
    static constexpr unsigned WM_SPEECH_HELPER = WM_SPEECH_STATE;

    using TNotifyEvent = std::function<void(QObject* sender)>;
    using SettingsLoaderFunction = std::function<SpeechServiceSettings()>;

    explicit TAzureSpeechWrapperClass(QWidget* parent = nullptr);
    ~TAzureSpeechWrapperClass() override;

    bool SpeechActive = false;
    qint32 SpeechMode = 0;
    QString AccessKey;
    QString StatusText;
    // -1 nothing reported, 0 initialising, 1 closed, 2 ready, 3 error.
    qint32 HelperState = -1;
    QPointer<QWidget> TargetControl;

    TNotifyEvent OnMicReady;
    TNotifyEvent OnMicClosed;
    TNotifyEvent OnMicInit;
    TNotifyEvent OnHelperEvent2;
    TNotifyEvent OnHelperEvent3;
    std::function<void(const QString& errorText)> OnErrorOccured;

    // Bounds of the waits for the helper.
    int StartTimeoutMs = 15000;
    int CloseTimeoutMs = 3000;

    // Reads SpeechActive and AccessKey from the speech settings; a missing or
    // unreadable file leaves the service inactive with an empty key. Returns 0.
    int LoadSpeechSettings();
    // Starts the helper and waits (bounded) for its first state. True when the
    // microphone is ready. Refused while a start is already waiting.
    bool StartSpeechHelper();
    // Ends the helper this wrapper started, if it still runs.
    void StopSpeechHelper();

    // A helper report: kind in wParam, value in lParam.
    void Dispatch(unsigned message, quint64 wParam, qint64 lParam);
    void OnSpeechMessage(quint64 wParam, qint64 lParam);

    // Process id of the running helper, 0 when none.
    qint64 HelperProcessId() const;
    bool IsWaitingForHelper() const { return waiting_; }

    // Where the speech settings come from; tests replace it.
    static SettingsLoaderFunction& SettingsLoader();
    static SpeechServiceSettings LoadSettingsFromCloudFile();

protected:
    bool event(QEvent* event) override;

private:
    void ReadHelperOutput();
    void HandleLine(const QByteArray& line);
    void WakeWaiter();
    void CloseHelper();

    QProcess* process_ = nullptr;
    QByteArray pending_;
    bool waiting_ = false;
    QEventLoop* waitLoop_ = nullptr;
};
