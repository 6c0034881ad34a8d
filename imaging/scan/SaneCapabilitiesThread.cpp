/*
 * Reads a device's choices in run() on the worker thread; the destructor waits, so run() never
 * outlives the members it fills.
 */
#include "imaging/scan/SaneCapabilitiesThread.h"

#include "imaging/scan/SaneSession.h"

SaneCapabilitiesThread::SaneCapabilitiesThread(const QString& deviceName, QObject* parent)
    : QThread(parent)
    , m_deviceName(deviceName)
{
}

SaneCapabilitiesThread::~SaneCapabilitiesThread()
{
    wait();
}

void SaneCapabilitiesThread::run()
{
    m_result = SaneSession::ReadCapabilities(m_deviceName, &m_capabilities);
}
