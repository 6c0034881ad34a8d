#include "imaging/decoder/DecoderInput.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <memory>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mapping a file and unmapping it costs a page-table change per page, which
// on a virtual machine costs more than copying a slice's bytes: inputs up to
// this size are read into one buffer that stays with the helper (it serves
// one request at a time), so its pages are set up once. Larger ones (one
// big picture per helper, mostly) are mapped, which copies nothing.
constexpr std::size_t MaxReadBytes = std::size_t(4) << 20;

std::mutex g_keptMutex;
std::unique_ptr<char[]> g_kept; // not zero-filled: every byte used is read first
std::size_t g_keptSize = 0;
bool g_keptInUse = false;

} // namespace

DecoderInput::DecoderInput(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return;
    m_valid = true;
    if (st.st_size == 0)
        return;
    const std::size_t size = std::size_t(st.st_size);
    m_valid = size <= MaxReadBytes ? ReadInto(fd, size) : Map(fd, size);
}

bool DecoderInput::ReadInto(int fd, std::size_t size)
{
    char* target = nullptr;
    {
        std::lock_guard lock(g_keptMutex);
        if (!g_keptInUse) {
            if (g_keptSize < size) {
                g_kept.reset(new (std::nothrow) char[size]);
                g_keptSize = g_kept ? size : 0;
                if (!g_kept)
                    return false;
            }
            g_keptInUse = true;
            m_usesKept = true;
            target = g_kept.get();
        }
    }
    if (!m_usesKept) {
        // Another input is alive (not in the helper's own loop): bytes of its own.
        m_bytes = QByteArray(qsizetype(size), Qt::Uninitialized);
        target = m_bytes.data();
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, target + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break; // the file got shorter: what it has now
        done += std::size_t(n);
    }
    if (m_usesKept)
        m_bytes = QByteArray::fromRawData(target, qsizetype(done));
    else
        m_bytes.truncate(qsizetype(done));
    return true;
}

bool DecoderInput::Map(int fd, std::size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED)
        return false;
    m_map = p;
    m_size = size;
    m_bytes = QByteArray::fromRawData(static_cast<const char*>(p), qsizetype(m_size));
    return true;
}

DecoderInput::~DecoderInput()
{
    m_bytes = QByteArray();
    if (m_map)
        ::munmap(m_map, m_size);
    if (m_usesKept) {
        std::lock_guard lock(g_keptMutex);
        g_keptInUse = false;
    }
}
