#include "imaging/io/SharedPixels.h"

#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps the descriptor read-only when it holds exactly `size` bytes.
const std::uint8_t* MapExactly(int fd, std::size_t size)
{
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || std::uint64_t(info.st_size) != std::uint64_t(size) || size == 0)
        return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(p);
}

} // namespace

int SharedPixels::Write(const void* data, std::size_t size)
{
    const int fd = ::memfd_create("tervan-pixels", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (size == 0)
        return fd;
    if (::ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        return -1;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    std::memcpy(p, data, size);
    ::munmap(p, size);
    return fd;
}

bool SharedPixels::ReadBitmap(int fd, int width, int height, int channels, int bitCount, PixelBitmap* bitmap)
{
    if (!bitmap->Allocate(width, height, channels, bitCount))
        return false;
    const std::size_t size = bitmap->SizeInBytes();
    const std::uint8_t* mapped = MapExactly(fd, size);
    if (!mapped) {
        bitmap->Clear();
        return false;
    }
    std::memcpy(bitmap->Data(), mapped, size);
    ::munmap(const_cast<std::uint8_t*>(mapped), size);
    return true;
}

bool SharedPixels::ReadExactly(int fd, void* target, std::size_t size)
{
    const std::uint8_t* mapped = MapExactly(fd, size);
    if (!mapped)
        return false;
    std::memcpy(target, mapped, size);
    ::munmap(const_cast<std::uint8_t*>(mapped), size);
    return true;
}
