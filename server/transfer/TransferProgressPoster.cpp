/*
 * Posts the progress of one transfer to its window and drops positions that follow too soon.
 * Transfer and archive positions share one time stamp under one mutex, so a post of either kind
 * holds back the next of both. The archive total bypasses the stamp.
 */
#include "server/transfer/TransferProgressPoster.h"

#include "foundation/platform/WindowMessages.h"

#include <chrono>

namespace {

qint64 SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TransferProgressPoster::TransferProgressPoster(quint64 key, MonotonicClock clock)
    : m_key(key)
    , m_clock(clock ? std::move(clock) : MonotonicClock(&SteadyMilliseconds))
{
}

void TransferProgressPoster::ResetThrottle()
{
    std::lock_guard lock(m_mutex);
    m_lastPost.reset();
}

bool TransferProgressPoster::ThrottlePassesLocked()
{
    const qint64 now = m_clock();
    // After a post at 1000 ms, a position at 1249 is dropped and one at 1250 passes. A dropped
    // position leaves the stamp as it was, so steady fast reports still get through.
    if (m_lastPost && now - *m_lastPost < kThrottleMs)
        return false;
    m_lastPost = now;
    return true;
}

void TransferProgressPoster::PostCryptTotal(qint64 total)
{
    std::lock_guard lock(m_mutex);
    PostMessage(m_target, WM_CRYPT_TOTAL, m_key, total);
}

bool TransferProgressPoster::PostCryptPosition(qint64 position)
{
    std::lock_guard lock(m_mutex);
    if (!ThrottlePassesLocked())
        return false;
    PostMessage(m_target, WM_CRYPT_POSITION, m_key, position);
    return true;
}

bool TransferProgressPoster::PostTransfer(qint64 total, qint64 position)
{
    std::lock_guard lock(m_mutex);
    if (!ThrottlePassesLocked())
        return false;
    // Reached only when the position passed, so a total may have to wait behind a recent archive
    // post.
    if (!m_totalPosted) {
        PostMessage(m_target, WM_TRANSFER_TOTAL, m_key, total);
        m_totalPosted = true;
    }
    PostMessage(m_target, WM_TRANSFER_POSITION, m_key, position);
    return true;
}

bool TransferProgressPoster::TotalPosted() const
{
    std::lock_guard lock(m_mutex);
    return m_totalPosted;
}
