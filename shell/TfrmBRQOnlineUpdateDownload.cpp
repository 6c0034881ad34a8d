/*
 * Shows download progress as a bar: OnDownloadProgress stores the maximum and the bytes read and
 * repaints, and paintEvent scales one against the other inside GaugeRect. Calls less than 250 ms
 * after the last accepted one leave the state untouched.
 */
#include "shell/TfrmBRQOnlineUpdateDownload.h"

#include "foundation/core/Clock.h"
#include "foundation/ui/Colors.h"

#include <QPainter>

#include <cmath>

TfrmBRQOnlineUpdateDownload::TfrmBRQOnlineUpdateDownload(QWidget* owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("TfrmBRQOnlineUpdateDownload"));
    resize(320, 78);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(0x404040));
    setPalette(palette);
}

void TfrmBRQOnlineUpdateDownload::OnDownloadProgress(qint64 contentLength, qint64 readCount)
{
    const TDateTime now = Now();
    // The added 0.001 offsets rounding in the day fraction: a computed 249.9995 ms would otherwise
    // floor to 249 and be refused.
    const double elapsedMs = std::floor((now - m_lastUpdate) * 86400000.0 + 0.001);
    if (elapsedMs < 250)
        return;
    m_lastUpdate = now;
    if (m_maximum == 0)
        m_maximum = static_cast<qint32>(static_cast<quint32>(contentLength & 0xFFFFFFFF));
    m_progress = static_cast<qint32>(static_cast<quint32>(readCount & 0xFFFFFFFF));
    if (isVisible())
        repaint();
}

void TfrmBRQOnlineUpdateDownload::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect gauge = GaugeRect();
    painter.fillRect(gauge, ColorFromCanvas(0x404040));
    painter.setPen(ColorFromCanvas(0x4D4D4D));
    painter.drawRect(gauge.adjusted(0, 0, -1, -1));
    if (m_maximum > 0 && m_progress > 0) {
        const double fraction = qMin(1.0, double(m_progress) / double(m_maximum));
        // Two pixels go to the frame: at width 320 the gauge is 281 wide, which leaves 279, so
        // half the bytes fill 139.
        const int width = static_cast<int>((gauge.width() - 2) * fraction);
        painter.fillRect(QRect(gauge.left() + 1, gauge.top() + 1, width, gauge.height() - 2), ColorFromCanvas(0x00FF00));
    }
}
