#pragma once

#include <atomic>
#include <mutex>

// Stops a running acquisition from another thread. Cancel() sets the flag that
// the reading loop checks and calls sane_cancel on the open device: the only
// SANE call that may come from a thread other than the one reading.
class SaneCancelToken {
public:
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(); }

    // Set by the reading thread while a device is open; null when none is.
    void SetHandle(void* handle);

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    void* m_handle = nullptr;
};
