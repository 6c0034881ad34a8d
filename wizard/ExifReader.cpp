#include "wizard/ExifReader.h"

#include <QFile>

#include <cstdint>
#include <optional>

namespace {

constexpr qint64 kMaxRead = 64 * 1024 * 1024;

// A TIFF structure (a whole TIFF file or the EXIF block of a JPEG).
class TiffBlock {
public:
    explicit TiffBlock(const QByteArray& data, qsizetype start, qsizetype size)
        : m_data(data), m_start(start), m_size(size) {}

    bool Init()
    {
        if (m_size < 8)
            return false;
        const char a = m_data[m_start], b = m_data[m_start + 1];
        if (a == 'I' && b == 'I')
            m_little = true;
        else if (a == 'M' && b == 'M')
            m_little = false;
        else
            return false;
        return U16(2) == std::optional<quint32>(42);
    }

    std::optional<quint32> U16(qsizetype offset) const
    {
        if (offset < 0 || offset + 2 > m_size)
            return std::nullopt;
        const auto* p = reinterpret_cast<const std::uint8_t*>(m_data.constData() + m_start + offset);
        return m_little ? quint32(p[0] | (p[1] << 8)) : quint32((p[0] << 8) | p[1]);
    }

    std::optional<quint32> U32(qsizetype offset) const
    {
        if (offset < 0 || offset + 4 > m_size)
            return std::nullopt;
        const auto* p = reinterpret_cast<const std::uint8_t*>(m_data.constData() + m_start + offset);
        return m_little ? (quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24))
                        : ((quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]));
    }

    // Offset of the value of the tag in the directory at dirOffset (entries of 12 bytes).
    std::optional<qsizetype> FindEntry(qsizetype dirOffset, quint32 tag) const
    {
        const auto count = U16(dirOffset);
        if (!count)
            return std::nullopt;
        for (quint32 i = 0; i < *count; ++i) {
            const qsizetype entry = dirOffset + 2 + qsizetype(i) * 12;
            const auto t = U16(entry);
            if (!t)
                return std::nullopt;
            if (*t == tag)
                return entry;
        }
        return std::nullopt;
    }

    QByteArray Ascii(qsizetype entry) const
    {
        const auto type = U16(entry + 2);
        const auto count = U32(entry + 4);
        if (!type || *type != 2 || !count || *count == 0 || *count > 64)
            return {};
        qsizetype offset = entry + 8;
        if (*count > 4) {
            const auto o = U32(entry + 8);
            if (!o)
                return {};
            offset = qsizetype(*o);
        }
        if (offset < 0 || offset + qsizetype(*count) > m_size)
            return {};
        QByteArray text = m_data.mid(m_start + offset, qsizetype(*count));
        const qsizetype nul = text.indexOf('\0');
        return nul >= 0 ? text.left(nul) : text;
    }

    TDateTime DateTimeOriginal() const
    {
        const auto ifd0 = U32(4);
        if (!ifd0)
            return 0;
        const auto exifEntry = FindEntry(qsizetype(*ifd0), 0x8769);
        if (!exifEntry)
            return 0;
        const auto exifOffset = U32(*exifEntry + 8);
        if (!exifOffset)
            return 0;
        const auto dateEntry = FindEntry(qsizetype(*exifOffset), 0x9003);
        if (!dateEntry)
            return 0;
        // "YYYY:MM:DD HH:MM:SS"
        const QByteArray text = Ascii(*dateEntry);
        if (text.size() < 19)
            return 0;
        bool ok[6];
        const int y = text.mid(0, 4).toInt(&ok[0]);
        const int m = text.mid(5, 2).toInt(&ok[1]);
        const int d = text.mid(8, 2).toInt(&ok[2]);
        const int h = text.mid(11, 2).toInt(&ok[3]);
        const int n = text.mid(14, 2).toInt(&ok[4]);
        const int s = text.mid(17, 2).toInt(&ok[5]);
        for (bool b : ok)
            if (!b)
                return 0;
        TDateTime result = 0;
        return TryEncodeDateTime(y, m, d, h, n, s, 0, result) ? result : 0;
    }

private:
    const QByteArray& m_data;
    qsizetype m_start;
    qsizetype m_size;
    bool m_little = true;
};

TDateTime FromJpeg(const QByteArray& data)
{
    qsizetype pos = 2;
    while (pos + 4 <= data.size()) {
        if (std::uint8_t(data[pos]) != 0xFF)
            return 0;
        const std::uint8_t marker = std::uint8_t(data[pos + 1]);
        if (marker == 0xD9 || marker == 0xDA)
            return 0; // end of image or start of scan: no EXIF before the pixels
        const qsizetype length = (qsizetype(std::uint8_t(data[pos + 2])) << 8) | std::uint8_t(data[pos + 3]);
        if (length < 2 || pos + 2 + length > data.size())
            return 0;
        if (marker == 0xE1 && length >= 8 && data.mid(pos + 4, 6) == QByteArray("Exif\0\0", 6)) {
            TiffBlock block(data, pos + 10, length - 8);
            if (block.Init())
                return block.DateTimeOriginal();
            return 0;
        }
        pos += 2 + length;
    }
    return 0;
}

} // namespace

namespace ExifReader {

TDateTime DateTimeOriginalFromBytes(const QByteArray& data)
{
    if (data.size() >= 4 && std::uint8_t(data[0]) == 0xFF && std::uint8_t(data[1]) == 0xD8)
        return FromJpeg(data);
    TiffBlock block(data, 0, data.size());
    if (block.Init())
        return block.DateTimeOriginal();
    return 0;
}

TDateTime DateTimeOriginal(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRead)
        return 0;
    return DateTimeOriginalFromBytes(file.readAll());
}

} // namespace ExifReader
