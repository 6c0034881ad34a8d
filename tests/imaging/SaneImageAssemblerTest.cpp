/*
 * Feeds hand-made scanner frames to SaneImageAssembler and checks the finished QImage. A frame is
 * announced with BeginFrame, filled through Append in pieces of any size and closed with EndFrame;
 * once the frame marked as last has ended, Complete is true and Image can be taken. The tests
 * cover bit depths, line padding, colours sent as separate frames, unknown heights and formats
 * that BeginFrame must refuse.
 */
#include "imaging/scan/SaneImageAssembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Kind = SaneImageAssembler::FrameKind;
using Format = SaneImageAssembler::FrameFormat;

namespace {

// The default chunk of 3 bytes does not line up with most lines or 16-bit samples, so the
// assembler has to carry partial data from one Append to the next.
QImage Assemble(const std::vector<std::pair<Format, std::vector<std::uint8_t>>>& frames, int chunk = 3)
{
    SaneImageAssembler a;
    for (const auto& [format, bytes] : frames) {
        QString why;
        EXPECT_TRUE(a.BeginFrame(format, &why)) << why.toStdString();
        for (std::size_t i = 0; i < bytes.size(); i += std::size_t(chunk))
            EXPECT_TRUE(a.Append(bytes.data() + i, std::min<std::size_t>(std::size_t(chunk), bytes.size() - i)));
        a.EndFrame();
    }
    EXPECT_TRUE(a.Complete());
    return a.Image();
}

// The last flag comes at the end here so that it can default to true, while in Format it is the
// second member.
Format F(Kind kind, int bpl, int ppl, int lines, int depth, bool last = true)
{
    return Format{kind, last, bpl, ppl, lines, depth};
}

} // namespace

TEST(SaneImageAssembler, OneBitSetBitIsBlackAndPaddingIsSkipped)
{
    // 10 pixels in 2 bytes plus one byte of padding per line.
    const QImage image = Assemble({{F(Kind::Gray, 3, 10, 2, 1), {0b10000000, 0b01000000, 0xEE, 0xFF, 0xC0, 0xEE}}});
    ASSERT_EQ(image.size(), QSize(10, 2));
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
    // The highest bit is the leftmost pixel. 0b10000000 makes pixel 0 black, and 0b01000000 in the
    // second byte makes pixel 9 black.
    EXPECT_EQ(image.scanLine(0)[0], 0);
    EXPECT_EQ(image.scanLine(0)[1], 255);
    EXPECT_EQ(image.scanLine(0)[9], 0);
    EXPECT_EQ(image.scanLine(0)[8], 255);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(image.scanLine(1)[x], 0);
}

TEST(SaneImageAssembler, SixteenBitGrayAndRgbKeepTheirSamples)
{
    std::vector<std::uint8_t> gray(4);
    const quint16 g[] = {0x1234, 0xFEDC};
    // Copied from native integers, so the samples arrive in the byte order of the machine.
    std::memcpy(gray.data(), g, 4);
    const QImage g16 = Assemble({{F(Kind::Gray, 4, 2, 1, 16), gray}});
    ASSERT_EQ(g16.format(), QImage::Format_Grayscale16);
    EXPECT_EQ(reinterpret_cast<const quint16*>(g16.constScanLine(0))[1], 0xFEDC);

    std::vector<std::uint8_t> rgb(6);
    const quint16 c[] = {0x1000, 0x2000, 0x3000};
    std::memcpy(rgb.data(), c, 6);
    const QImage c16 = Assemble({{F(Kind::Rgb, 6, 1, 1, 16), rgb}});
    ASSERT_EQ(c16.format(), QImage::Format_RGBX64);
    const quint16* p = reinterpret_cast<const quint16*>(c16.constScanLine(0));
    EXPECT_EQ(p[0], 0x1000);
    EXPECT_EQ(p[2], 0x3000);
    // The format has a fourth channel that the scanner does not send; it must be filled as opaque.
    EXPECT_EQ(p[3], 0xFFFF);
}

TEST(SaneImageAssembler, ThreePassFramesInAnyOrder)
{
    // Only the final frame carries the last flag. The colour comes from the frame's kind, not its
    // position, so the second pixel is 11, 21, 31.
    const QImage image = Assemble({{F(Kind::Blue, 2, 2, 1, 8, false), {30, 31}},
        {F(Kind::Red, 2, 2, 1, 8, false), {10, 11}}, {F(Kind::Green, 2, 2, 1, 8, true), {20, 21}}});
    ASSERT_EQ(image.format(), QImage::Format_RGB888);
    EXPECT_EQ(image.pixelColor(1, 0), QColor(11, 21, 31));
}

TEST(SaneImageAssembler, UnknownHeightTakesWholeLinesAndKnownHeightCaps)
{
    // A height of -1 means unknown. Five bytes at two per line make two lines, with one byte left
    // over.
    const QImage open = Assemble({{F(Kind::Gray, 2, 2, -1, 8), {1, 2, 3, 4, 5}}});
    EXPECT_EQ(open.size(), QSize(2, 2)); // the half line at the end is dropped
    // With the height known to be 1, the second line is dropped, yet Append still accepts it.
    const QImage capped = Assemble({{F(Kind::Gray, 2, 2, 1, 8), {1, 2, 3, 4}}});
    EXPECT_EQ(capped.size(), QSize(2, 1));

    SaneImageAssembler a;
    ASSERT_TRUE(a.BeginFrame(F(Kind::Gray, 2, 2, -1, 8)));
    const std::uint8_t line[2] = {1, 2};
    a.Append(line, 2);
    // Without a height there is no total to measure against, so no percentage can be given.
    EXPECT_EQ(a.Percent(), -1);
}

TEST(SaneImageAssembler, RefusesFormatsItCannotTake)
{
    struct Case {
        const char* name;
        std::vector<Format> frames;
    };
    // For the short line, two RGB pixels at 8 bits need 6 bytes but only 5 are declared. The last
    // two cases are refused only at their second frame, which repeats a colour or differs in size
    // from the first.
    const Case cases[] = {
        {"depth 4", {F(Kind::Gray, 2, 4, 1, 4)}},
        {"line shorter than pixels", {F(Kind::Rgb, 5, 2, 1, 8)}},
        {"no pixels", {F(Kind::Gray, 1, 0, 1, 8)}},
        {"too large", {F(Kind::Gray, 70000, 70000, 70000, 8)}},
        {"colour twice", {F(Kind::Red, 1, 1, 1, 8, false), F(Kind::Red, 1, 1, 1, 8, false)}},
        {"shapes differ", {F(Kind::Red, 1, 1, 1, 8, false), F(Kind::Green, 2, 2, 1, 8, false)}},
    };
    for (const Case& c : cases) {
        SaneImageAssembler a;
        bool ok = true;
        QString why;
        for (const Format& f : c.frames) {
            ok = a.BeginFrame(f, &why);
            if (!ok)
                break;
            // One byte completes a 1 x 1 frame of 8 bits, so the next BeginFrame follows a
            // finished frame.
            const std::uint8_t byte = 0;
            a.Append(&byte, 1);
            a.EndFrame();
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
}
