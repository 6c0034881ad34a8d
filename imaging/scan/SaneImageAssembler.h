#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// Builds one page from the frames SANE delivers: gray with 1, 8 or 16 bits
// (1 bit: a set bit is black), interleaved RGB, or three single-colour frames
// in any order. A frame of unknown height (lines -1) takes whole lines until
// its end; a known height caps what is kept. Bytes beyond the pixels of a
// line (padding) are skipped.
class SaneImageAssembler {
public:
    enum class FrameKind { Gray, Rgb, Red, Green, Blue };
    struct FrameFormat {
        FrameKind kind = FrameKind::Gray;
        bool lastFrame = true;
        int bytesPerLine = 0;
        int pixelsPerLine = 0;
        int lines = -1;   // -1: unknown until the frame ends
        int depth = 8;    // 1, 8 or 16 bits per sample
    };

    // Starts the next frame; false with a reason when the format cannot be
    // taken (bad sizes, a depth other than 1/8/16, a colour frame twice, a
    // three-pass frame that differs from the first, too large an image).
    bool BeginFrame(const FrameFormat& format, QString* why = nullptr);
    // Adds data of the current frame; false when the frame grows beyond the
    // image limits.
    bool Append(const std::uint8_t* data, std::size_t size, QString* why = nullptr);
    // The current frame is complete (its reading ended).
    void EndFrame();

    // True once the frame marked last has ended.
    bool Complete() const;
    // Share of the expected data read so far, 0-100; -1 while the height is unknown.
    int Percent() const;
    // The page; a null image when no whole line arrived or the frames do not make a page.
    QImage Image() const;

private:
    struct Plane {
        FrameKind kind = FrameKind::Gray;
        std::vector<std::uint8_t> bytes;
    };
    int SamplesPerPixel(FrameKind kind) const { return kind == FrameKind::Rgb ? 3 : 1; }
    std::size_t LineBytesNeeded(const FrameFormat& f) const;
    int WholeLines(const Plane& plane) const;
    int FramesExpected() const;

    FrameFormat m_format;
    std::vector<Plane> m_planes;
    bool m_inFrame = false;
    bool m_complete = false;
};
