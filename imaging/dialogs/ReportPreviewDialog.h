#pragma once

#include <QDialog>
#include <QImage>
#include <QList>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// The transfer report's preview: its pages one under another in a scrolling
// window, modal, nothing written. Zoom with Ctrl + wheel or the buttons.
class ReportPreviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReportPreviewDialog(const QList<QImage>& pages, QWidget* parent = nullptr);

    // Makes TfmReport show its previews in this dialog (called once at start).
    static void Install();

    double Zoom() const { return m_zoom; }
    void SetZoom(double zoom);
    int PageCount() const { return m_pages.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Relayout();

    QList<QImage> m_pages;
    QList<QLabel*> m_labels;
    QScrollArea* m_scroll = nullptr;
    double m_zoom = 1.0;
};
