#pragma once

#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "foundation/ui/drawing/_BRQ_BUTTON.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QComboBox;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QWidget;
class TBRQPraxisInfoClass;
class TBRQRestConnectionClass;

// The help message to the practice's responsible employee: subject, text and
// PDF or screenshot attachments, sent through the server's mail call with a
// copy to the practice. Modal result 1: sent; 2: back.
class TfmSendHelpEMail : public QDialog {
    Q_OBJECT
public:
    explicit TfmSendHelpEMail(QWidget* owner, TBRQRestConnectionClass* connection);
    ~TfmSendHelpEMail() override;

    void SetPraxisInfo(TBRQPraxisInfoClass* praxis) { m_praxis = praxis; }

    // Adds a file as an attachment: a regular file of at most 10 MB that is a
    // PDF that opens without password and has a page, or a PNG picture. The
    // copy in "work" is a byte copy; a name already taken gets " (2)" etc.;
    // the same file twice is added once. False when it cannot be added.
    bool AddAttachment(const QString& path);
    void AddFilesFromDialog();
    void AddDroppedFiles(const QStringList& paths);
    void AddScreenshot();
    // Removes the selected entries and deletes their copies (only those).
    void RemoveSelectedAttachments();
    // Starts sending on a worker; the dialog closes with 1 when the mail went
    // out, or shows the reason and keeps everything.
    void Send();
    bool IsSending() const { return m_sending; }

    QStringList Attachments() const { return m_attachments; }
    QComboBox* cbBetreff() const { return m_subject; }
    QPlainTextEdit* memMsg() const { return m_message; }
    QListWidget* lbAttach() const { return m_attachList; }
    QProgressBar* pProgress() const { return m_progress; }
    QWidget* pbBottom() const { return m_bottom; }
    QList<BRQClient::_BRQ_BUTTON>& Buttons() { return m_buttons; }

    static constexpr qint64 MaxTotalBytes = 10 * 1024 * 1024;
    // Milliseconds of a monotonic clock (tests replace it; empty restores the real one).
    static void SetMonotonicClock(std::function<qint64()> clock);

public slots:
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Written by the sending worker, shown by a timer on the window's thread.
    struct SendProgress {
        std::atomic<qint64> total { -1 };
        std::atomic<qint64> written { 0 };
        std::atomic<bool> abort { false };
        bool started = false; // worker only
        qint64 last = 0;      // worker only
    };

    void ShowSendProgress();
    void SendEnded(int result, const QString& errorText);
    void PaintBottom(QPainter& painter);
    void PaintClient(QPainter& painter);
    void BottomMouseMove(const QPoint& p);
    void BottomMouseUp(const QPoint& p);
    QString WorkFolder(bool create) const;
    QString FreeCopyName(const QString& folder, const QString& fileName) const;

    TBRQRestConnectionClass* m_connection = nullptr;
    TBRQPraxisInfoClass* m_praxis = nullptr;
    TBRQGDIPlusWrapper m_drawing;
    QList<BRQClient::_BRQ_BUTTON> m_buttons;
    QStringList m_attachments;   // copies in "work", in the order added
    QStringList m_sources;       // the chosen files, canonical, same order
    std::shared_ptr<SendProgress> m_sendProgress;
    bool m_sending = false;
    QTimer* m_progressTimer = nullptr;

    QWidget* m_top = nullptr;
    QComboBox* m_subject = nullptr;
    QWidget* m_client = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QListWidget* m_attachList = nullptr;
    QWidget* m_bottom = nullptr;
    QProgressBar* m_progress = nullptr;
};
