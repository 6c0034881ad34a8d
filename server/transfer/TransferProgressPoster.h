#pragma once

#include <QtGlobal>

#include <functional>
#include <mutex>
#include <optional>

class QObject;

// Progress messages of one transfer thread to its window: the transfer and
// archive totals and positions, all with the thread's own key in wParam and
// the full 64-bit value in lParam. Positions (transfer and archive alike)
// pass at most once per 250 ms on a monotonic clock; a transfer total goes
// out once, together with the first transfer position that passes.
// The archive library may report from one of its own threads, so every call
// is serialised.
class TransferProgressPoster {
public:
    static constexpr qint64 kThrottleMs = 250;

    // Milliseconds of a monotonic clock; tests pass their own.
    using MonotonicClock = std::function<qint64()>;

    explicit TransferProgressPoster(quint64 key, MonotonicClock clock = {});

    void SetTarget(QObject* target) { m_target = target; }
    QObject* Target() const { return m_target; }
    quint64 Key() const { return m_key; }

    // The next position passes whatever came before.
    void ResetThrottle();

    // Archive total: posted at once, never throttled.
    void PostCryptTotal(qint64 total);
    // True when the position was posted.
    bool PostCryptPosition(qint64 position);
    // Transfer progress: true when posted (with the total first, if this
    // poster has not posted a transfer total yet).
    bool PostTransfer(qint64 total, qint64 position);
    bool TotalPosted() const;

private:
    bool ThrottlePassesLocked(); // marks the post when it passes

    const quint64 m_key;
    MonotonicClock m_clock;
    QObject* m_target = nullptr;
    mutable std::mutex m_mutex;
    std::optional<qint64> m_lastPost;
    bool m_totalPosted = false;
};
