/*
 * Finds one tag in a TIFF's first directory: head gives byte order and directory offset, the
 * device gives the entries one by one.
 */
#include "imaging/io/TiffPhotometric.h"

#include <cstdint>

namespace {

// Puts the device back where it was even when the read fails, so the caller's own reading goes on
// undisturbed.
bool ReadAt(QIODevice* device, qint64 offset, char* target, qint64 count)
{
    const qint64 saved = device->pos();
    const bool ok = device->seek(offset) && device->read(target, count) == count;
    device->seek(saved);
    return ok;
}

} // namespace

int TiffPhotometric(const QByteArray& head, QIODevice* device)
{
    if (head.size() < 8 || !device)
        return -1;
    const bool little = head.startsWith("II*");
    const bool big = head.startsWith("MM\0*");
    if (!little && !big)
        return -1;
    auto u16 = [little](const unsigned char* p) {
        return little ? std::uint16_t(p[0] | (p[1] << 8)) : std::uint16_t((p[0] << 8) | p[1]);
    };
    auto u32 = [little](const unsigned char* p) {
        return little ? std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24)
                      : (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    };
    const std::uint32_t ifd = u32(reinterpret_cast<const unsigned char*>(head.constData()) + 4);
    unsigned char countBytes[2];
    // The header fills bytes 0 to 7, so no directory starts before 8.
    if (ifd < 8 || !ReadAt(device, ifd, reinterpret_cast<char*>(countBytes), 2))
        return -1;
    const int entries = u16(countBytes);
    for (int i = 0; i < entries; ++i) {
        unsigned char entry[12];
        // Entries follow the 2-byte count: with the directory at 8, entry 0 lies at 10 and entry 1
        // at 22.
        if (!ReadAt(device, qint64(ifd) + 2 + 12 * qint64(i), reinterpret_cast<char*>(entry), 12))
            return -1;
        if (u16(entry) != 262)
            continue;
        const std::uint16_t type = u16(entry + 2);
        if (type == 3) // SHORT: the value sits in the first two bytes of the field
            return u16(entry + 8);
        // The mask keeps the result non-negative, so a LONG never looks like the -1 of failure.
        if (type == 4) // LONG
            return int(u32(entry + 8) & 0xFFFF);
        return -1;
    }
    return -1;
}
