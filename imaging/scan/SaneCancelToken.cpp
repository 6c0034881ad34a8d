#include "imaging/scan/SaneCancelToken.h"

#include <sane/sane.h>

void SaneCancelToken::Cancel()
{
    m_cancelled.store(true);
    // The reading thread clears the handle under the same lock before it
    // closes the device, so sane_cancel never sees a closed handle.
    std::lock_guard lock(m_mutex);
    if (m_handle && m_reading)
        sane_cancel(static_cast<SANE_Handle>(m_handle));
}

void SaneCancelToken::SetHandle(void* handle)
{
    std::lock_guard lock(m_mutex);
    m_handle = handle;
    m_reading = false;
}

bool SaneCancelToken::BeginRead()
{
    std::lock_guard lock(m_mutex);
    // Checked under the lock: a Cancel either comes before (and is seen here)
    // or after (and finds the read to interrupt).
    if (m_cancelled.load())
        return false;
    m_reading = true;
    return true;
}

void SaneCancelToken::EndRead()
{
    std::lock_guard lock(m_mutex);
    m_reading = false;
}
