/*
 * Adds or subtracts a repeating key byte by byte, for streams and for text in memory. Both stream
 * directions share TransformStream, which fills a block, changes it in place and carries one key
 * index on to the next. EncodeStream buffers its whole result before overwriting the input, while
 * DecodeStream writes straight to a second stream. DecodeString has its own loop without the block
 * rule, so the two forms are not interchangeable.
 */
#include "foundation/settings/TCowCodeClass.h"

#include "foundation/core/Windows1252.h"

#include <QBuffer>
#include <QIODevice>

#include <vector>

namespace {

// Transforms all bytes but the last of one block; the key index runs on
// across blocks and does not advance for the block's last byte.
void TransformBlock(char* data, qint64 n, const QByteArray& key, qsizetype& j, bool scramble)
{
    const qsizetype keyLength = key.size();
    // A full block of 1024 changes 1023 bytes, so a 5-byte key that starts at j = 0 ends at 1023 %
    // 5 = 3. A block of one byte passes unchanged.
    for (qint64 i = 0; i + 1 < n; ++i) {
        const auto k = static_cast<quint8>(key.at(j));
        const auto b = static_cast<quint8>(data[i]);
        // The casts wrap: 250 + 10 is stored as 4, and 4 - 10 gives 250 again.
        data[i] = static_cast<char>(scramble ? static_cast<quint8>(b + k) : static_cast<quint8>(b - k));
        j = (j + 1) % keyLength;
    }
}

bool WriteAll(QIODevice* device, const char* data, qint64 n)
{
    qint64 done = 0;
    while (done < n) {
        const qint64 written = device->write(data + done, n - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Reads up to `size` bytes; a short read only happens at the end of the data.
qint64 ReadBlock(QIODevice* device, char* data, qint64 size)
{
    // A device may return less than asked. The block is filled up because TransformBlock skips the
    // last byte it gets, so a short block in mid-stream would move the unchanged byte.
    qint64 done = 0;
    while (done < size) {
        const qint64 got = device->read(data + done, size - done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace

QByteArray TCowCodeClass::KeyBytes(const QString& key)
{
    // The 8-bit code page the key was always converted with.
    return EncodeWindows1252(key);
}

// The key must not be empty, since TransformBlock indexes it and takes the remainder by its
// length; both callers check this first.
bool TCowCodeClass::TransformStream(QIODevice* source, QIODevice* destination, const QByteArray& key, bool scramble)
{
    std::vector<char> buffer(BlockSize);
    qsizetype j = 0;
    for (;;) {
        const qint64 n = ReadBlock(source, buffer.data(), BlockSize);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        TransformBlock(buffer.data(), n, key, j, scramble);
        if (!WriteAll(destination, buffer.data(), n))
            return false;
        if (n < BlockSize)
            return true;
    }
}

bool TCowCodeClass::EncodeStream(QIODevice* stream, const QString& key)
{
    const QByteArray keyBytes = KeyBytes(key);
    if (stream == nullptr || keyBytes.isEmpty() || !stream->isOpen())
        return false;
    const qint64 start = stream->pos();
    // Reading and writing share one stream position, so the result is collected here first. It has
    // the same length as the input and replaces exactly the bytes read.
    QByteArray scrambled;
    QBuffer temp(&scrambled);
    temp.open(QIODevice::WriteOnly);
    if (!TransformStream(stream, &temp, keyBytes, true))
        return false;
    temp.close();
    // Copy the scrambled bytes back over what was read.
    if (!stream->seek(start))
        return false;
    constexpr qint64 copyChunk = 1 << 20;
    for (qint64 offset = 0; offset < scrambled.size(); offset += copyChunk) {
        const qint64 n = std::min<qint64>(copyChunk, scrambled.size() - offset);
        if (!WriteAll(stream, scrambled.constData() + offset, n))
            return false;
    }
    return true;
}

bool TCowCodeClass::DecodeStream(QIODevice* source, QIODevice* destination, const QString& key)
{
    const QByteArray keyBytes = KeyBytes(key);
    if (source == nullptr || destination == nullptr || keyBytes.isEmpty())
        return false;
    if (!source->isOpen() || !destination->isOpen())
        return false;
    return TransformStream(source, destination, keyBytes, false);
}

bool TCowCodeClass::DecodeString(const QString& key, QByteArray& text)
{
    const QByteArray keyBytes = KeyBytes(key);
    if (keyBytes.isEmpty() || text.isEmpty())
        return false;
    qsizetype j = 0;
    char* data = text.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        data[i] = static_cast<char>(static_cast<quint8>(data[i]) - static_cast<quint8>(keyBytes.at(j)));
        j = (j + 1) % keyBytes.size();
    }
    return true;
}

QByteArray TCowCodeClass::DecodeStringCopy(const QString& key, const QByteArray& text)
{
    // Shares the caller's bytes until DecodeString calls data(), which detaches the copy and
    // leaves the original as it was.
    QByteArray copy = text;
    if (!DecodeString(key, copy))
        return QByteArray();
    return copy;
}
