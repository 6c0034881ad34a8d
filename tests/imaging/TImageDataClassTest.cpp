/*
 * Exercises the gray pixel buffer on small hand-calculated images, then the conversion between
 * PixelBitmap and that buffer. The buffer tests mostly fill an image row by row, run an operation
 * in place and compare the whole pixel vector, so a change outside the region shows up too. The
 * conversion tests load a bitmap into a filter object, look at its source and result buffers and
 * write the pixels back. Cached statistics, the region and the inverted flag are state that
 * outlives single calls, so the order of calls inside a test matters.
 */
#include "imaging/gray/TImageDataClass.h"
#include "imaging/gray/TImageDataFilterSubExClass.h"
#include "imaging/io/PixelBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A buffer of the given size filled row by row from values.
std::unique_ptr<TImageDataClass> MakeBuffer(std::uint32_t width, std::uint32_t height,
                                            const std::vector<std::uint16_t>& values, std::uint32_t bits = 16)
{
    auto buffer = std::make_unique<TImageDataClass>();
    // The same number goes in as the value depth and as the storage depth. The checks here are
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_TRUE(buffer->Allocate(width, height, 1, bits, int(bits)));
    EXPECT_EQ(values.size(), std::size_t(width) * height);
    // The copy runs over the length of values and not of the buffer, so a list longer than width
    // times height would write past the end.
    std::copy(values.begin(), values.end(), buffer->Pixels());
    return buffer;
}

// Copies the whole image whatever the region is, which lets a test prove that pixels outside the
// region were left alone.
std::vector<std::uint16_t> PixelsOf(const TImageDataClass& buffer)
{
    return std::vector<std::uint16_t>(buffer.Pixels(), buffer.Pixels() + buffer.PixelCount());
}

} // namespace

TEST(TImageDataClassTest, NewBufferIsEmptyAndAllocateZeroFills)
{
    TImageDataClass buffer;
    EXPECT_EQ(buffer.Width(), 0u);
    EXPECT_FALSE(buffer.HasPixels());
    EXPECT_FALSE(buffer.HasSnapshot());
    EXPECT_EQ(buffer.Channels(), 1);
    EXPECT_EQ(buffer.Bits(), 0u);
    EXPECT_EQ(buffer.RoiRight(), 0);
    EXPECT_EQ(buffer.GetPixel(0, 0), 0);

    ASSERT_TRUE(buffer.Allocate(4, 3, 1, 12, 16));
    EXPECT_EQ(PixelsOf(buffer), std::vector<std::uint16_t>(12, 0));
    EXPECT_EQ(buffer.RoiRight(), 4);
    EXPECT_EQ(buffer.RoiBottom(), 3);
    // The maximum comes from the fourth argument, 12 bits, giving 4096 - 1 = 4095. The 16 in the
    // last argument plays no part in it.
    EXPECT_EQ(buffer.GetMaxValue(), 4095);

    // The statistics flag survives a new allocation.
    buffer.SetPixel(1, 1, 7);
    EXPECT_EQ(buffer.GetMax(), 7);
    // GetMax has just raised the flag. Since allocation does not lower it, the extremes of new
    // pixels have to be requested with ComputeMinMax.
    ASSERT_TRUE(buffer.Allocate(2, 2, 1, 16, 16));
    EXPECT_TRUE(buffer.StatisticsValid());

    // A refused allocation also gives up the 2 x 2 image held before, so callers cannot fall back
    // on the old pixels after a failure.
    EXPECT_FALSE(buffer.Allocate(0, 5, 1, 16, 16));
    EXPECT_FALSE(buffer.HasPixels());
    // 70000 x 2 is only 140000 pixels, so here the length of a side is refused and not the area.
    // The next call asks for 400000000 pixels.
    EXPECT_FALSE(buffer.Allocate(70000, 2, 1, 16, 16));
    EXPECT_FALSE(buffer.Allocate(20000, 20000, 1, 16, 16));
    EXPECT_FALSE(buffer.HasPixels());
}

TEST(TImageDataClassTest, MaximumValueFollowsBits)
{
    // A depth of 24 means three channels of 8 bits and so gives 255. A depth without a rule gives
    // 0 and not the power of two: 10 bits do not yield 1023.
    const std::pair<std::uint32_t, int> cases[] = { { 8, 255 }, { 24, 255 }, { 12, 4095 }, { 16, 65535 }, { 10, 0 },
                                                    { 0, 0 } };
    for (const auto& [bits, expected] : cases) {
        TImageDataClass buffer;
        buffer.Allocate(1, 1, 1, bits, int(bits));
        EXPECT_EQ(buffer.GetMaxValue(), expected) << bits;
    }
}

TEST(TImageDataClassTest, AssignCopiesFormatPixelsAndOnlyWithSnapshotTheSnapshot)
{
    auto source = MakeBuffer(3, 1, { 1, 2, 3 }, 12);
    source->SetInverted(true);
    source->SetRoi(1, 0, 2, 1);
    // The snapshot is taken before pixel 0 changes from 1 to 9, so the checks below can tell
    // snapshot values from current ones.
    ASSERT_TRUE(source->MakeSnapshot());
    source->SetPixel(0, 0, 9);

    TImageDataClass copy;
    copy.Assign(source.get());
    EXPECT_TRUE(copy.Inverted());
    EXPECT_EQ(copy.Bits(), 12u);
    EXPECT_EQ(PixelsOf(copy), (std::vector<std::uint16_t> { 9, 2, 3 }));
    // The region of the source, columns 1 to 2, is not taken over. The copy starts with a region
    // over its full width, 0 to 3.
    EXPECT_EQ(copy.RoiLeft(), 0);
    EXPECT_EQ(copy.RoiRight(), 3);
    EXPECT_FALSE(copy.HasSnapshot());

    TImageDataClass withSnapshot;
    withSnapshot.AssignWithSnapshot(source.get());
    ASSERT_TRUE(withSnapshot.HasSnapshot());
    // 1 is the value from before the change. A 9 here would mean that the current pixels had been
    // copied in place of the snapshot.
    EXPECT_EQ(withSnapshot.Snapshot()[0], 1);
    EXPECT_EQ(withSnapshot.SnapshotWidth(), 3u);

    // A source without a snapshot removes the copy's.
    withSnapshot.AssignWithSnapshot(&copy);
    EXPECT_FALSE(withSnapshot.HasSnapshot());

    // Nothing from a null buffer; only the flag from an empty one.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Width(), 3u);
    TImageDataClass empty;
    copy.Assign(&empty);
    EXPECT_FALSE(copy.Inverted());
    // Unlike a null source, an empty source clears the target: the three pixels are gone together
    // with the flag.
    EXPECT_FALSE(copy.HasPixels());
}

TEST(TImageDataClassTest, RegionIsClampedToTheImage)
{
    auto buffer = MakeBuffer(4, 3, std::vector<std::uint16_t>(12, 0));
    // Each side is limited on its own. Right and bottom are exclusive, so the largest values they
    // can take are the width 4 and the height 3.
    buffer->SetRoi(-5, -5, 1000000, 1000000);
    EXPECT_EQ(buffer->RoiLeft(), 0);
    EXPECT_EQ(buffer->RoiTop(), 0);
    EXPECT_EQ(buffer->RoiRight(), 4);
    EXPECT_EQ(buffer->RoiBottom(), 3);
    buffer->SetRoi(1, 2, 3, 3);
    buffer->ResetRoi();
    EXPECT_EQ(buffer->RoiLeft(), 0);
    EXPECT_EQ(buffer->RoiBottom(), 3);
}

TEST(TImageDataClassTest, PixelAccessChecksOnlyTheLinearIndex)
{
    // The index is y * width + x and only that number is checked. (3, 0) gives 3, a valid index,
    // while (0, 2) gives 6, one past the end, and reads as 0.
    auto buffer = MakeBuffer(3, 2, { 1, 2, 3, 4, 5, 6 });
    EXPECT_EQ(buffer->GetPixel(3, 0), 4); // wraps into the next row
    EXPECT_EQ(buffer->GetPixel(0, 2), 0);
    EXPECT_EQ(buffer->GetPixel(-1, 0), 0);
    EXPECT_DOUBLE_EQ(buffer->GetPixelValue(2, 1), 6.0);
    // Writes outside the image are dropped without an error: the indices are 5 * 3 + 2 = 17 and
    // -4.
    buffer->SetPixel(2, 5, 99);
    buffer->SetPixel(-4, 0, 99);
    EXPECT_EQ(PixelsOf(*buffer), (std::vector<std::uint16_t> { 1, 2, 3, 4, 5, 6 }));

    std::uint16_t row[3];
    // Three values from x = 1 are the indices 1, 2 and 3, so the row read runs on into the next
    // row, just as GetPixel does.
    buffer->GetRow(1, 0, 3, row);
    EXPECT_EQ(std::vector<std::uint16_t>(row, row + 3), (std::vector<std::uint16_t> { 2, 3, 4 }));
    std::uint16_t column[3];
    // A column steps by the width: indices 2, 5 and 8. The last is outside and gives 0. PutColumn
    // below meets the same limit at index 6, so its 9 goes nowhere.
    buffer->GetColumn(2, 0, 3, column);
    EXPECT_EQ(std::vector<std::uint16_t>(column, column + 3), (std::vector<std::uint16_t> { 3, 6, 0 }));
    const std::uint16_t put[3] = { 7, 8, 9 };
    buffer->PutColumn(0, 0, 3, put);
    EXPECT_EQ(PixelsOf(*buffer), (std::vector<std::uint16_t> { 7, 2, 3, 8, 5, 6 }));
}

TEST(TImageDataClassTest, HistogramAndTableCoverTheRegion)
{
    auto buffer = MakeBuffer(3, 2, { 0, 1, 1, 2, 1, 70 });
    // Columns 1 and 2 of both rows hold 1, 1, 1 and 70. The counts are added to what bins already
    // contains, hence 10 + 3 = 13, and the caller has to clear the bins for a fresh histogram.
    buffer->SetRoi(1, 0, 3, 2);
    std::vector<std::uint32_t> bins(TImageDataClass::kHistogramBins, 0);
    bins[1] = 10;
    buffer->GetHistogram(bins.data());
    EXPECT_EQ(bins[0], 0u);
    EXPECT_EQ(bins[1], 13u);
    EXPECT_EQ(bins[70], 1u);

    // The low 16 bits of each entry; a value past the table takes the last.
    buffer->ApplyTable({ 5, 0x10006, 7 });
    // The 0 and the 2 in column 0 stay although the table has entries for them, because they lie
    // outside the region.
    EXPECT_EQ(PixelsOf(*buffer), (std::vector<std::uint16_t> { 0, 6, 6, 2, 6, 7 }));
}

TEST(TImageDataClassTest, EqualizeUsesSquareRootWeights)
{
    // Counts 1, 4, 1 give weights 1, 2, 1: S = 7, M = 200.
    auto buffer = MakeBuffer(3, 2, { 0, 10, 10, 10, 10, 200 }, 8);
    // The weights are square roots of the counts, and values between the ends count twice: 1 + 2 *
    // 2 + 2 * 1 = 7. Value 10 stands at 1 + 2 = 3, and 3 / 7 * 200 = 85.7 gives 86. Value 200
    // stands at 1 + 4 + 1 = 6, and 6 / 7 * 200 = 171.4 gives 171.
    buffer->Equalize();
    EXPECT_EQ(PixelsOf(*buffer), (std::vector<std::uint16_t> { 0, 86, 86, 86, 86, 171 }));

    auto extremes = MakeBuffer(2, 2, { 0, 65535, 65535, 0 });
    extremes->Equalize();
    EXPECT_EQ(PixelsOf(*extremes), (std::vector<std::uint16_t> { 0, 65535, 65535, 0 }));

    // Nothing below n: the sum is 0 and the region stays as it was.
    auto top = MakeBuffer(2, 1, { 255, 300 }, 8);
    top->Equalize();
    EXPECT_EQ(PixelsOf(*top), (std::vector<std::uint16_t> { 255, 300 }));
}

TEST(TImageDataClassTest, StretchRoundsHalfToEvenAndSurvivesAStaleMaximum)
{
    auto buffer = MakeBuffer(5, 1, { 1, 2, 3, 4, 5 });
    // The result is (value - minimum) / (maximum - minimum) * maximum, so the range grows down to
    // 0 and keeps its top: 2 gives 1.25 and so 1, 4 gives 3.75 and so 4.
    buffer->Stretch();
    // j = 3: 2 / 4 × 5 = 2.5 -> 2.
    EXPECT_EQ(PixelsOf(*buffer), (std::vector<std::uint16_t> { 0, 1, 2, 4, 5 }));

    auto constant = MakeBuffer(2, 2, { 40, 40, 40, 40 });
    // Minimum and maximum are equal here, so there is no range to divide by, and the defined
    // result is 0 and not the old value 40.
    constant->Stretch();
    EXPECT_EQ(PixelsOf(*constant), std::vector<std::uint16_t>(4, 0));

    auto stale = MakeBuffer(3, 1, { 1, 3, 5 });
    EXPECT_EQ(stale->GetMax(), 5);
    stale->SetPixel(1, 0, 900);
    // The cached maximum is still 5 while a pixel holds 900. The formula would give 899 / 4 * 5 =
    // 1123.75, which is limited to the cached maximum 5.
    stale->Stretch();
    EXPECT_EQ(PixelsOf(*stale), (std::vector<std::uint16_t> { 0, 5, 5 }));
}

TEST(TImageDataClassTest, Mean3x3RepeatsTheEdgesAndKeepsToTheRegion)
{
    auto single = MakeBuffer(1, 1, { 1234 });
    single->Mean3x3();
    EXPECT_EQ(single->GetPixel(0, 0), 1234);

    auto buffer = MakeBuffer(3, 3, { 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    buffer->Mean3x3();
    // Corner (0, 0): 1 1 2 / 1 1 2 / 4 4 5 = 21 -> 25 / 9; centre 49 / 9; corner (2, 2) 73 / 9.
    EXPECT_EQ(buffer->GetPixel(0, 0), 2);
    EXPECT_EQ(buffer->GetPixel(1, 1), 5);
    EXPECT_EQ(buffer->GetPixel(2, 2), 8);

    auto part = MakeBuffer(3, 3, { 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    // The region decides which pixels are written, not which are read. Its only pixel averages
    // neighbours from the whole image, (69 + 4) / 9 = 8; with the edges repeated at the region
    // border it would stay 9.
    part->SetRoi(2, 2, 3, 3);
    part->Mean3x3();
    EXPECT_EQ(PixelsOf(*part), (std::vector<std::uint16_t> { 1, 2, 3, 4, 5, 6, 7, 8, 8 }));
}

TEST(TImageDataClassTest, InvertMirrorsBetweenMinimumAndMaximum)
{
    auto buffer = MakeBuffer(4, 1, { 100, 1000, 550, 101 });
    // Each value becomes minimum + maximum - value, here 1100 - value, so 550 maps to itself.
    buffer->Invert();
    EXPECT_EQ(PixelsOf(*buffer), (std::vector<std::uint16_t> { 1000, 100, 550, 999 }));

    auto part = MakeBuffer(2, 1, { 100, 1000 });
    part->SetRoi(0, 0, 1, 1);
    // The extremes come from the whole image even with a smaller region: 1100 - 100 = 1000.
    // Extremes of the one-pixel region would have left 100 in place.
    part->Invert();
    EXPECT_EQ(PixelsOf(*part), (std::vector<std::uint16_t> { 1000, 1000 }));

    // An empty or inverted region changes nothing.
    auto none = MakeBuffer(2, 1, { 100, 1000 });
    // Left 2 lies at the image border and beyond right 1, so no column remains for the operations
    // below.
    none->SetRoi(2, 0, 1, 1);
    none->Invert();
    none->Equalize();
    none->Mean3x3();
    EXPECT_EQ(PixelsOf(*none), (std::vector<std::uint16_t> { 100, 1000 }));
}

TEST(TImageDataClassTest, FlipsAndQuarterTurns)
{
    // 1 2 3
    // 4 5 6
    const std::vector<std::uint16_t> values { 1, 2, 3, 4, 5, 6 };
    auto h = MakeBuffer(3, 2, values);
    h->SetRoi(0, 0, 1, 1); // mirrors ignore the region
    h->FlipHorizontal();
    EXPECT_EQ(PixelsOf(*h), (std::vector<std::uint16_t> { 3, 2, 1, 6, 5, 4 }));
    auto v = MakeBuffer(3, 2, values);
    v->FlipVertical();
    EXPECT_EQ(PixelsOf(*v), (std::vector<std::uint16_t> { 4, 5, 6, 1, 2, 3 }));

    auto source = MakeBuffer(3, 2, values, 12);
    source->SetInverted(true);
    auto left = source->Rotate90Left();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->Width(), 2u);
    EXPECT_EQ(left->Height(), 3u);
    EXPECT_TRUE(left->Inverted());
    EXPECT_EQ(left->Bits(), 12u);
    // Counter-clockwise: the former top-right pixel is now top-left.
    EXPECT_EQ(PixelsOf(*left), (std::vector<std::uint16_t> { 3, 6, 2, 5, 1, 4 }));
    auto right = source->Rotate90Right();
    EXPECT_EQ(PixelsOf(*right), (std::vector<std::uint16_t> { 4, 1, 5, 2, 6, 3 }));
    // A buffer without pixels has nothing to turn, and the result is null, so callers have to test
    // the returned pointer.
    EXPECT_FALSE(TImageDataClass().Rotate90Left());

    const std::pair<double, std::vector<std::uint16_t>> turns[] = {
        { 90, { 3, 6, 2, 5, 1, 4 } }, { -270, { 3, 6, 2, 5, 1, 4 } }, { -90, { 4, 1, 5, 2, 6, 3 } },
        { 270, { 4, 1, 5, 2, 6, 3 } }, { 0, values }, { 360, values },
    };
    // In quarter turns 90 matches Rotate90Left and -90 matches Rotate90Right, counter-clockwise
    // for positive angles. Rotate works in place, so the width becomes the old height and the
    // region is set again to the full new size.
    for (const auto& [angle, expected] : turns) {
        auto buffer = MakeBuffer(3, 2, values);
        buffer->Rotate(false, angle);
        EXPECT_EQ(PixelsOf(*buffer), expected) << angle;
        EXPECT_EQ(buffer->Width(), expected == values ? 3u : 2u) << angle;
        EXPECT_EQ(buffer->RoiRight(), int(buffer->Width())) << angle;
    }
}

TEST(TImageDataClassTest, FreeAngleTurnsClockwiseForPositiveAngles)
{
    // One bright pixel at the top centre of a 7 × 7 image.
    std::vector<std::uint16_t> values(49, 0);
    values[3] = 500;
    auto buffer = MakeBuffer(7, 7, values);
    // Relative to the centre (3, 3) the pixel lies at (0, -3). A clockwise turn by 45 degrees
    // takes it to about (2.1, -2.1), which is pixel (5, 1). The image keeps its size.
    buffer->Rotate(false, 45);
    EXPECT_EQ(buffer->GetPixel(5, 1), 500);
    EXPECT_EQ(buffer->GetPixel(1, 1), 0);
    EXPECT_EQ(buffer->GetPixel(3, 0), 0);

    auto half = MakeBuffer(3, 3, { 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    half->Rotate(false, 180);
    EXPECT_EQ(PixelsOf(*half), (std::vector<std::uint16_t> { 9, 8, 7, 6, 5, 4, 3, 2, 1 }));

    // Interpolated: a flat image stays flat inside; what comes from outside is 0.
    auto flat = MakeBuffer(9, 9, std::vector<std::uint16_t>(81, 700));
    // Points near the centre find four neighbours of 700. The corner (0, 0) maps to a place
    // outside the 9 x 9 image and becomes 0, since the canvas does not grow with the turn.
    flat->Rotate(true, 30);
    EXPECT_EQ(flat->GetPixel(4, 4), 700);
    EXPECT_EQ(flat->GetPixel(3, 5), 700);
    EXPECT_EQ(flat->GetPixel(0, 0), 0);
    EXPECT_EQ(flat->Width(), 9u);
}

TEST(TImageDataClassTest, Interpolation)
{
    // The weight is even in t and 0 from distance 2 on. Halfway between pixels the four weights
    // are -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1, so flat areas keep their value.
    const std::pair<double, double> cubic[] = { { 0, 1 },       { 0.5, 0.5625 }, { -0.5, 0.5625 }, { 1, 0 },
                                                { 1.5, -0.0625 }, { -1.5, -0.0625 }, { 2, 0 },      { 3, 0 } };
    for (const auto& [t, expected] : cubic)
        EXPECT_DOUBLE_EQ(TImageDataClass::Cubic(t), expected) << t;

    auto square = MakeBuffer(2, 2, { 0, 100, 200, 300 });
    EXPECT_DOUBLE_EQ(square->GetInterpolatedPixel(0.5, 0.5), 150);
    EXPECT_NEAR(square->GetInterpolatedPixel(1, 0), 99.9, 1e-9); // x at the last column becomes 0.999
    EXPECT_DOUBLE_EQ(square->GetInterpolatedPixel(-3, 0), 0);
    EXPECT_DOUBLE_EQ(square->GetBilinearInterpolatedPixel(-1.5, 0), 0);
    // The nearest pixel, (0, 1), holds 200, so this 0 shows that the function returns 0 outside
    // the image and does not move the point to the edge.
    EXPECT_DOUBLE_EQ(square->GetBilinearInterpolatedPixel(0, 2), 0);
    EXPECT_DOUBLE_EQ(square->GetBicubicInterpolatedPixel(0.5, 0.5), 150); // at the border: bilinear

    // A ramp 0, 10, 20, … is reproduced between pixels.
    std::vector<std::uint16_t> ramp(25);
    for (int i = 0; i < 25; ++i)
        ramp[std::size_t(i)] = std::uint16_t(10 * (i % 5));
    auto buffer = MakeBuffer(5, 5, ramp, 8);
    // Across 10, 20, 30, 40 the sum is -0.0625 * 50 + 0.5625 * 50 = 25, the exact value on the
    // ramp.
    EXPECT_DOUBLE_EQ(buffer->GetBicubicInterpolatedPixel(2.5, 2), 25);

    // Limited to the value range of the bits: unlimited these would be 271.3 and -16.3.
    auto step = MakeBuffer(8, 5, std::vector<std::uint16_t>(40, 0), 8);
    for (int y = 0; y < 5; ++y)
        for (int x = 4; x < 8; ++x)
            step->SetPixel(x, y, 255);
    // At 4.2 the pixel in column 3 is 0 and has the weight -0.064, so the others sum to 1.064 *
    // 255 = 271.3. At 2.8 only column 4 is bright, with that same negative weight.
    EXPECT_DOUBLE_EQ(step->GetBicubicInterpolatedPixel(4.2, 2), 255);
    EXPECT_DOUBLE_EQ(step->GetBicubicInterpolatedPixel(2.8, 2), 0);
    EXPECT_NEAR(step->GetBicubicInterpolatedPixel(3.5, 2), 127.5, 1e-9);
}

TEST(TImageDataClassTest, DoublesRoundHalfToEvenIntoTheLowBits)
{
    auto buffer = MakeBuffer(7, 1, { 1, 2, 3, 4, 5, 6, 7 });
    const std::vector<double> doubles = buffer->ToDoubles();
    EXPECT_EQ(doubles, (std::vector<double> { 1, 2, 3, 4, 5, 6, 7 }));
    const double values[] = { 0.5, 1.5, 2.5, -1, 65536, 65535.4, 70000.5 };
    // Values are not limited but keep their low 16 bits: -1 becomes 65535, 65536 becomes 0, and
    // 70000.5 rounds to the even 70000 and leaves 70000 - 65536 = 4464. The array must hold one
    // value for each of the 7 pixels.
    buffer->FromDoubles(values);
    EXPECT_EQ(PixelsOf(*buffer), (std::vector<std::uint16_t> { 0, 2, 2, 65535, 0, 65535, 4464 }));
}

TEST(TImageDataClassTest, StatisticsAreCachedAtTheFirstRequest)
{
    auto buffer = MakeBuffer(3, 1, { 40, 7, 900 });
    EXPECT_FALSE(buffer->StatisticsValid());
    EXPECT_EQ(buffer->GetMax(), 900);
    EXPECT_EQ(buffer->GetMin(), 7);
    // SetPixel does not lower the valid flag, so GetMax keeps answering 900 until ComputeMinMax
    // reads the pixels again.
    buffer->SetPixel(0, 0, 5000);
    EXPECT_EQ(buffer->GetMax(), 900);
    buffer->ComputeMinMax();
    EXPECT_EQ(buffer->GetMax(), 5000);
}

// ---- bitmap conversion ------------------------------------------------------

namespace {

PixelBitmap Gray16(int width, int height, const std::vector<std::uint16_t>& values)
{
    PixelBitmap bitmap;
    EXPECT_TRUE(bitmap.Allocate(width, height, 1, 16));
    // The index runs row by row, so values needs width * height entries in the same order as
    // MakeBuffer takes them.
    for (int i = 0; i < width * height; ++i)
        bitmap.SetGrayAt(i % width, i / width, values[std::size_t(i)]);
    return bitmap;
}

} // namespace

TEST(TImageDataFilterSubExClassTest, SixteenBitPixelsAreInvertedWithinTheirStoredBits)
{
    struct Case {
        std::uint16_t value;
        int bitsStored;
        bool invert;
        std::uint16_t expected;
    };
    const Case cases[] = {
        { 1000, 12, true, 3095 }, { 1000, 16, true, 64535 }, { 1000, 12, false, 1000 },
        { 5000, 12, true, 0 }, // above the stored bits: limited first
        { 1000, 0, true, 64535 }, { 1000, 20, true, 64535 }, // outside 1..16 counts as 16
        { 1, 1, true, 0 },
    };
    for (const Case& c : cases) {
        // The first argument makes the filter own its buffers, the second asks for inversion. With
        // 12 stored bits 1000 becomes 4095 - 1000 = 3095; 5000 is first limited to 4095 and so
        // becomes 0.
        TImageDataFilterSubExClass filter(true, c.invert);
        const PixelBitmap bitmap = Gray16(1, 1, { c.value });
        ASSERT_TRUE(filter.LoadBitmapFromImageData(&bitmap, c.bitsStored));
        EXPECT_EQ(filter.Source()->GetPixel(0, 0), c.expected) << c.value << " " << c.bitsStored;
        EXPECT_EQ(filter.Source()->Inverted(), c.invert);
        EXPECT_EQ(filter.Result()->GetPixel(0, 0), c.expected);
        // The buffer is described as 16 bits deep even when only 12 are stored, so its maximum
        // value does not tell the stored range.
        EXPECT_EQ(filter.Source()->BitCount(), 16);
        EXPECT_EQ(filter.Source()->Bits(), 16u);
    }
}

TEST(TImageDataFilterSubExClassTest, EightAndTwentyFourBitPixelsGiveTheirFirstChannel)
{
    PixelBitmap gray;
    ASSERT_TRUE(gray.Allocate(2, 1, 1, 8));
    gray.Line(0)[0] = 17;
    gray.Line(0)[1] = 200;
    // Inversion is requested, yet 17 stays 17 below and does not become 238: it affects 16-bit
    // pixels, not 8-bit or 24-bit ones.
    TImageDataFilterSubExClass filter(true, true);
    ASSERT_TRUE(filter.LoadBitmapFromImageData(&gray, 8));
    EXPECT_EQ(PixelsOf(*filter.Source()), (std::vector<std::uint16_t> { 17, 200 }));
    EXPECT_EQ(filter.Source()->GetMaxValue(), 255);

    PixelBitmap colour;
    ASSERT_TRUE(colour.Allocate(2, 1, 3, 24));
    const std::uint8_t rgb[] = { 10, 20, 30, 40, 50, 60 };
    std::memcpy(colour.Line(0), rgb, sizeof rgb);
    ASSERT_TRUE(filter.LoadBitmapFromImageData(&colour, 8));
    EXPECT_EQ(PixelsOf(*filter.Source()), (std::vector<std::uint16_t> { 10, 40 }));
    // The buffer holds one value per pixel but remembers the three channels, and the write-back
    // below produces a 24-bit bitmap again.
    EXPECT_EQ(filter.Source()->Channels(), 3);

    // Back: the low byte in every channel.
    filter.Source()->SetPixel(1, 0, 0x1FF);
    PixelBitmap out;
    ASSERT_TRUE(filter.ImageDataToBitmap(&out));
    ASSERT_EQ(out.BitCount(), 24);
    const std::uint8_t expected[] = { 10, 10, 10, 255, 255, 255 };
    EXPECT_EQ(std::memcmp(out.Line(0), expected, sizeof expected), 0);
}

TEST(TImageDataFilterSubExClassTest, OtherDepthsStayAsTheyAre)
{
    PixelBitmap mono;
    ASSERT_TRUE(mono.Allocate(9, 2, 1, 1));
    mono.SetGrayAt(0, 0, 1);
    mono.SetGrayAt(8, 1, 1);
    const PixelBitmap original = mono;
    TImageDataFilterSubExClass filter(true, true);
    ASSERT_TRUE(filter.LoadBitmapFromImageData(&mono, 1));
    // Loading a 1-bit image succeeds and sets up the size, but the 9 x 2 values stay 0 although
    // two pixels are set. Writing back is refused, which keeps those zeros from wiping the bitmap.
    EXPECT_EQ(PixelsOf(*filter.Source()), std::vector<std::uint16_t>(18, 0));
    EXPECT_EQ(filter.Source()->BitCount(), 1);
    EXPECT_FALSE(filter.ImageDataToBitmap(&mono));
    EXPECT_EQ(mono, original);
}

TEST(TImageDataFilterSubExClassTest, SixteenBitWriteBackIsTheComplementWhenInverting)
{
    const PixelBitmap bitmap = Gray16(2, 1, { 1000, 60000 });
    TImageDataFilterSubExClass plain(true, false);
    ASSERT_TRUE(plain.LoadBitmapFromImageData(&bitmap, 16));
    const std::unique_ptr<PixelBitmap> same = plain.ImageDataToBitmap();
    EXPECT_EQ(*same, bitmap);

    TImageDataFilterSubExClass inverting(true, true);
    ASSERT_TRUE(inverting.LoadBitmapFromImageData(&bitmap, 16));
    PixelBitmap out;
    // The complement is applied on the way in and again on the way out: 1000 becomes 64535 and
    // then 1000 again.
    ASSERT_TRUE(inverting.ImageDataToBitmap(inverting.Source(), &out));
    EXPECT_EQ(out, bitmap);
    EXPECT_EQ(inverting.WorkingBitmap(), bitmap);

    // 8-bit buffer into a 16-bit bitmap: size and format follow the buffer.
    auto small = MakeBuffer(1, 2, { 0x1234, 7 }, 8);
    PixelBitmap target = bitmap;
    ASSERT_TRUE(plain.ImageDataToBitmap(small.get(), &target));
    EXPECT_EQ(target.BitCount(), 8);
    EXPECT_EQ(target.Width(), 1);
    EXPECT_EQ(target.GrayAt(0, 0), 0x34);
    EXPECT_EQ(target.GrayAt(0, 1), 7);
}

TEST(TImageDataFilterSubExClassTest, MissingInputChangesNothing)
{
    TImageDataFilterSubExClass borrowing(false, false);
    const PixelBitmap bitmap = Gray16(1, 1, { 5 });
    EXPECT_FALSE(borrowing.LoadBitmapFromImageData(&bitmap, 16)); // no source yet
    EXPECT_FALSE(borrowing.LoadBitmapFromImageData(nullptr, 16));
    PixelBitmap out = bitmap;
    EXPECT_FALSE(borrowing.ImageDataToBitmap(nullptr, &out));
    EXPECT_EQ(out, bitmap);

    TImageDataFilterSubExClass owning(true, false);
    PixelBitmap empty;
    EXPECT_FALSE(owning.LoadBitmapFromImageData(&empty, 16));
    EXPECT_FALSE(owning.Source()->HasPixels());

    // Borrowing works on the caller's buffer; the result is a copy.
    auto buffer = MakeBuffer(1, 1, { 3 });
    // The filter keeps a plain pointer to the buffer, which stays owned by the caller and has to
    // live as long as the filter uses it. Loading then overwrites the caller's pixel 3 with 5.
    borrowing.SetInput(buffer.get());
    EXPECT_EQ(borrowing.Source(), buffer.get());
    EXPECT_NE(borrowing.Result(), buffer.get());
    ASSERT_TRUE(borrowing.LoadBitmapFromImageData(&bitmap, 16));
    EXPECT_EQ(buffer->GetPixel(0, 0), 5);
}
