/*
 * Turns the yes or no of a progress callback into the HRESULT the library expects; totals and
 * positions both go through Report(), which latches a cancel.
 */
#include "server/archive/SevenZipProgressGate.h"

#include <utility>

using namespace SevenZipCom;

SevenZipProgressGate::SevenZipProgressGate(SevenZipProgressCallback callback)
    : m_callback(std::move(callback))
{
}

HRESULT SevenZipProgressGate::Total(quint64 total)
{
    return Report(true, total);
}

HRESULT SevenZipProgressGate::Position(quint64 position)
{
    return Report(false, position);
}

HRESULT SevenZipProgressGate::Report(bool isTotal, quint64 value)
{
    if (m_cancelled.load())
        return E_ABORT;
    // Without this test an empty std::function would throw below, and the catch would turn that
    // into a cancel.
    if (!m_callback)
        return S_OK;
    std::lock_guard lock(m_mutex);
    bool goOn = false;
    try {
        goOn = m_callback(isTotal, value);
    } catch (...) {
        // An exception must not unwind through the library's frames.
        goOn = false;
    }
    if (!goOn) {
        m_cancelled.store(true);
        return E_ABORT;
    }
    return S_OK;
}
