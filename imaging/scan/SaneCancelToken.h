#pragma once

#include <atomic>
#include <mutex>

// Stops a running acquisition from another thread. Cancel() sets the flag that
// the reading loop checks and, while the reading thread waits in sane_read,
// calls sane_cancel on the open device: SANE allows that one call alongside a
// read. Backends are not made for two calls at once otherwise (SANE's test
// backend joins its writer thread twice when two sane_cancel calls overlap),
// so the reading thread's own calls never overlap Cancel's.
class SaneCancelToken {
public:
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(); }

    // Set by the reading thread while a device is open; null when none is.
    void SetHandle(void* handle);

    // Bracket each sane_read of the reading thread. BeginRead is false once
    // cancelled (then nothing may be read); EndRead waits for a sane_cancel
    // that is under way.
    bool BeginRead();
    void EndRead();

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    void* m_handle = nullptr;
    bool m_reading = false;
};
