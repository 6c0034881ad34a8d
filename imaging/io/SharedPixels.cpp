#include "imaging/io/SharedPixels.h"

#include "imaging/io/ParallelCopy.h"
#include "imaging/io/SharedPixelsView.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int NewSealableMemfd()
{
    const int fd = ::memfd_create("tervan-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Arena {
    int fd = -1;
    std::size_t capacity = 0;
    void* mapping = nullptr;
};

} // namespace

int SharedPixels::Write(const void* data, std::size_t size)
{
    static Arena arena; // the helper serves one request at a time
    if (size <= KeptMemfdBytes) {
        if (arena.fd < 0)
            arena.fd = NewSealableMemfd();
        if (arena.fd < 0)
            return -1;
        if (size > arena.capacity) {
            if (arena.mapping)
                ::munmap(arena.mapping, arena.capacity);
            arena.mapping = nullptr;
            arena.capacity = 0;
            // Grows only: the seal forbids shrinking.
            if (::ftruncate(arena.fd, off_t(size)) != 0)
                return -1;
            void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, arena.fd, 0);
            if (p == MAP_FAILED)
                return -1;
            arena.mapping = p;
            arena.capacity = size;
        }
        if (size)
            ParallelCopy::Copy(arena.mapping, data, size);
        return ::fcntl(arena.fd, F_DUPFD_CLOEXEC, 0);
    }
    const int fd = NewSealableMemfd();
    if (fd < 0)
        return -1;
    if (::ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        return -1;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    ParallelCopy::Copy(p, data, size);
    ::munmap(p, size);
    return fd;
}

bool SharedPixels::ReadBitmap(int fd, int width, int height, int channels, int bitCount, PixelBitmap* bitmap)
{
    bitmap->Clear();
    const std::size_t size = PixelBitmap::SizeFor(width, height, channels, bitCount);
    SharedPixelsView view;
    const std::uint8_t* mapped = size ? view.Map(fd, size) : nullptr;
    return mapped && bitmap->Assign(width, height, channels, bitCount, mapped);
}

bool SharedPixels::ReadExactly(int fd, void* target, std::size_t size)
{
    SharedPixelsView view;
    const std::uint8_t* mapped = view.Map(fd, size);
    if (!mapped)
        return false;
    std::memcpy(target, mapped, size);
    return true;
}
