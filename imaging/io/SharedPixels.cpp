#include "imaging/io/SharedPixels.h"

#include "imaging/io/SharedPixelsView.h"

#include <cerrno>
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


} // namespace

int SharedPixels::Write(const void* data, std::size_t size)
{
    static int arena = -1; // the helper serves one request at a time
    static std::size_t capacity = 0;
    // The arena mapped for writing, once it has served a reply: later
    // replies of an import are copied in without a system call or a page
    // lookup per page. A new arena (or a larger one) is filled by pwrite,
    // which sets its pages up without a page fault for each.
    static void* mapped = nullptr;
    static std::size_t mappedLength = 0;
    int fd = -1;
    if (size <= KeptMemfdBytes) {
        if (arena < 0)
            arena = NewSealableMemfd();
        if (arena < 0)
            return -1;
        if (size > capacity) {
            // Grows only: the seal forbids shrinking.
            if (::ftruncate(arena, off_t(size)) != 0)
                return -1;
            capacity = size;
            if (mapped)
                ::munmap(mapped, mappedLength);
            mapped = nullptr;
            mappedLength = 0;
        } else if (size > 0) {
            if (!mapped) {
                void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, arena, 0);
                if (p != MAP_FAILED) {
                    mapped = p;
                    mappedLength = capacity;
                }
            }
            if (mapped) {
                std::memcpy(mapped, data, size);
                return ::fcntl(arena, F_DUPFD_CLOEXEC, 0);
            }
        }
        fd = arena;
    } else {
        fd = NewSealableMemfd();
        if (fd < 0)
            return -1;
        if (::ftruncate(fd, off_t(size)) != 0) {
            ::close(fd);
            return -1;
        }
    }
    const auto* from = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, from + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (fd != arena)
                ::close(fd);
            return -1;
        }
        done += std::size_t(n);
    }
    return fd == arena ? ::fcntl(arena, F_DUPFD_CLOEXEC, 0) : fd;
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
