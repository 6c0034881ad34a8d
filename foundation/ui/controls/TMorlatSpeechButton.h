#pragma once

#include "foundation/ui/controls/TAzureSpeechWrapperClass.h"
#include "foundation/ui/controls/TMorlatButton.h"

#include <QPointer>
#include <QString>

#include <functional>

class QLabel;

// A button that starts and stops dictation into a target control through the
// speech wrapper. Its user calls StartSpeaking, e.g. from the click handler.
class TMorlatSpeechButton : public TMorlatButton {
    Q_OBJECT
public:
    explicit TMorlatSpeechButton(QWidget* parent = nullptr);
    ~TMorlatSpeechButton() override;

    QPointer<TAzureSpeechWrapperClass> SpeechWrapper;
    QString LastSpeechError;
    bool IsSpeaking = false;
    bool AutoToggleSpeak = true;
    int SavedImageIndex = -1;
    int SpeakingImageIndex = -1;
    QPointer<QLabel> SpeakHintWindow;

    // Shows the error box; tests replace it.
    std::function<void(QWidget* owner, const QString& caption, const QString& text)> ShowMessage;

    // Prepares dictation into target; hides the button when the service is off.
    void InitSpeak(QWidget* target, qint32 mode);
    void StartSpeaking();
    void StopSpeaking();
    void OnAErrorOccured(const QString& errorText);

private:
    void RestoreImageAndHint();
};
