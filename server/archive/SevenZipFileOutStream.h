#pragma once

#include "server/archive/SevenZipInterfaces.h"
#include "server/archive/SevenZipRefCounted.h"

// Writes a file for the library: the archive being created (the 7z writer
// seeks back to fill in its start header) or an entry being extracted.
class SevenZipFileOutStream final : public SevenZipCom::IOutStream, private SevenZipRefCounted {
public:
    // Takes over `fd`; Close() or the last Release() closes it.
    explicit SevenZipFileOutStream(int fd);

    // Closes the descriptor now; false (and LastError set) when closing
    // reports a failed write.
    bool Close();
    int Descriptor() const { return m_fd; }
    // errno of the first failed operation, 0 when none failed.
    int LastError() const { return m_error; }
    std::uint64_t BytesWritten() const { return m_written; }

    SevenZipCom::HRESULT QueryInterface(const SevenZipCom::GUID& iid, void** object) noexcept override;
    SevenZipCom::ULONG AddRef() noexcept override { return AddReference(); }
    SevenZipCom::ULONG Release() noexcept override { return ReleaseReference(); }
    SevenZipCom::HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept override;
    SevenZipCom::HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept override;
    SevenZipCom::HRESULT SetSize(std::uint64_t newSize) noexcept override;

private:
    ~SevenZipFileOutStream() override;

    int m_fd;
    int m_error = 0;
    std::uint64_t m_written = 0;
};
