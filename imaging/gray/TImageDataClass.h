#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The gray path's own 16-bit image buffer: width × height values, row by row
// from the top, index of (x, y) is x + y × width. Region operations work on
// the region of interest (right and bottom exclusive); mirrors, rotations and
// the statistics cover the whole buffer.
//
// Minimum and maximum are cached at the first request and not refreshed when
// the pixels change later; the gray path asks for them at most once per
// buffer before changing it.
class TImageDataClass {
public:
    static constexpr int kHistogramBins = 65536;

    TImageDataClass() = default;
    TImageDataClass(const TImageDataClass&) = delete;
    TImageDataClass& operator=(const TImageDataClass&) = delete;
    virtual ~TImageDataClass() = default;

    // Stores the format, sets the region to the whole image and replaces the
    // pixels by width × height zeros. False, leaving no pixels, for an empty
    // size, a size above ImageLimits or when the memory cannot be had.
    bool Allocate(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t bits, int bitCount);
    // Copies the inverted flag, the format and the pixels (the region becomes
    // the whole image); nothing for a null pointer.
    void Assign(const TImageDataClass* other);
    // Assign, then the other's snapshot (or none when it has none).
    void AssignWithSnapshot(const TImageDataClass* other);

    // Left and top are raised to 0, right and bottom lowered to the size.
    void SetRoi(int left, int top, int right, int bottom);
    void ResetRoi();
    int RoiLeft() const { return m_roiLeft; }
    int RoiTop() const { return m_roiTop; }
    int RoiRight() const { return m_roiRight; }
    int RoiBottom() const { return m_roiBottom; }

    bool MakeSnapshot();
    bool HasSnapshot() const { return m_hasSnapshot; }
    std::uint32_t SnapshotWidth() const { return m_snapshotWidth; }
    std::uint32_t SnapshotHeight() const { return m_snapshotHeight; }
    const std::uint16_t* Snapshot() const { return m_hasSnapshot ? m_snapshot.data() : nullptr; }

    void ComputeMinMax();
    std::uint16_t GetMin();
    std::uint16_t GetMax();
    // 255 for 8 and 24 bits, 4095 for 12, 65535 for 16, otherwise 0.
    std::uint16_t GetMaxValue() const;

    // Only the linear index x + y × width is checked: 0 or no write outside.
    std::uint16_t GetPixel(int x, int y) const;
    double GetPixelValue(int x, int y) const;
    void SetPixel(int x, int y, std::uint16_t value);
    void GetRow(int x, int y, int count, std::uint16_t* out) const;
    void GetColumn(int x, int y, int count, std::uint16_t* out) const;
    void PutColumn(int x, int y, int count, const std::uint16_t* values);

    // Adds the count of every value in the region to 65536 bins.
    void GetHistogram(std::uint32_t* bins) const;
    // Every pixel v in the region becomes the low 16 bits of table[v]; a value
    // past the table takes its last entry.
    void ApplyTable(const std::vector<std::uint32_t>& table);

    void Equalize();
    void Stretch();
    void Mean3x3();
    void Invert();
    void FlipHorizontal();
    void FlipVertical();
    // New buffers turned a quarter counter-clockwise (left) or clockwise
    // (right) as seen on screen; null when there are no pixels.
    std::unique_ptr<TImageDataClass> Rotate90Left() const;
    std::unique_ptr<TImageDataClass> Rotate90Right() const;
    // In place. Exactly 90/-270 and -90/270 degrees are the quarter turns
    // above (size exchanged); other angles turn clockwise on screen for
    // positive angles, keeping the size.
    void Rotate(bool interpolate, double angle);

    static double Cubic(double t);
    double GetInterpolatedPixel(double x, double y) const;
    double GetBilinearInterpolatedPixel(double x, double y) const;
    double GetBicubicInterpolatedPixel(double x, double y) const;

    std::vector<double> ToDoubles() const;
    // Every pixel := the value rounded half to even, stored as its low 16 bits.
    // values must hold width × height entries.
    void FromDoubles(const double* values);

    // Half to even, the rounding of the whole gray path.
    static double RoundHalfEven(double value);
    // Low 16 bits of an integral value (0 for a value that is not finite).
    static std::uint16_t LowBits(double integral);
    static std::uint16_t RoundToPixel(double value)
    {
        // Adding and taking away 1.5 × 2^52 rounds half to even in the
        // default floating-point environment, without a library call.
        constexpr double kMagic = 6755399441055744.0;
        if (value > -1073741824.0 && value < 1073741824.0)
            return std::uint16_t(std::uint32_t(std::int32_t((value + kMagic) - kMagic)));
        return LowBits(RoundHalfEven(value));
    }

    bool Inverted() const { return m_inverted; }
    void SetInverted(bool inverted) { m_inverted = inverted; }
    std::uint32_t Width() const { return m_width; }
    std::uint32_t Height() const { return m_height; }
    std::uint32_t Bits() const { return m_bits; }
    int BitCount() const { return m_bitCount; }
    int Channels() const { return m_channels; }
    bool HasPixels() const { return !m_pixels.empty(); }
    bool StatisticsValid() const { return m_statisticsValid; }
    std::uint16_t* Pixels() { return m_pixels.empty() ? nullptr : m_pixels.data(); }
    const std::uint16_t* Pixels() const { return m_pixels.empty() ? nullptr : m_pixels.data(); }
    std::size_t PixelCount() const { return m_pixels.size(); }

private:
    struct ClippedRegion {
        int left, top, right, bottom;
        bool Empty() const { return left >= right || top >= bottom; }
    };
    ClippedRegion Region() const;
    std::unique_ptr<TImageDataClass> EmptyLike(std::uint32_t width, std::uint32_t height) const;
    void TakeOver(TImageDataClass& rotated);

    bool m_inverted = false;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_bits = 0;
    int m_bitCount = 0;
    int m_channels = 1;
    std::vector<std::uint16_t> m_pixels;
    std::uint16_t m_min = 0;
    std::uint16_t m_max = 0;
    std::vector<std::uint16_t> m_snapshot;
    std::uint32_t m_snapshotWidth = 0;
    std::uint32_t m_snapshotHeight = 0;
    bool m_hasSnapshot = false;
    bool m_statisticsValid = false;
    int m_roiLeft = 0;
    int m_roiTop = 0;
    int m_roiRight = 0;
    int m_roiBottom = 0;
};
