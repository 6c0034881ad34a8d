#include "imaging/io/SharedPixels.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The helper keeps one memfd for replies up to this size: its pages stay
// allocated between requests instead of being faulted in for every picture.
constexpr std::size_t ArenaLimit = std::size_t(64) << 20;

// Maps the descriptor read-only when it holds at least `size` bytes and
// cannot shrink under the mapping (a shrinking file would fault the reader).
const std::uint8_t* MapAtLeast(int fd, std::size_t size)
{
    struct stat info {};
    if (fd < 0 || size == 0 || ::fstat(fd, &info) != 0 || std::uint64_t(info.st_size) < std::uint64_t(size))
        return nullptr;
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK))
        return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(p);
}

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
    if (size <= ArenaLimit) {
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
            std::memcpy(arena.mapping, data, size);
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
    std::memcpy(p, data, size);
    ::munmap(p, size);
    return fd;
}

bool SharedPixels::ReadBitmap(int fd, int width, int height, int channels, int bitCount, PixelBitmap* bitmap)
{
    if (!bitmap->Allocate(width, height, channels, bitCount))
        return false;
    const std::size_t size = bitmap->SizeInBytes();
    const std::uint8_t* mapped = MapAtLeast(fd, size);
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
    const std::uint8_t* mapped = MapAtLeast(fd, size);
    if (!mapped)
        return false;
    std::memcpy(target, mapped, size);
    ::munmap(const_cast<std::uint8_t*>(mapped), size);
    return true;
}
