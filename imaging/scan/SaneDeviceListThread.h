#pragma once

#include "imaging/scan/SaneDevice.h"
#include "imaging/scan/SaneResult.h"

#include <QThread>

#include <vector>

// Lists the scanners off the UI thread (backends probe their buses, which
// takes seconds). Read Devices() and Result() after finished(). It cannot be
// stopped early; the destructor waits for it.
class SaneDeviceListThread : public QThread {
    Q_OBJECT
public:
    explicit SaneDeviceListThread(QObject* parent = nullptr);
    ~SaneDeviceListThread() override;

    const std::vector<SaneDevice>& Devices() const { return m_devices; }
    const SaneResult& Result() const { return m_result; }

protected:
    void run() override;

private:
    std::vector<SaneDevice> m_devices;
    SaneResult m_result;
};
