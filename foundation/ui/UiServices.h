#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

// What the screens ask of the desktop: questions and notices, opening a
// document or web page, starting a program. Tests install their own instance
// to answer questions and record what would have been opened or started.
class UiServices {
public:
    virtual ~UiServices();

    // A message box with an empty caption, kept on top, the text shown as
    // plain text. Returns the button chosen (the escape button when closed).
    virtual QMessageBox::StandardButton Ask(QWidget* parent, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton,
                                            QMessageBox::Icon icon);
    // A notice with an OK button.
    virtual void Notify(QWidget* parent, const QString& text, QMessageBox::Icon icon = QMessageBox::Information);
    // Opens a web page or document with the desktop's handler; false when it
    // could not be started or no program is associated with a local file's type.
    virtual bool OpenUrl(const QUrl& url);
    // Opens a file the program has just saved; when nothing opens it, a notice
    // says where it was saved (and adds note, when given, as a paragraph).
    void OpenSavedFile(QWidget* parent, const QString& file, const QString& note = QString());
    // Starts a program (absolute path, argument list, no shell) and leaves it running.
    virtual bool StartDetached(const QString& program, const QStringList& arguments);

    // File dialogs: existing files to open (empty when cancelled), and a file
    // to save to (asks before overwriting; empty when cancelled).
    virtual QStringList OpenFiles(QWidget* parent, const QString& caption, const QString& filter);
    virtual QString SaveFile(QWidget* parent, const QString& caption, const QString& proposedPath,
                             const QString& filter);

    static UiServices& Current();
    // Installs another instance (not owned); null restores the desktop's.
    static void SetCurrent(UiServices* services);
};
