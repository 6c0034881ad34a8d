#pragma once

// Private to imaging_core: a stream buffer writing to a file descriptor that
// remembers the first error, so a full disk shows up as an error and never as
// a short file passed off as written.

#include <array>
#include <streambuf>

class FdStreamBuffer : public std::streambuf {
public:
    explicit FdStreamBuffer(int fd);
    // errno of the first failed write; 0 when every write succeeded.
    int Error() const { return m_error; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    bool Flush();

    int m_fd;
    int m_error = 0;
    std::array<char, 1 << 16> m_buffer {};
};
