#pragma once

#include "server/archive/SevenZipInterfaces.h"
#include "server/archive/SevenZipProgressCallback.h"

#include <atomic>
#include <mutex>

// Passes the library's progress reports to the caller's callback one at a
// time, and remembers a cancel so that every later report answers E_ABORT.
class SevenZipProgressGate {
public:
    explicit SevenZipProgressGate(SevenZipProgressCallback callback);

    SevenZipCom::HRESULT Total(quint64 total);
    SevenZipCom::HRESULT Position(quint64 position);
    bool Cancelled() const { return m_cancelled.load(); }

private:
    SevenZipCom::HRESULT Report(bool isTotal, quint64 value);

    SevenZipProgressCallback m_callback;
    std::mutex m_mutex;
    std::atomic<bool> m_cancelled { false };
};
