#pragma once

#include <QApplication>

class SingleInstanceGuard;

// The program's application object: no exception leaves the event loop; its
// message is shown as plain text and the loop goes on.
class TervanApplication : public QApplication {
    Q_OBJECT
public:
    TervanApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The program: single-instance guard, main window, event loop. Returns the
    // process exit code (1 when another instance runs or the updater took over).
    static int Run(int& argc, char** argv);

    static void ShowException(const QString& message);

    // Takes the client data folder for this process, then completes and clears
    // what a crash left there. False, after saying so in German and with
    // nothing there touched, when another program works on the same data folder.
    static bool ClaimDataFolder(SingleInstanceGuard& guard);
    static QString DataFolderInUseText(const QString& dataFolder);
};
