#include "wizard/ExifReader.h"

#include <QFile>

#include <cstdint>
#include <optional>

namespace {
// A JPEG names its EXIF segment among the first few; a file with more
// segments before its pixels has none we look for.
constexpr int kMaxSegments = 256;
} // namespace

namespace {

// A file or a buffer read at offsets: a date needs a few hundred bytes of a
// file that may hold hundreds of megabytes of pixels.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 Size() const = 0;
    // Exactly size bytes at offset, or an empty array.
    virtual QByteArray ReadAt(qint64 offset, qint64 size) const = 0;
};

class BufferSource : public ByteSource {
public:
    explicit BufferSource(const QByteArray& data) : m_data(data) {}
    qint64 Size() const override { return m_data.size(); }
    QByteArray ReadAt(qint64 offset, qint64 size) const override
    {
        if (offset < 0 || size < 0 || offset + size > m_data.size())
            return {};
        return m_data.mid(offset, size);
    }

private:
    const QByteArray& m_data;
};

class FileSource : public ByteSource {
public:
    explicit FileSource(QFile& file) : m_file(file), m_size(file.size()) {}
    qint64 Size() const override { return m_size; }
    QByteArray ReadAt(qint64 offset, qint64 size) const override
    {
        if (offset < 0 || size < 0 || offset + size > m_size || !m_file.seek(offset))
            return {};
        QByteArray bytes = m_file.read(size);
        return bytes.size() == size ? bytes : QByteArray();
    }

private:
    QFile& m_file;
    qint64 m_size;
};

// A TIFF structure (a whole TIFF file or the EXIF block of a JPEG), read
// where its offsets point.
class TiffBlock {
public:
    TiffBlock(const ByteSource& source, qint64 start, qint64 size)
        : m_source(source), m_start(start), m_size(size) {}

    bool Init()
    {
        if (m_size < 8)
            return false;
        const QByteArray order = Read(0, 2);
        if (order == "II")
            m_little = true;
        else if (order == "MM")
            m_little = false;
        else
            return false;
        return U16(2) == std::optional<quint32>(42);
    }

    std::optional<quint32> U16(qint64 offset) const
    {
        const QByteArray b = Read(offset, 2);
        if (b.size() != 2)
            return std::nullopt;
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData());
        return m_little ? quint32(p[0] | (p[1] << 8)) : quint32((p[0] << 8) | p[1]);
    }

    std::optional<quint32> U32(qint64 offset) const
    {
        const QByteArray b = Read(offset, 4);
        if (b.size() != 4)
            return std::nullopt;
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData());
        return m_little ? (quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24))
                        : ((quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]));
    }

    // Offset of the entry of the tag in the directory at dirOffset (entries
    // of 12 bytes); the directory is read in one piece.
    std::optional<qint64> FindEntry(qint64 dirOffset, quint32 tag) const
    {
        const auto count = U16(dirOffset);
        if (!count)
            return std::nullopt;
        const QByteArray entries = Read(dirOffset + 2, qint64(*count) * 12);
        if (entries.size() != qint64(*count) * 12)
            return std::nullopt;
        for (quint32 i = 0; i < *count; ++i) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(entries.constData() + qsizetype(i) * 12);
            const quint32 t = m_little ? quint32(p[0] | (p[1] << 8)) : quint32((p[0] << 8) | p[1]);
            if (t == tag)
                return dirOffset + 2 + qint64(i) * 12;
        }
        return std::nullopt;
    }

    QByteArray Ascii(qint64 entry) const
    {
        const auto type = U16(entry + 2);
        const auto count = U32(entry + 4);
        if (!type || *type != 2 || !count || *count == 0 || *count > 64)
            return {};
        qint64 offset = entry + 8;
        if (*count > 4) {
            const auto o = U32(entry + 8);
            if (!o)
                return {};
            offset = qint64(*o);
        }
        QByteArray text = Read(offset, qint64(*count));
        if (text.isEmpty())
            return {};
        const qsizetype nul = text.indexOf('\0');
        return nul >= 0 ? text.left(nul) : text;
    }

    TDateTime DateTimeOriginal() const
    {
        const auto ifd0 = U32(4);
        if (!ifd0)
            return 0;
        const auto exifEntry = FindEntry(qint64(*ifd0), 0x8769);
        if (!exifEntry)
            return 0;
        const auto exifOffset = U32(*exifEntry + 8);
        if (!exifOffset)
            return 0;
        const auto dateEntry = FindEntry(qint64(*exifOffset), 0x9003);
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
    // Bytes of the block only: an offset outside it reads nothing.
    QByteArray Read(qint64 offset, qint64 size) const
    {
        if (offset < 0 || size < 0 || offset > m_size || size > m_size - offset)
            return {};
        return m_source.ReadAt(m_start + offset, size);
    }

    const ByteSource& m_source;
    qint64 m_start;
    qint64 m_size;
    bool m_little = true;
};

// The segments before the pixels: markers and lengths only, the EXIF
// segment itself (at most 64 KiB) when it comes.
TDateTime FromJpeg(const ByteSource& source)
{
    qint64 pos = 2;
    for (int segments = 0; segments < kMaxSegments; ++segments) {
        const QByteArray head = source.ReadAt(pos, 4);
        if (head.size() != 4 || std::uint8_t(head[0]) != 0xFF)
            return 0;
        const std::uint8_t marker = std::uint8_t(head[1]);
        if (marker == 0xD9 || marker == 0xDA)
            return 0; // end of image or start of scan: no EXIF before the pixels
        const qint64 length = (qint64(std::uint8_t(head[2])) << 8) | std::uint8_t(head[3]);
        if (length < 2 || pos + 2 + length > source.Size())
            return 0;
        if (marker == 0xE1 && length >= 8 && source.ReadAt(pos + 4, 6) == QByteArray("Exif\0\0", 6)) {
            TiffBlock block(source, pos + 10, length - 8);
            if (block.Init())
                return block.DateTimeOriginal();
            return 0;
        }
        pos += 2 + length;
    }
    return 0;
}

TDateTime FromSource(const ByteSource& source)
{
    const QByteArray magic = source.ReadAt(0, 4);
    if (magic.size() == 4 && std::uint8_t(magic[0]) == 0xFF && std::uint8_t(magic[1]) == 0xD8)
        return FromJpeg(source);
    TiffBlock block(source, 0, source.Size());
    if (block.Init())
        return block.DateTimeOriginal();
    return 0;
}

} // namespace

namespace ExifReader {

TDateTime DateTimeOriginalFromBytes(const QByteArray& data)
{
    return FromSource(BufferSource(data));
}

TDateTime DateTimeOriginal(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return FromSource(FileSource(file));
}

} // namespace ExifReader
