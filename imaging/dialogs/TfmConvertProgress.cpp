/*
 * Runs a job on a worker thread while a modal progress window keeps the UI responsive. Run owns
 * the whole sequence: it starts the thread, waits in a local event loop and takes the dialog down.
 * Button, Esc and window close meet in RequestCancel, which only asks for a stop; m_finished
 * decides whether the dialog may really close.
 */
#include "imaging/dialogs/TfmConvertProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

TfmConvertProgress::TfmConvertProgress(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmConvertProgress"));
    setWindowTitle(QStringLiteral("Dokument umwandeln"));
    setWindowModality(Qt::WindowModal);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_label = new QLabel(QStringLiteral("Dokument wird umgewandelt..."), this);
    m_label->setTextFormat(Qt::PlainText);
    auto* bar = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, as no progress is known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    m_cancelButton = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_cancelButton->setObjectName(QStringLiteral("btCancel"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &TfmConvertProgress::RequestCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(bar);
    layout->addWidget(m_cancelButton, 0, Qt::AlignRight);
    setMinimumWidth(360);
}

TfmConvertProgress::~TfmConvertProgress() = default;

void TfmConvertProgress::RequestCancel()
{
    if (m_finished)
        return;
    // Disabled so that the button cannot ask twice.
    m_cancelButton->setEnabled(false);
    m_label->setText(QStringLiteral("Umwandlung wird abgebrochen..."));
    if (m_cancel)
        m_cancel();
}

void TfmConvertProgress::reject()
{
    // Esc stops the conversion; the dialog goes when the worker is done.
    if (m_finished)
        QDialog::reject();
    else
        RequestCancel();
}

void TfmConvertProgress::closeEvent(QCloseEvent* event)
{
    if (m_finished) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    RequestCancel();
}

bool TfmConvertProgress::Run(QWidget* parent, const std::function<bool()>& job, const std::function<void()>& cancel)
{
    bool result = false;
    TfmConvertProgress dialog(parent);
    dialog.m_cancel = cancel;

    QEventLoop loop;
    // Capturing locals by reference works because Run waits for the thread before they go out of
    // scope. An exception must not leave the thread function, so it becomes false.
    QThread* worker = QThread::create([&result, &job] {
        try {
            result = job();
        } catch (...) {
            result = false;
        }
    });
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    worker->start();
    dialog.show();
    // A finish between this test and exec is not lost: quit is queued for the loop's thread.
    if (!worker->isFinished())
        loop.exec();
    worker->wait();
    delete worker;
    QApplication::restoreOverrideCursor();

    // Set before hiding, so closing is no longer turned into a cancel.
    dialog.m_finished = true;
    dialog.hide();
    return result;
}
