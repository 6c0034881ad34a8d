/*
 * Builds the preview window around finished page images and keeps the unscaled originals beside
 * one label per page. Button clicks and Ctrl + wheel end in SetZoom, which limits the factor and
 * lets Relayout rebuild the label pixmaps; the constructor sets its first factor itself and then
 * calls Relayout. Install hands TfmReport a callback that opens such a window and blocks until it
 * is closed.
 */
#include "imaging/dialogs/ReportPreviewDialog.h"

#include "imaging/report/TfmReport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

ReportPreviewDialog::ReportPreviewDialog(const QList<QImage>& pages, QWidget* parent)
    : QDialog(parent), m_pages(pages)
{
    setWindowTitle(QStringLiteral("Übertragungsprotokoll"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* zoomOut = new QPushButton(QStringLiteral("−"), this);
    auto* zoomIn = new QPushButton(QStringLiteral("+"), this);
    auto* close = new QPushButton(QStringLiteral("Schließen"), this);
    zoomOut->setObjectName(QStringLiteral("zoomOut"));
    zoomIn->setObjectName(QStringLiteral("zoomIn"));
    bar->addWidget(zoomOut);
    bar->addWidget(zoomIn);
    bar->addStretch();
    bar->addWidget(close);
    layout->addLayout(bar);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("pages"));
    m_scroll->setAlignment(Qt::AlignHCenter);
    auto* content = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(12);
    for (int i = 0; i < m_pages.size(); ++i) {
        auto* label = new QLabel(content);
        label->setFrameShape(QFrame::Box);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label, 0, Qt::AlignHCenter);
        m_labels.append(label);
    }
    m_scroll->setWidget(content);
    m_scroll->setWidgetResizable(true);
    // Wheel events over the pages arrive at the viewport, not at the dialog, so the filter is
    // attached here. m_scroll must be set by then, as eventFilter reads it.
    m_scroll->viewport()->installEventFilter(this);
    layout->addWidget(m_scroll, 1);

    connect(zoomOut, &QPushButton::clicked, this, [this] { SetZoom(m_zoom / 1.25); });
    connect(zoomIn, &QPushButton::clicked, this, [this] { SetZoom(m_zoom * 1.25); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    const QRect screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->availableGeometry() : QRect(0, 0, 1280, 900);
    // An available area of 1920 x 1080 gives 1000 x 972; a page 1840 pixels wide then starts at
    // (1000 - 80) / 1840 = 0.5. Small pages are not enlarged at the start, since that factor ends
    // at 1.0.
    resize(std::min(screen.width() * 9 / 10, 1000), screen.height() * 9 / 10);
    // Start with a page as wide as the window allows.
    if (!m_pages.isEmpty() && m_pages.first().width() > 0)
        m_zoom = std::clamp(double(width() - 80) / m_pages.first().width(), 0.2, 1.0);
    Relayout();
}

void ReportPreviewDialog::Install()
{
    TfmReport::SetPreviewPresenter([](const QList<QImage>& pages) {
        ReportPreviewDialog dialog(pages, QApplication::activeWindow());
        dialog.exec();
    });
}

void ReportPreviewDialog::SetZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 0.2, 4.0);
    Relayout();
}

void ReportPreviewDialog::Relayout()
{
    for (int i = 0; i < m_pages.size(); ++i) {
        // Scaled from the stored original each time, so repeated zooming does not add up losses.
        const QSize size = (QSizeF(m_pages[i].size()) * m_zoom).toSize();
        m_labels[i]->setPixmap(QPixmap::fromImage(m_pages[i].scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        // The 2 extra pixels hold the label's one-pixel box frame on both sides.
        m_labels[i]->setFixedSize(size + QSize(2, 2));
    }
}

bool ReportPreviewDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            SetZoom(wheel->angleDelta().y() > 0 ? m_zoom * 1.25 : m_zoom / 1.25);
            // Consumed here, or the scroll area would scroll as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
