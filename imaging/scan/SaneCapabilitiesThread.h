#pragma once

#include "imaging/scan/SaneCapabilities.h"
#include "imaging/scan/SaneResult.h"

#include <QString>
#include <QThread>

// Opens a device off the UI thread and reads its source, mode and resolution
// choices. A failure means the device cannot be used as the source. Read the
// results after finished(); the destructor waits.
class SaneCapabilitiesThread : public QThread {
    Q_OBJECT
public:
    SaneCapabilitiesThread(const QString& deviceName, QObject* parent = nullptr);
    ~SaneCapabilitiesThread() override;

    QString DeviceName() const { return m_deviceName; }
    const SaneCapabilities& Capabilities() const { return m_capabilities; }
    const SaneResult& Result() const { return m_result; }

protected:
    void run() override;

private:
    const QString m_deviceName;
    SaneCapabilities m_capabilities;
    SaneResult m_result;
};
