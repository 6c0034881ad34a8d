/*
 * Collects raw scanner bytes into one plane per frame and turns them into a QImage on request.
 * BeginFrame checks a format and opens a plane, Append fills the newest plane, and EndFrame closes
 * it and decides whether the page is complete. m_format holds the latest accepted format; later
 * colour frames must match its sizes, so one stride, width and depth serve all planes. Image
 * leaves the planes untouched and works only from their whole lines, so it relies on the checks
 * made in BeginFrame.
 */
#include "imaging/scan/SaneImageAssembler.h"

#include "imaging/io/ImageLimits.h"

#include <algorithm>
#include <cstring>

namespace {

bool Refuse(QString* why, const QString& text)
{
    // The result is false in every case, so a caller can store the reason and fail in one return
    // statement. A null why just drops the text.
    if (why)
        *why = text;
    return false;
}

bool IsSingleColour(SaneImageAssembler::FrameKind kind)
{
    using K = SaneImageAssembler::FrameKind;
    return kind == K::Red || kind == K::Green || kind == K::Blue;
}

// Sample x of a line as a 16-bit value; a 1-bit sample is 0 or 0xFFFF
// (a set bit is full intensity here; gray inverts it).
quint16 Sample16(const std::uint8_t* line, int index, int depth)
{
    switch (depth) {
    case 1:
        // The leftmost sample sits in the highest bit. Index 10 is in byte 1 and is shifted down
        // by 7 - 2 = 5.
        return (line[index / 8] >> (7 - index % 8)) & 1 ? 0xFFFF : 0;
    case 8:
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes
        // 0x8080. Taking v >> 8 later gives the exact byte back.
        return quint16(line[index] * 257);
    default: {
        quint16 v;
        std::memcpy(&v, line + 2 * std::size_t(index), 2); // SANE sends host byte order
        return v;
    }
    }
}

} // namespace

std::size_t SaneImageAssembler::LineBytesNeeded(const FrameFormat& f) const
{
    const std::size_t samples = std::size_t(f.pixelsPerLine) * SamplesPerPixel(f.kind);
    // Bits round up to whole bytes: a 1-bit gray line of 10 pixels needs (10 + 7) / 8 = 2 bytes.
    // At 16 bits each sample takes 2.
    return f.depth == 1 ? (samples + 7) / 8 : samples * (f.depth / 8);
}

bool SaneImageAssembler::BeginFrame(const FrameFormat& format, QString* why)
{
    if (m_complete)
        return Refuse(why, QStringLiteral("Die Seite ist bereits vollständig."));
    if (format.depth != 1 && format.depth != 8 && format.depth != 16)
        return Refuse(why, QStringLiteral("Der Scanner liefert %1 Bit je Wert.").arg(format.depth));
    if (format.pixelsPerLine <= 0 || format.bytesPerLine <= 0 || format.lines == 0 || format.lines < -1)
        return Refuse(why, QStringLiteral("Der Scanner liefert kein Bildformat."));
    if (std::size_t(format.bytesPerLine) < LineBytesNeeded(format))
        return Refuse(why, QStringLiteral("Die Zeilenlänge des Scanners passt nicht zur Bildbreite."));
    // A single-colour frame is counted as RGB because the limit concerns the merged page: 3 bytes
    // per pixel at 8 bits, 6 at 16. One-bit samples count as a whole byte, since Image() expands
    // them.
    const int bytesPerPixel = SamplesPerPixel(IsSingleColour(format.kind) ? FrameKind::Rgb : format.kind)
        * (format.depth == 16 ? 2 : 1);
    // With an unknown height only the width can be checked here; Append() then tests the growing
    // height. Fits() receives why itself, hence the plain false.
    if (format.lines > 0 && !ImageLimits::Fits(format.pixelsPerLine, format.lines, bytesPerPixel, 1, why))
        return false;
    if (format.pixelsPerLine > int(ImageLimits::MaxSide))
        return Refuse(why, QStringLiteral("Das Bild ist zu breit."));

    if (!m_planes.empty()) {
        // Only the single-colour frames of a three-pass scan follow one another.
        const FrameFormat& first = m_format;
        const bool sameShape = format.pixelsPerLine == first.pixelsPerLine && format.lines == first.lines
            && format.depth == first.depth && format.bytesPerLine == first.bytesPerLine;
        if (!IsSingleColour(format.kind) || !IsSingleColour(first.kind) || !sameShape || m_inFrame)
            return Refuse(why, QStringLiteral("Die Teilbilder des Scanners passen nicht zusammen."));
        // Each colour may come once. Image() depends on this: three planes with distinct colours
        // fill its three channel slots without a gap.
        for (const Plane& p : m_planes)
            if (p.kind == format.kind)
                return Refuse(why, QStringLiteral("Der Scanner liefert ein Farbteilbild doppelt."));
        if (m_planes.size() >= 3)
            return Refuse(why, QStringLiteral("Der Scanner liefert zu viele Teilbilder."));
    }
    m_format = format;
    Plane plane;
    plane.kind = format.kind;
    if (format.lines > 0)
        plane.bytes.reserve(std::size_t(format.bytesPerLine) * std::size_t(format.lines));
    m_planes.push_back(std::move(plane));
    m_inFrame = true;
    return true;
}

bool SaneImageAssembler::Append(const std::uint8_t* data, std::size_t size, QString* why)
{
    if (!m_inFrame || m_planes.empty())
        return Refuse(why, QStringLiteral("Daten ohne Bildformat."));
    auto& bytes = m_planes.back().bytes;
    const std::size_t line = std::size_t(m_format.bytesPerLine);
    if (m_format.lines > 0) {
        // Anything past the announced height is dropped.
        const std::size_t cap = line * std::size_t(m_format.lines);
        // With a cap of 1000 bytes and 900 stored, a block of 300 adds only 100. The surplus still
        // counts as success, so reading can go on to the end of the frame.
        const std::size_t room = cap > bytes.size() ? cap - bytes.size() : 0;
        bytes.insert(bytes.end(), data, data + std::min(size, room));
        return true;
    }
    // Counts one line more than the whole ones, to cover a line just begun: 950 stored plus 120
    // new bytes at 100 per line give 11. The test comes before the insert, so a refused block
    // leaves the plane as it was.
    const std::uint64_t lines = (bytes.size() + size) / line + 1;
    const int bytesPerPixel = SamplesPerPixel(m_format.kind) * (m_format.depth == 16 ? 2 : 1);
    // The first colour pass is already measured as if all three planes were there, so an oversized
    // page fails early.
    const int planes = IsSingleColour(m_format.kind) ? 3 : 1;
    if (!ImageLimits::Fits(std::uint64_t(m_format.pixelsPerLine), lines, std::uint64_t(bytesPerPixel) * planes, 1, why))
        return false;
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

void SaneImageAssembler::EndFrame()
{
    if (!m_inFrame)
        return;
    m_inFrame = false;
    // The third colour completes the page even if the backend did not flag that frame as the last.
    // Once complete, BeginFrame() refuses further frames.
    if (m_format.lastFrame || (IsSingleColour(m_format.kind) && m_planes.size() == 3))
        m_complete = true;
}

bool SaneImageAssembler::Complete() const
{
    return m_complete;
}

int SaneImageAssembler::FramesExpected() const
{
    return IsSingleColour(m_format.kind) ? 3 : 1;
}

int SaneImageAssembler::Percent() const
{
    if (m_planes.empty() || m_format.lines <= 0)
        return -1;
    const double frameBytes = double(m_format.bytesPerLine) * m_format.lines;
    double done = 0;
    for (const Plane& p : m_planes)
        done += double(p.bytes.size());
    // The planes are summed over all expected frames. Halfway through the first of three colour
    // passes, 500 of 3 * 1000 bytes give 16 percent.
    const int percent = int(done * 100.0 / (frameBytes * FramesExpected()));
    return std::clamp(percent, 0, 100);
}

int SaneImageAssembler::WholeLines(const Plane& plane) const
{
    // The division drops an unfinished last line: 2550 bytes at 100 per line are 25 lines.
    // BeginFrame() has ruled out a divisor of 0.
    return int(plane.bytes.size() / std::size_t(m_format.bytesPerLine));
}

QImage SaneImageAssembler::Image() const
{
    if (m_planes.empty())
        return {};
    const int width = m_format.pixelsPerLine;
    const int depth = m_format.depth;
    const std::size_t stride = std::size_t(m_format.bytesPerLine);

    if (!IsSingleColour(m_format.kind)) {
        const Plane& p = m_planes.front();
        const int height = WholeLines(p);
        if (height <= 0)
            return {};
        if (p.kind == FrameKind::Gray) {
            QImage image(width, height, depth == 16 ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
            if (image.isNull())
                return {};
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* src = p.bytes.data() + stride * std::size_t(y);
                uchar* dst = image.scanLine(y);
                // Lines are copied one by one and only as wide as the pixels, because the
                // scanner's padding and QImage's own line alignment can differ.
                if (depth == 16)
                    std::memcpy(dst, src, std::size_t(width) * 2);
                else if (depth == 8)
                    std::memcpy(dst, src, std::size_t(width));
                else
                    for (int x = 0; x < width; ++x)
                        dst[x] = Sample16(src, x, 1) ? 0 : 255; // a set bit is black
            }
            return image;
        }
        QImage image(width, height, depth == 16 ? QImage::Format_RGBX64 : QImage::Format_RGB888);
        if (image.isNull())
            return {};
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = p.bytes.data() + stride * std::size_t(y);
            uchar* dst = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const quint16 v = Sample16(src, 3 * x + c, depth);
                    if (depth == 16)
                        reinterpret_cast<quint16*>(dst)[4 * x + c] = v;
                    else
                        dst[3 * x + c] = uchar(v >> 8);
                }
                // RGBX64 has four 16-bit values per pixel. The fourth is unused but has to be at
                // full value, as Qt expects of its X formats.
                if (depth == 16)
                    reinterpret_cast<quint16*>(dst)[4 * x + 3] = 0xFFFF;
            }
        }
        return image;
    }

    // Three-pass: one plane per colour, all three needed.
    if (m_planes.size() != 3)
        return {};
    const Plane* byChannel[3] = {};
    // Sorts the planes into red, green, blue, whatever order the passes came in.
    for (const Plane& p : m_planes)
        byChannel[p.kind == FrameKind::Red ? 0 : p.kind == FrameKind::Green ? 1 : 2] = &p;
    int height = WholeLines(*byChannel[0]);
    // A pass can end early, so the page is only as high as the shortest plane; reading further
    // would run past that plane's bytes.
    height = std::min({height, WholeLines(*byChannel[1]), WholeLines(*byChannel[2])});
    if (height <= 0)
        return {};
    QImage image(width, height, depth == 16 ? QImage::Format_RGBX64 : QImage::Format_RGB888);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        uchar* dst = image.scanLine(y);
        for (int c = 0; c < 3; ++c) {
            const std::uint8_t* src = byChannel[c]->bytes.data() + stride * std::size_t(y);
            for (int x = 0; x < width; ++x) {
                const quint16 v = Sample16(src, x, depth);
                if (depth == 16)
                    reinterpret_cast<quint16*>(dst)[4 * x + c] = v;
                else
                    dst[3 * x + c] = uchar(v >> 8);
            }
        }
        if (depth == 16)
            for (int x = 0; x < width; ++x)
                reinterpret_cast<quint16*>(dst)[4 * x + 3] = 0xFFFF;
    }
    return image;
}
