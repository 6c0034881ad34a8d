#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QListWidget;
class QPushButton;
class QPainter;
class QWidget;

// Help shown when a page cannot load, show or save a file: a painted heading
// (title, then the file name and the reason) and a list of advice lines in
// German. Everything is plain text. A page keeps one instance and reuses it;
// closing only hides it.
class TfmBRQErrorHelp : public QDialog {
    Q_OBJECT
public:
    explicit TfmBRQErrorHelp(QWidget* owner = nullptr);
    ~TfmBRQErrorHelp() override;

    // texts: the file name and, when known, the reason. Sets title, detail and
    // advice lines for the known topics; does not show the dialog.
    void SetTopic(int topic, const QStringList& texts);

    // Sizes the dialog to its content, then shows it without blocking, or
    // modally (returns when closed).
    void ShowHelp(bool modal = false);

    // Keeps the width; the height fits the heading, the advice lines (the list
    // is hidden without any) and the close button, at most the screen's
    // available height (the list scrolls beyond).
    void FitToContent();
    // Height the advice lines need at the list's current width.
    int HelpLinesHeight() const;

    QString Title() const { return m_title; }
    QString Detail() const { return m_detail; }
    QStringList HelpLines() const;

    // Height of the heading area for a width: title, wrapped detail, margins.
    int TopicHeight(int width) const;
    // The detail as drawn at a width: a file name too long for one line is
    // shortened in the middle (the whole name is the heading's tooltip).
    QString ShownDetail(int width) const;

    QWidget* pbTopic = nullptr;
    QListWidget* lbHelp = nullptr;
    QPushButton* btClose = nullptr;

    // The title of a topic; empty for numbers without one.
    static QString TopicTitle(int topic);
    // A document page could not import a file (as topic 2 for pictures).
    static constexpr int DocumentNotLoaded = 12;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TopicPaintBox;
    void pbTopicPaint(QPainter& painter);
    void UpdateTopicHeight();
    void AddLine(const QString& line);
    void AddDocumentAdvice(const QString& extension, const QString* reason);

    QString m_title;
    QString m_detail;
    // The parts of the detail; the name is empty when the detail names none.
    QString m_fileName;
    QString m_reason;
    bool m_hasReason = false;
};
