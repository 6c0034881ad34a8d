/*
 * Puts message boxes, file dialogs, opening of documents and starting of programs behind one
 * replaceable object. Callers reach it through Current, which returns the installed instance or
 * else a default one. The base Notify goes through Ask, and OpenSavedFile through OpenUrl and
 * Notify, so a subclass that overrides Ask and OpenUrl catches those calls too. Both file dialogs
 * share one helper that returns an empty list on cancel.
 */
#include "foundation/ui/UiServices.h"

#include "foundation/platform/DesktopFileHandlers.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QProcess>
#include <QTreeView>
#include <QWidget>

namespace {
UiServices* g_current = nullptr;

// Qt's own file dialog opens small, with its size, type and date columns cut
// to "Ver...nis" and "17 Dec...": give it room and size those columns to
// their content.
QStringList RunFileDialog(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                          bool save)
{
    QFileDialog dialog(parent, caption, path, filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, as saving needs; ExistingFiles lets the user
    // pick several files.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFiles);
    dialog.resize(940, 560);
    // Looks up the detail view by its object name inside Qt's dialog. When there is no such child,
    // only the column sizing is skipped.
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        // Otherwise the last column would also claim spare width, which is meant for column 0.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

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
    // box.button returns null for a button that was not requested, so only those present are
    // renamed.
    for (const auto& [button, caption] : captions)
        if (QAbstractButton* b = box.button(button))
            b->setText(QString::fromUtf8(caption));
    box.setDefaultButton(defaultButton);
    // Changing a window flag hides a widget that is already shown, so this has to come before
    // exec.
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
    // A true result from openUrl does not prove that a program took the file, so a local file's
    // type must have a handler first. Other URLs skip this test.
    if (url.isLocalFile()
        && !DesktopFileHandlers::HasHandlerFor(DesktopFileHandlers::MimeTypeOfFile(url.toLocalFile())))
        return false;
    return QDesktopServices::openUrl(url);
}

void UiServices::OpenSavedFile(QWidget* parent, const QString& file, const QString& note)
{
    if (OpenUrl(QUrl::fromLocalFile(file)))
        return;
    QString text = QStringLiteral("Es ist kein Programm zum Öffnen dieser Datei eingerichtet.\n\n"
                                  "Die Datei wurde gespeichert unter:\n")
        + QDir::toNativeSeparators(file);
    if (!note.isEmpty())
        text += QStringLiteral("\n\n") + note;
    Notify(parent, text);
}

bool UiServices::StartDetached(const QString& program, const QStringList& arguments)
{
    // A relative name would depend on the search path or current directory, so it is refused. The
    // program's own folder becomes its working directory: /opt/tool/run starts in /opt/tool.
    if (!QFileInfo(program).isAbsolute())
        return false;
    return QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath());
}

QStringList UiServices::OpenFiles(QWidget* parent, const QString& caption, const QString& filter)
{
    return RunFileDialog(parent, caption, QString(), filter, false);
}

QString UiServices::SaveFile(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter)
{
    // value(0) turns the empty list of a cancelled dialog into an empty string, where plain
    // indexing would be out of range.
    return RunFileDialog(parent, caption, proposedPath, filter, true).value(0);
}

UiServices& UiServices::Current()
{
    static UiServices desktop;
    return g_current ? *g_current : desktop;
}

void UiServices::SetCurrent(UiServices* services)
{
    // Ownership stays with the caller, who must reset this before destroying the instance, or
    // Current would return a dangling reference.
    g_current = services;
}
