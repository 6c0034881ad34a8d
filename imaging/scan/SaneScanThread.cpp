/*
 * Runs one blocking scan on a worker thread and turns its callbacks into signals, while a shared
 * cancel token carries the stop request in.
 */
#include "imaging/scan/SaneScanThread.h"

#include "imaging/scan/SaneSession.h"

SaneScanThread::SaneScanThread(const QString& deviceName, const SaneScanSettings& settings, QObject* parent)
    : QThread(parent)
    , m_deviceName(deviceName)
    , m_settings(settings)
{
}

SaneScanThread::~SaneScanThread()
{
    // Must come before wait(), which would otherwise last until the scan ends by itself.
    Cancel();
    wait();
}

void SaneScanThread::Cancel()
{
    requestInterruption();
    m_cancel.Cancel();
}

void SaneScanThread::run()
{
    SaneSession::ScanCallbacks callbacks;
    callbacks.page = [this](const QImage& page, int resolution) {
        // Counted before the signal, so a receiver of the page already finds it in PageCount().
        ++m_pages;
        emit pageScanned(page, resolution);
    };
    callbacks.progress = [this](int percent) { emit progress(percent); };
    m_result = SaneSession::Scan(m_deviceName, m_settings, m_cancel, callbacks);
}
