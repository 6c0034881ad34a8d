/*
 * Runs the blocking device listing on a worker thread and keeps its outcome for the owner to read
 * afterwards.
 */
#include "imaging/scan/SaneDeviceListThread.h"

#include "imaging/scan/SaneSession.h"

SaneDeviceListThread::SaneDeviceListThread(QObject* parent)
    : QThread(parent)
{
}

SaneDeviceListThread::~SaneDeviceListThread()
{
    wait();
}

void SaneDeviceListThread::run()
{
    m_result = SaneSession::ListDevices(&m_devices);
}
