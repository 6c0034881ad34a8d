#pragma once

#include "server/archive/SevenZipInterfaces.h"
#include "server/archive/SevenZipRefCounted.h"

// Reads a file for the library: the archive being opened (seekable) or a
// source file being packed (read front to back). Owns the descriptor.
// Seek on a plain file descriptor for both stream directions; the first errno is kept in error.
SevenZipCom::HRESULT SeekFileDescriptor(int fd, std::int64_t offset, std::uint32_t seekOrigin,
                                        std::uint64_t* newPosition, int& error) noexcept;

class SevenZipFileInStream final : public SevenZipCom::IInStream, private SevenZipRefCounted {
public:
    // Takes over `fd` (closed with the stream).
    explicit SevenZipFileInStream(int fd);

    // errno of the first failed read or seek, 0 when none failed.
    int LastError() const { return m_error; }

    SevenZipCom::HRESULT QueryInterface(const SevenZipCom::GUID& iid, void** object) noexcept override;
    SevenZipCom::ULONG AddRef() noexcept override { return AddReference(); }
    SevenZipCom::ULONG Release() noexcept override { return ReleaseReference(); }
    SevenZipCom::HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept override;
    SevenZipCom::HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept override;

private:
    ~SevenZipFileInStream() override;

    int m_fd;
    int m_error = 0;
};
