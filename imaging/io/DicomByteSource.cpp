/*
 * Gives the header walk bounds-checked reads at any offset, from memory or from a file, and
 * refuses a range that does not fit entirely.
 */
#include "imaging/io/DicomByteSource.h"

#include <cstring>

bool DicomBytesSource::ReadAt(std::uint64_t offset, void* target, std::size_t count) const
{
    const std::uint64_t size = Size();
    // Subtracts instead of adding offset and count, so a huge count cannot wrap around and pass
    // the test.
    if (offset > size || count > size - offset)
        return false;
    if (count)
        std::memcpy(target, m_bytes.constData() + offset, count);
    return true;
}

DicomFileSource::DicomFileSource(const QString& path)
    : m_file(path)
{
    m_open = m_file.open(QIODevice::ReadOnly);
    if (m_open)
        m_size = std::uint64_t(m_file.size());
}

bool DicomFileSource::ReadAt(std::uint64_t offset, void* target, std::size_t count) const
{
    if (!m_open || offset > m_size || count > m_size - offset)
        return false;
    if (count == 0)
        return true;
    if (qint64(offset) != m_file.pos() && !m_file.seek(qint64(offset)))
        return false;
    return m_file.read(static_cast<char*>(target), qint64(count)) == qint64(count);
}
