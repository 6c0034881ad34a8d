#include "imaging/decoder/DecoderInput.h"

#include <sys/mman.h>
#include <sys/stat.h>

DecoderInput::DecoderInput(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return;
    m_valid = true;
    if (st.st_size == 0)
        return;
    // Populated at once: a page fault for each page read would cost more
    // than the decode of a small slice.
    void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
        m_valid = false;
        return;
    }
    m_map = p;
    m_size = std::size_t(st.st_size);
    m_bytes = QByteArray::fromRawData(static_cast<const char*>(p), qsizetype(m_size));
}

DecoderInput::~DecoderInput()
{
    m_bytes = QByteArray();
    if (m_map)
        ::munmap(m_map, m_size);
}
