/*
 * Runs dictation through a speech wrapper and shows its state with a changed image and a floating
 * hint. InitSpeak has to run first, since StartSpeaking and StopSpeaking return at once without a
 * wrapper. Errors come back through the wrapper's callback to OnAErrorOccured, which restores the
 * button's look and then reports the text. Wrapper and hint are held in QPointers, because their
 * parents may delete them independently.
 */
#include "foundation/ui/controls/TMorlatSpeechButton.h"

#include <QLabel>
#include <QMessageBox>

namespace {

void ShowTopmostInformation(QWidget* owner, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, owner);
    // Error text is passed in here, so any markup in it is shown literally.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

} // namespace

TMorlatSpeechButton::TMorlatSpeechButton(QWidget* parent) : TMorlatButton(parent), ShowMessage(&ShowTopmostInformation) {}

TMorlatSpeechButton::~TMorlatSpeechButton()
{
    if (SpeakHintWindow) {
        SpeakHintWindow->close();
        delete SpeakHintWindow.data();
    }
}

void TMorlatSpeechButton::InitSpeak(QWidget* target, qint32 mode)
{
    // A new wrapper replaces the previous one and the helper it started.
    if (SpeechWrapper) {
        SpeechWrapper->StopSpeechHelper();
        SpeechWrapper->deleteLater();
    }
    // The target owns the wrapper; without one the button does.
    auto* wrapper = new TAzureSpeechWrapperClass(target ? target : static_cast<QWidget*>(this));
    SpeechWrapper = wrapper;
    wrapper->TargetControl = target;
    wrapper->hide();
    wrapper->SpeechMode = mode;
    // The wrapper may outlive the button.
    QPointer<TMorlatSpeechButton> self(this);
    wrapper->OnErrorOccured = [self](const QString& text) {
        if (self)
            self->OnAErrorOccured(text);
    };
    wrapper->LoadSpeechSettings();
    if (!wrapper->SpeechActive)
        hide();
}

void TMorlatSpeechButton::StartSpeaking()
{
    if (!SpeechWrapper)
        return;
    // With AutoToggleSpeak set, one click handler serves both ways: the second call ends the
    // dictation.
    if (AutoToggleSpeak && IsSpeaking) {
        StopSpeaking();
        return;
    }
    QPointer<TMorlatSpeechButton> self(this);
    const bool started = SpeechWrapper->StartSpeechHelper();
    // The button may have been deleted by the time the helper call returns, so no member may be
    // touched before this check.
    if (!self)
        return;
    IsSpeaking = started;
    if (!IsSpeaking)
        return;

    // A negative SpeakingImageIndex means the image stays unchanged while speaking.
    if (SpeakingImageIndex >= 0) {
        SavedImageIndex = ImageIndex;
        ImageIndex = SpeakingImageIndex;
        update();
    }
    if (!SpeakHintWindow) {
        auto* hint = new QLabel(this, Qt::ToolTip);
        hint->setTextFormat(Qt::PlainText);
        hint->setWordWrap(true);
        hint->setText(QStringLiteral("Sie können jetzt sprechen"));
        hint->setMaximumWidth(250);
        const QSize size = hint->sizeHint().boundedTo(QSize(250, QWIDGETSIZE_MAX));
        const QPoint p = mapToGlobal(QPoint(0, 0));
        // Leaves 16 pixels above the button: a button top at screen y 500 and a hint 40 high give
        // y 444 to 484.
        hint->setGeometry(p.x(), p.y() - size.height() - 16, size.width(), size.height());
        hint->show();
        SpeakHintWindow = hint;
    }
}

void TMorlatSpeechButton::RestoreImageAndHint()
{
    // -1 marks that no image is saved, so a second call, such as StopSpeaking after an error, does
    // not overwrite ImageIndex.
    if (SavedImageIndex >= 0) {
        ImageIndex = SavedImageIndex;
        SavedImageIndex = -1;
        update();
    }
    if (SpeakHintWindow) {
        SpeakHintWindow->close();
        delete SpeakHintWindow.data();
    }
}

void TMorlatSpeechButton::StopSpeaking()
{
    if (!SpeechWrapper)
        return;
    SpeechWrapper->StopSpeechHelper();
    IsSpeaking = false;
    RestoreImageAndHint();
}

void TMorlatSpeechButton::OnAErrorOccured(const QString& errorText)
{
    LastSpeechError = errorText;
    // Comes before the message because the default box blocks until it is dismissed, and the hint
    // would stay up behind it.
    RestoreImageAndHint();
    if (ShowMessage)
        ShowMessage(this, QStringLiteral("morlat Speech"), QStringLiteral("Es ist ein Fehler aufgetreten.\n") + errorText);
}
