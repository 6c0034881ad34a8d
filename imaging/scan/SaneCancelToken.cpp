#include "imaging/scan/SaneCancelToken.h"

#include <sane/sane.h>

void SaneCancelToken::Cancel()
{
    m_cancelled.store(true);
    // The reading thread clears the handle under the same lock before it
    // closes the device, so sane_cancel never sees a closed handle.
    std::lock_guard lock(m_mutex);
    if (m_handle)
        sane_cancel(static_cast<SANE_Handle>(m_handle));
}

void SaneCancelToken::SetHandle(void* handle)
{
    std::lock_guard lock(m_mutex);
    m_handle = handle;
}
