#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

// Window-modal "Dokument wird umgewandelt..." with "Abbrechen" and a wait
// cursor while a document conversion runs on a worker thread. The worker
// never touches the dialog; "Abbrechen", Esc and closing the window only call
// the cancel function, and the dialog stays until the worker has finished.
class TfmConvertProgress : public QDialog {
    Q_OBJECT
public:
    explicit TfmConvertProgress(QWidget* parent = nullptr);
    ~TfmConvertProgress() override;

    // Runs job on a worker while the dialog is shown over parent; returns the
    // job's result once it has finished. cancel is called on the UI thread.
    static bool Run(QWidget* parent, const std::function<bool()>& job, const std::function<void()>& cancel);

    QPushButton* CancelButton() const { return m_cancelButton; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void RequestCancel();

    QLabel* m_label = nullptr;
    QPushButton* m_cancelButton = nullptr;
    std::function<void()> m_cancel;
    bool m_finished = false;
};
