#pragma once

#include <QApplication>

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
};
