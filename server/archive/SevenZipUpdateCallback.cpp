/*
 * Answers the 7-Zip library while it writes an archive, with each entry addressed by its index in
 * m_items. The library asks for item info, properties and streams, while progress calls go to the
 * shared gate and can come back as an abort. Read failures surface late: a stream's error is
 * collected when the next stream is requested or when ErrorText is called. m_mutex guards the
 * error text and the current stream, since calls may come from worker threads.
 */
#include "server/archive/SevenZipUpdateCallback.h"

#include "server/archive/SevenZipFileInStream.h"
#include "server/archive/SevenZipLibrary.h"
#include "server/archive/SevenZipProgressGate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SevenZipCom;

SevenZipUpdateCallback::SevenZipUpdateCallback(const SevenZipLibrary& library, std::vector<SevenZipUpdateItem> items,
                                               const QString& password, SevenZipProgressGate& progress)
    : m_library(library)
    , m_items(std::move(items))
    , m_password(password.toStdWString())
    , m_progress(progress)
{
}

SevenZipUpdateCallback::~SevenZipUpdateCallback()
{
    // Best effort: do not leave the password lying in freed memory.
    std::fill(m_password.begin(), m_password.end(), L'\0');
}

QString SevenZipUpdateCallback::ErrorText()
{
    // The last file has no following GetStream call to collect its read error, so it is checked
    // here before the text is returned.
    std::lock_guard lock(m_mutex);
    CheckCurrentStreamLocked();
    return m_error;
}

void SevenZipUpdateCallback::SetErrorLocked(const QString& text)
{
    // The first failure stays and later ones are dropped, so the text names the file that failed
    // first.
    if (m_error.isEmpty())
        m_error = text;
}

void SevenZipUpdateCallback::CheckCurrentStreamLocked()
{
    if (m_current && m_current->LastError() != 0)
        SetErrorLocked(QStringLiteral("Die Datei \"%1\" kann nicht gelesen werden (%2).")
                           .arg(m_currentName, QString::fromLocal8Bit(std::strerror(m_current->LastError()))));
}

HRESULT SevenZipUpdateCallback::QueryInterface(const GUID& iid, void** object) noexcept
{
    // Both interface bases lead to IUnknown; the same cast answers every IUnknown request, so
    // callers comparing identities get one pointer.
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveUpdateCallback || iid == IID_IArchiveUpdateCallback2) {
        *object = static_cast<IArchiveUpdateCallback2*>(this);
    } else if (iid == IID_ICryptoGetTextPassword2) {
        *object = static_cast<ICryptoGetTextPassword2*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddReference();
    return S_OK;
}

HRESULT SevenZipUpdateCallback::SetTotal(std::uint64_t total) noexcept
{
    return m_progress.Total(total);
}

HRESULT SevenZipUpdateCallback::SetCompleted(const std::uint64_t* completeValue) noexcept
{
    // Without a position there is nothing to report, but a cancel still has to reach the library.
    return completeValue ? m_progress.Position(*completeValue) : (m_progress.Cancelled() ? E_ABORT : S_OK);
}

HRESULT SevenZipUpdateCallback::GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProps,
                                                  std::uint32_t* indexInArchive) noexcept
{
    if (index >= m_items.size())
        return E_INVALIDARG;
    if (newData)
        *newData = 1;
    if (newProps)
        *newProps = 1;
    // The value -1 (0xFFFFFFFF) says that the entry has no counterpart in an existing archive;
    // with both flags at 1, data and properties come from here.
    if (indexInArchive)
        *indexInArchive = static_cast<std::uint32_t>(-1);
    return S_OK;
}

HRESULT SevenZipUpdateCallback::GetProperty(std::uint32_t index, PROPID propID, PROPVARIANT* value) noexcept
{
    if (index >= m_items.size() || !value)
        return E_INVALIDARG;
    *value = PROPVARIANT {};
    const SevenZipUpdateItem& item = m_items[index];
    switch (propID) {
    case kpidPath:
        // toStdWString can throw, and an exception leaving a noexcept method would end the
        // process.
        try {
            value->bstrVal = m_library.AllocString(item.archiveName.toStdWString());
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        if (!value->bstrVal)
            return E_OUTOFMEMORY;
        // The type is set after the allocation has succeeded, so a failure leaves no string type
        // with a null pointer.
        value->vt = VT_BSTR;
        break;
    case kpidIsDir:
        value->vt = VT_BOOL;
        value->boolVal = item.isDirectory ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case kpidIsAnti:
        value->vt = VT_BOOL;
        value->boolVal = VARIANT_FALSE;
        break;
    case kpidSize:
        value->vt = VT_UI8;
        value->uhVal = item.isDirectory ? 0 : item.size;
        break;
    case kpidAttrib:
        value->vt = VT_UI4;
        value->ulVal = item.attributes;
        break;
    case kpidMTime:
        if (item.modified) {
            value->vt = VT_FILETIME;
            // The 64 bits are split in two: 0x01DA000200000003 gives low 0x00000003 and high
            // 0x01DA0002. With 0 the value stays as cleared above and the entry has no time.
            value->filetime.dwLowDateTime = static_cast<std::uint32_t>(item.modified);
            value->filetime.dwHighDateTime = static_cast<std::uint32_t>(item.modified >> 32);
        }
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT SevenZipUpdateCallback::GetStream(std::uint32_t index, ISequentialInStream** inStream) noexcept
{
    if (!inStream)
        return E_INVALIDARG;
    *inStream = nullptr;
    if (index >= m_items.size())
        return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    // The error of the previous file has to be picked up before its stream is released.
    CheckCurrentStreamLocked();
    m_current.Reset();
    const SevenZipUpdateItem& item = m_items[index];
    if (item.isDirectory)
        return S_OK;

    // No symbolic link is followed, even one swapped in after the folder was listed.
    const int fd = ::open(item.sourcePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // An opened folder or device sets no errno, so EINVAL supplies the reason text.
        const int error = fd < 0 ? errno : (S_ISREG(info.st_mode) ? errno : EINVAL);
        if (fd >= 0)
            ::close(fd);
        SetErrorLocked(QStringLiteral("Die Datei \"%1\" kann nicht gelesen werden (%2).")
                           .arg(item.archiveName, QString::fromLocal8Bit(std::strerror(error))));
        return E_FAIL;
    }
    m_current = SevenZipComPtr<SevenZipFileInStream>(new (std::nothrow) SevenZipFileInStream(fd));
    if (!m_current) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    m_currentName = item.archiveName;
    // One reference is for the library and m_current keeps another, so LastError can still be read
    // after the library has released the stream.
    m_current->AddRef();
    *inStream = m_current.Get();
    return S_OK;
}

HRESULT SevenZipUpdateCallback::SetOperationResult(std::int32_t) noexcept
{
    return m_progress.Cancelled() ? E_ABORT : S_OK;
}

HRESULT SevenZipUpdateCallback::GetVolumeSize(std::uint32_t, std::uint64_t*) noexcept
{
    return S_FALSE; // one volume
}

HRESULT SevenZipUpdateCallback::GetVolumeStream(std::uint32_t, ISequentialOutStream** volumeStream) noexcept
{
    if (volumeStream)
        *volumeStream = nullptr;
    return E_NOTIMPL;
}

HRESULT SevenZipUpdateCallback::CryptoGetTextPassword2(std::int32_t* passwordIsDefined, BSTR* password) noexcept
{
    // An empty password is reported as not defined, yet a string is still allocated, and a null
    // result counts as out of memory.
    if (!passwordIsDefined || !password)
        return E_INVALIDARG;
    *passwordIsDefined = m_password.empty() ? 0 : 1;
    *password = m_library.AllocString(m_password);
    return *password ? S_OK : E_OUTOFMEMORY;
}
