/*
 * Collects stream output in a fixed buffer and hands it to the descriptor when the buffer fills or
 * the stream syncs. The destructor does not flush, so sync the stream before reading Error().
 */
#include "imaging/io/FdStreamBuffer.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

FdStreamBuffer::FdStreamBuffer(int fd)
    : m_fd(fd)
{
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

FdStreamBuffer::int_type FdStreamBuffer::overflow(int_type ch)
{
    if (!Flush())
        return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int FdStreamBuffer::sync()
{
    return Flush() ? 0 : -1;
}

bool FdStreamBuffer::Flush()
{
    const char* data = pbase();
    std::size_t left = std::size_t(pptr() - pbase());
    while (left > 0 && m_error == 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0) {
            // Interrupted before a byte was written: the same range is tried again.
            if (errno == EINTR)
                continue;
            m_error = errno;
            break;
        }
        data += written;
        left -= std::size_t(written);
    }
    // Emptied after a failure too; m_error then stops later flushes from writing.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return m_error == 0;
}
