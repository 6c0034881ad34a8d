#include "foundation/ui/UiServices.h"

#include "foundation/platform/DesktopFileHandlers.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

namespace {
UiServices* g_current = nullptr;
}

UiServices::~UiServices() = default;

QMessageBox::StandardButton UiServices::Ask(QWidget* parent, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon)
{
    QMessageBox box(icon, QString(), text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // German captions even where Qt's translations are not installed.
    static const std::pair<QMessageBox::StandardButton, const char*> captions[] = {
        {QMessageBox::Yes, "Ja"},          {QMessageBox::No, "Nein"},
        {QMessageBox::Ok, "OK"},           {QMessageBox::Cancel, "Abbrechen"},
        {QMessageBox::Abort, "Abbrechen"}, {QMessageBox::Retry, "Wiederholen"},
        {QMessageBox::Ignore, "Ignorieren"}, {QMessageBox::Close, "Schließen"},
        {QMessageBox::Save, "Speichern"},  {QMessageBox::Discard, "Verwerfen"},
        {QMessageBox::YesToAll, "Ja, alle"}, {QMessageBox::NoToAll, "Nein, keine"},
    };
    for (const auto& [button, caption] : captions)
        if (QAbstractButton* b = box.button(button))
            b->setText(QString::fromUtf8(caption));
    box.setDefaultButton(defaultButton);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const int answer = box.exec();
    return static_cast<QMessageBox::StandardButton>(answer);
}

void UiServices::Notify(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    Ask(parent, text, QMessageBox::Ok, QMessageBox::Ok, icon);
}

bool UiServices::OpenUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    if (url.isLocalFile()
        && !DesktopFileHandlers::HasHandlerFor(DesktopFileHandlers::MimeTypeOfFile(url.toLocalFile())))
        return false;
    return QDesktopServices::openUrl(url);
}

void UiServices::OpenSavedFile(QWidget* parent, const QString& file)
{
    if (OpenUrl(QUrl::fromLocalFile(file)))
        return;
    Notify(parent, QStringLiteral("Es ist kein Programm zum Öffnen dieser Datei eingerichtet.\n\n"
                                  "Die Datei wurde gespeichert unter:\n")
                       + QDir::toNativeSeparators(file));
}

bool UiServices::StartDetached(const QString& program, const QStringList& arguments)
{
    if (!QFileInfo(program).isAbsolute())
        return false;
    return QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath());
}

QStringList UiServices::OpenFiles(QWidget* parent, const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
}

QString UiServices::SaveFile(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, proposedPath, filter);
}

UiServices& UiServices::Current()
{
    static UiServices desktop;
    return g_current ? *g_current : desktop;
}

void UiServices::SetCurrent(UiServices* services)
{
    g_current = services;
}
