/*
 * Lets the library read an archive or source file straight from a descriptor that the stream owns
 * and closes. Read and Seek move the same file offset, and both keep the first system error in
 * m_error, since the library itself sees only E_FAIL.
 */
#include "server/archive/SevenZipFileInStream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace SevenZipCom;

SevenZipFileInStream::SevenZipFileInStream(int fd)
    : m_fd(fd)
{
    posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

SevenZipFileInStream::~SevenZipFileInStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

HRESULT SevenZipFileInStream::QueryInterface(const GUID& iid, void** object) noexcept
{
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
        *object = static_cast<IInStream*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT SevenZipFileInStream::Read(void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept
{
    if (processedSize)
        *processedSize = 0;
    for (;;) {
        const ssize_t got = ::read(m_fd, data, size);
        // Fewer bytes than requested are a success, and 0 bytes with S_OK mean the end of the
        // file; the caller has to look at processedSize.
        if (got >= 0) {
            if (processedSize)
                *processedSize = static_cast<std::uint32_t>(got);
            return S_OK;
        }
        // A signal interrupted the call before any data arrived, so it is simply repeated.
        if (errno == EINTR)
            continue;
        if (!m_error)
            m_error = errno;
        return E_FAIL;
    }
}

HRESULT SeekFileDescriptor(int fd, std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition, int& error) noexcept
{
    int whence;
    switch (seekOrigin) {
    case STREAM_SEEK_SET: whence = SEEK_SET; break;
    case STREAM_SEEK_CUR: whence = SEEK_CUR; break;
    case STREAM_SEEK_END: whence = SEEK_END; break;
    default: return E_INVALIDARG;
    }
    // Offsets may be negative: in a file of 1000 bytes, -32 from the end gives position 968. A
    // result before the start fails.
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (position < 0) {
        if (!error)
            error = errno;
        return E_FAIL;
    }
    if (newPosition)
        *newPosition = static_cast<std::uint64_t>(position);
    return S_OK;
}

HRESULT SevenZipFileInStream::Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept
{
    return SeekFileDescriptor(m_fd, offset, seekOrigin, newPosition, m_error);
}
