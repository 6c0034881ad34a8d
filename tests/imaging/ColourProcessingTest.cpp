/*
 * Checks the image operations of ColourProcessing on bitmaps small enough to work out by hand. The
 * tests build a bitmap with a helper or pixel by pixel, let an operation change it in place, and
 * compare its bytes, single pixels or size with known numbers. Because the operations overwrite
 * their argument, a test that needs the original afterwards works on a copy.
 */
#include "imaging/load/ColourProcessing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Fills the buffer as one run, which relies on rows without padding: 3 × 2 pixels take exactly six
// bytes. The list must hold at least width × height values.
PixelBitmap Gray8(int width, int height, const std::vector<int>& values)
{
    PixelBitmap bitmap;
    bitmap.Allocate(width, height, 1, 8);
    for (int i = 0; i < width * height; ++i)
        bitmap.Data()[i] = std::uint8_t(values[std::size_t(i)]);
    return bitmap;
}

// Returns the raw bytes, for RGB three in a row per pixel, as int so that a failed comparison
// prints numbers and not characters.
std::vector<int> Values(const PixelBitmap& bitmap)
{
    return std::vector<int>(bitmap.Data(), bitmap.Data() + bitmap.SizeInBytes());
}

// The bytes run 3, 10, 17 and so on modulo 256. As 7 is odd, none repeats within 256 bytes, so any
// swapped pixel or channel shows.
PixelBitmap Rgb(int width, int height)
{
    PixelBitmap bitmap;
    bitmap.Allocate(width, height, 3, 24);
    for (std::size_t i = 0; i < bitmap.SizeInBytes(); ++i)
        bitmap.Data()[i] = std::uint8_t(i * 7 + 3);
    return bitmap;
}

} // namespace

TEST(ColourProcessingTest, SharpenKernelsFollowTheirArithmeticWithRepeatedEdges)
{
    // 3 × 3 image; centre 100, neighbours 50 / 10 etc.
    const PixelBitmap source = Gray8(3, 3, { 10, 50, 10, 50, 100, 50, 10, 50, 10 });
    PixelBitmap plus = source;
    // Both kernels sum to 1, so flat areas would keep their value, and results are clamped to 0 to
    // 255. Neighbours must be read from the unchanged image: had the top left already become 0,
    // the top middle would come out as 90 instead of 80.
    ColourProcessing::Convolve3x3(plus, { 0, -1, 0, -1, 5, -1, 0, -1, 0 }, 1);
    // Centre: 5·100 − 4·50 = 300 -> 255. Top-left (edges repeat): 5·10 − (10 + 50 + 10 + 50) = −70 -> 0.
    // Top middle: 5·50 − (50 + 10 + 10 + 100) = 80.
    EXPECT_EQ(Values(plus), (std::vector<int> { 0, 80, 0, 80, 255, 80, 0, 80, 0 }));

    // With a single row the edge repeats above and below, so each column counts three times.
    PixelBitmap more = Gray8(3, 1, { 20, 30, 40 });
    ColourProcessing::Convolve3x3(more, { -1, -1, -1, -1, 9, -1, -1, -1, -1 }, 1);
    // Middle: 9·30 − (3·20 + 2·30 + 3·40) = 30; left: 9·20 − (5·20 + 3·30) = −10 -> 0;
    // right: 9·40 − (3·30 + 5·40) = 70.
    EXPECT_EQ(Values(more), (std::vector<int> { 0, 30, 70 }));
}

TEST(ColourProcessingTest, NegativeFlipsAndQuarterTurnsAreExact)
{
    PixelBitmap image = Gray8(3, 2, { 1, 2, 3, 4, 5, 6 });
    PixelBitmap negative = image;
    ColourProcessing::Negative(negative);
    EXPECT_EQ(Values(negative), (std::vector<int> { 254, 253, 252, 251, 250, 249 }));

    // Width is checked besides the bytes because a quarter turn makes 2 × 3 out of 3 × 2. Lambdas
    // without captures convert to the plain function pointer.
    struct Case {
        const char* name;
        void (*apply)(PixelBitmap&);
        int width;
        std::vector<int> expected;
    };
    const Case cases[] = {
        { "flip horizontal", [](PixelBitmap& b) { ColourProcessing::FlipHorizontal(b); }, 3, { 3, 2, 1, 6, 5, 4 } },
        { "flip vertical", [](PixelBitmap& b) { ColourProcessing::FlipVertical(b); }, 3, { 4, 5, 6, 1, 2, 3 } },
        // 90° turns counter-clockwise: the former top-right pixel ends top left.
        { "rotate 90", [](PixelBitmap& b) { ColourProcessing::Rotate(b, 90, 0xFFFFFF); }, 2, { 3, 6, 2, 5, 1, 4 } },
        { "rotate -90", [](PixelBitmap& b) { ColourProcessing::Rotate(b, -90, 0xFFFFFF); }, 2, { 4, 1, 5, 2, 6, 3 } },
        { "rotate 180", [](PixelBitmap& b) { ColourProcessing::Rotate(b, 180, 0xFFFFFF); }, 3, { 6, 5, 4, 3, 2, 1 } },
        { "rotate 360", [](PixelBitmap& b) { ColourProcessing::Rotate(b, 360, 0xFFFFFF); }, 3, { 1, 2, 3, 4, 5, 6 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelBitmap b = image;
        c.apply(b);
        EXPECT_EQ(b.Width(), c.width);
        EXPECT_EQ(Values(b), c.expected);
    }

    // RGB pixels move as a whole.
    PixelBitmap rgb = Rgb(2, 1);
    const std::vector<int> before = Values(rgb);
    ColourProcessing::FlipHorizontal(rgb);
    EXPECT_EQ(Values(rgb), (std::vector<int> { before[3], before[4], before[5], before[0], before[1], before[2] }));
}

TEST(ColourProcessingTest, FreeRotationEnlargesTheCanvasWithAWhiteBackground)
{
    PixelBitmap image;
    image.Allocate(40, 20, 3, 24); // black
    // 60 × 0.7071 is 42.4, rounded up to 43 so that the turned image fits.
    ColourProcessing::Rotate(image, 45, 0xFFFFFF);
    EXPECT_EQ(image.Width(), 43); // ceil((40 + 20)·cos 45°)
    EXPECT_EQ(image.Height(), 43);
    EXPECT_EQ(image.Line(0)[0], 255); // corner: background
    EXPECT_EQ(image.Line(21)[21 * 3], 0); // centre: the image
}

TEST(ColourProcessingTest, FalseColourMapsRedByTheTableInsideTheRectangleOnly)
{
    PixelBitmap image;
    image.Allocate(4, 1, 3, 24);
    const int reds[] = { 0, 100, 128, 255 };
    for (int x = 0; x < 4; ++x) {
        image.Line(0)[3 * x] = std::uint8_t(reds[x]);
        image.Line(0)[3 * x + 1] = 77;
    }
    std::atomic_bool cancel { false };
    // The right edge is exclusive, so x runs from 1 to 3 and pixel 0 stays. Only red selects the
    // colour; the green 77 is overwritten.
    ASSERT_TRUE(ColourProcessing::FalseColour(image, HalfOpenRect(1, 0, 4, 1), &cancel));
    EXPECT_EQ(Values(image), (std::vector<int> { 0, 77, 0,            // outside: unchanged
                                                 55, 200, 0,          // i = 100: (255 − 200, 200, 0)
                                                 0, 255, 1,           // i = 128: (0, 511 − 256, 256 − 255)
                                                 0, 1, 255 }));       // i = 255

    PixelBitmap untouched = Rgb(3, 3);
    const PixelBitmap copy = untouched;
    // Left equals right, so the rectangle is empty: nothing changes, and the call still reports
    // success.
    ASSERT_TRUE(ColourProcessing::FalseColour(untouched, HalfOpenRect(2, 2, 2, 3), &cancel));
    EXPECT_EQ(untouched, copy);

    // Gray input becomes RGB; a set stop flag ends the walk early.
    PixelBitmap gray = Gray8(2, 2, { 0, 0, 0, 0 });
    // Set before the call, yet the first line is still coloured and the bitmap already converted
    // to 24 bits: the flag ends the walk between lines and does not undo anything.
    cancel = true;
    EXPECT_FALSE(ColourProcessing::FalseColour(gray, HalfOpenRect(0, 0, 2, 2), &cancel));
    EXPECT_EQ(gray.BitCount(), 24);
    EXPECT_EQ(gray.Line(1)[0], 0); // second line not reached
    EXPECT_EQ(gray.Line(0)[0], 255);
}

// The steps run in turn on one bitmap, so a deviation in any of them shows in the final
// comparison. Neutral is 1.0 for gamma and 0 for the other amounts; at angle 0 the last argument
// of RotateAndCrop has no effect.
TEST(ColourProcessingTest, NeutralValuesLeaveThePixelsAlone)
{
    const PixelBitmap image = Rgb(5, 4);
    PixelBitmap b = image;
    ColourProcessing::HslVariation(b, 0, 0, 0);
    ColourProcessing::BrightnessContrast(b, 0, 0);
    ColourProcessing::Gamma(b, 1.0);
    ColourProcessing::AdjustTemperature(b, 0);
    ColourProcessing::RotateAndCrop(b, 0, 0.5);
    EXPECT_EQ(b, image);
}

TEST(ColourProcessingTest, OwnStepsMoveValuesTheDocumentedWay)
{
    PixelBitmap b = Gray8(2, 1, { 64, 200 });
    // 10 means ten percent of 255: 64 + 25.5 = 89.5 becomes 90.
    ColourProcessing::BrightnessContrast(b, 10, 0);
    EXPECT_EQ(Values(b), (std::vector<int> { 90, 226 })); // + 25.5, rounded
    b = Gray8(2, 1, { 64, 255 });
    ColourProcessing::Gamma(b, 2.0);
    EXPECT_EQ(Values(b), (std::vector<int> { 128, 255 })); // 255·√(64/255)
    // The window is larger than the image, so every pixel depends on the edge handling; the lone 0
    // is outvoted everywhere.
    b = Gray8(3, 3, { 9, 9, 9, 9, 0, 9, 9, 9, 9 });
    ColourProcessing::Median5x5(b);
    EXPECT_EQ(Values(b), std::vector<int>(9, 9));
    b = Gray8(4, 1, { 50, 60, 70, 80 });
    // Stretches 50 to 80 over the full range: (60 − 50) · 255 / 30 = 85.
    ColourProcessing::AutoEnhance(b);
    EXPECT_EQ(Values(b), (std::vector<int> { 0, 85, 170, 255 }));

    // Crop rotation keeps the centre and the aspect, without background corners.
    PixelBitmap wide;
    // One uniform value above the 8-bit range: a background pixel in a corner or a loss of depth
    // would show at once.
    wide.Allocate(60, 40, 1, 16);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            wide.SetGrayAt(x, y, 1000);
    ColourProcessing::RotateAndCrop(wide, 10, 0);
    EXPECT_EQ(wide.BitCount(), 16);
    // Whole pixel sizes cannot always hit 60 / 40 exactly, hence the tolerance.
    EXPECT_NEAR(double(wide.Width()) / wide.Height(), 1.5, 0.05);
    EXPECT_LT(wide.Width(), 60);
    EXPECT_EQ(wide.GrayAt(0, 0), 1000);
    EXPECT_EQ(wide.GrayAt(wide.Width() - 1, wide.Height() - 1), 1000);
}
