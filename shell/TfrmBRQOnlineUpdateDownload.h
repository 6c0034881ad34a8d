#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QWidget>

// The small frame shown over the main window while the client update downloads:
// a gauge filled as the bytes arrive.
class TfrmBRQOnlineUpdateDownload : public QWidget {
    Q_OBJECT
public:
    explicit TfrmBRQOnlineUpdateDownload(QWidget* owner);

    // Receive progress of the download. At most one change every 250 ms; the
    // gauge's maximum is taken from the first accepted call.
    void OnDownloadProgress(qint64 contentLength, qint64 readCount);

    qint32 Maximum() const { return m_maximum; }
    qint32 Progress() const { return m_progress; }
    QRect GaugeRect() const { return QRect(16, 24, width() - 16 - 23, 25); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint32 m_maximum = 0;
    qint32 m_progress = 0;
    TDateTime m_lastUpdate = 0;
};
