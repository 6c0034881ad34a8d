/*
 * Carries the library's output to a file descriptor that the stream owns from construction until
 * Close() or its destructor. Writes, seeks, resizes and the close share one error field that keeps
 * the first errno, so a later failure does not hide the original cause.
 */
#include "server/archive/SevenZipFileOutStream.h"
#include "server/archive/SevenZipFileInStream.h"

#include <cerrno>
#include <unistd.h>

using namespace SevenZipCom;

SevenZipFileOutStream::SevenZipFileOutStream(int fd)
    : m_fd(fd)
{
}

SevenZipFileOutStream::~SevenZipFileOutStream()
{
    Close();
}

bool SevenZipFileOutStream::Close()
{
    // A second call closes nothing and repeats the verdict, so the destructor can run this after
    // an explicit Close().
    if (m_fd < 0)
        return m_error == 0;
    const int result = ::close(m_fd);
    // Reset even when close() failed: Linux has released the number by then, and another thread
    // may already have it.
    m_fd = -1;
    if (result != 0 && errno != EINTR && !m_error)
        m_error = errno;
    return m_error == 0;
}

HRESULT SevenZipFileOutStream::QueryInterface(const GUID& iid, void** object) noexcept
{
    if (iid == IID_IUnknown || iid == IID_ISequentialOutStream || iid == IID_IOutStream) {
        *object = static_cast<IOutStream*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT SevenZipFileOutStream::Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept
{
    if (processedSize)
        *processedSize = 0;
    const char* bytes = static_cast<const char*>(data);
    std::uint32_t done = 0;
    while (done < size) {
        // write() may take only part of the buffer: if 60 of 100 bytes went out, the next round
        // offers the 40 from offset 60.
        const ssize_t put = ::write(m_fd, bytes + done, size - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (!m_error)
                m_error = errno;
            if (processedSize)
                *processedSize = done;
            return E_FAIL;
        }
        done += static_cast<std::uint32_t>(put);
    }
    // Reached only when the whole buffer went out; a call that fails midway reports its bytes in
    // processedSize but adds none here.
    m_written += done;
    if (processedSize)
        *processedSize = done;
    return S_OK;
}

HRESULT SevenZipFileOutStream::Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept
{
    return SeekFileDescriptor(m_fd, offset, seekOrigin, newPosition, m_error);
}

HRESULT SevenZipFileOutStream::SetSize(std::uint64_t newSize) noexcept
{
    if (::ftruncate(m_fd, static_cast<off_t>(newSize)) != 0) {
        if (!m_error)
            m_error = errno;
        return E_FAIL;
    }
    return S_OK;
}
