#pragma once

#include "imaging/scan/SaneCancelToken.h"
#include "imaging/scan/SaneResult.h"
#include "imaging/scan/SaneScanSettings.h"

#include <QImage>
#include <QString>
#include <QThread>

#include <atomic>

// Acquires pages off the UI thread. The settings are copied before start();
// each page and each percentage goes out as a signal, which reaches receivers
// on the UI thread queued (the thread object lives there). Cancel() may be
// called from any thread; Result() and PageCount() are read after finished().
// The destructor cancels and waits.
class SaneScanThread : public QThread {
    Q_OBJECT
public:
    SaneScanThread(const QString& deviceName, const SaneScanSettings& settings, QObject* parent = nullptr);
    ~SaneScanThread() override;

    void Cancel();
    const SaneResult& Result() const { return m_result; }
    int PageCount() const { return m_pages.load(); }

signals:
    void pageScanned(const QImage& page, int resolution);
    void progress(int percent);

protected:
    void run() override;

private:
    const QString m_deviceName;
    const SaneScanSettings m_settings;
    SaneCancelToken m_cancel;
    SaneResult m_result;
    std::atomic<int> m_pages{0};
};
