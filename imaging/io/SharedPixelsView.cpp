#include "imaging/io/SharedPixelsView.h"

#include "imaging/io/SharedPixels.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

const std::uint8_t* SharedPixelsView::Map(int fd, std::size_t size)
{
    struct stat info {};
    if (fd < 0 || size == 0 || ::fstat(fd, &info) != 0 || std::uint64_t(info.st_size) < std::uint64_t(size))
        return nullptr;
    // The same memfd as last time (the mapping holds it, so its inode is not
    // another's): its seal was checked then and cannot be taken off.
    if (m_data && info.st_dev == m_device && info.st_ino == m_inode && size <= m_length)
        return m_data;
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK))
        return nullptr;
    Release();
    // The helper's kept memfd is mapped whole, so that later replies in it fit.
    const bool kept = std::uint64_t(info.st_size) <= SharedPixels::KeptMemfdBytes;
    const std::size_t length = kept ? std::size_t(info.st_size) : size;
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    m_data = static_cast<std::uint8_t*>(p);
    m_length = length;
    m_kept = kept;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    return m_data;
}

void SharedPixelsView::Trim()
{
    if (!m_kept)
        Release();
}

void SharedPixelsView::Release()
{
    if (m_data)
        ::munmap(m_data, m_length);
    m_data = nullptr;
    m_length = 0;
    m_kept = false;
    m_device = 0;
    m_inode = 0;
}
