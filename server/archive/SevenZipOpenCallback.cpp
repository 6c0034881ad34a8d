/*
 * Answers the library while it opens an archive: progress reports are accepted and ignored, and a
 * password request gets a library-allocated copy of the stored password, or an abort when there is
 * none.
 */
#include "server/archive/SevenZipOpenCallback.h"

#include "server/archive/SevenZipLibrary.h"

#include <algorithm>

using namespace SevenZipCom;

SevenZipOpenCallback::SevenZipOpenCallback(const SevenZipLibrary& library, const QString& password)
    : m_library(library)
    , m_password(password.toStdWString())
{
}

SevenZipOpenCallback::~SevenZipOpenCallback()
{
    std::fill(m_password.begin(), m_password.end(), L'\0');
}

HRESULT SevenZipOpenCallback::QueryInterface(const GUID& iid, void** object) noexcept
{
    // Each interface needs its own cast, because the two bases have separate vtable pointers.
    // IUnknown is reachable through both and is answered with the first one, which keeps the
    // object's identity stable.
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) {
        *object = static_cast<IArchiveOpenCallback*>(this);
    } else if (iid == IID_ICryptoGetTextPassword) {
        *object = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddReference();
    return S_OK;
}

HRESULT SevenZipOpenCallback::SetTotal(const std::uint64_t*, const std::uint64_t*) noexcept
{
    return S_OK;
}

HRESULT SevenZipOpenCallback::SetCompleted(const std::uint64_t*, const std::uint64_t*) noexcept
{
    return S_OK;
}

HRESULT SevenZipOpenCallback::CryptoGetTextPassword(BSTR* password) noexcept
{
    if (!password)
        return E_INVALIDARG;
    *password = nullptr;
    // Set before the empty check, so a request that ends in E_ABORT counts as asked too.
    m_passwordAsked.store(true);
    if (m_password.empty())
        return E_ABORT; // encrypted, and we have no password to try
    *password = m_library.AllocString(m_password);
    return *password ? S_OK : E_OUTOFMEMORY;
}
