#pragma once

#include "imaging/gray/TGaussLineThread.h"
#include "imaging/gray/TImageDataFilterSubExClass.h"

#include <vector>

// Separable Gaussian blur of a gray buffer's region with an edge-corrected
// kernel, on up to ThreadCount() worker threads awaited within the call. For
// sigma above 8.5 every line is reduced by a whole factor, blurred and
// enlarged again, so the cost does not grow with sigma. Every pass rounds its
// result half to even to 16 bits.
class TGaussFilterClass : public TImageDataFilterSubExClass {
public:
    // A thread count below 1 counts as 1.
    TGaussFilterClass(int threadCount, bool ownsSource, bool invert);
    ~TGaussFilterClass() override;

    int ThreadCount() const { return m_threadCount; }

    // The source buffer with that sigma in both directions, accuracy 0.01.
    void Blur(int sigma);
    // A row pass with sigmaX and ceil(5 × sigmaY) extra lines, then a column
    // pass with sigmaY. Nothing unless both sigmas are above 0. Pixels
    // outside the region keep their values.
    void GaussianBlur(TImageDataClass* buffer, double accuracy, double sigmaY, double sigmaX);
    enum class Direction { Rows, Columns };
    void BlurOneDirection(TImageDataClass* buffer, Direction direction, int extraLines, double accuracy,
                          double sigma);

    static std::vector<TGaussKernelEntry> MakeGaussianKernel(double sigma, double accuracy, int maxLength);
    static std::vector<double> MakeDownscaleKernel(int reduction);
    static std::vector<double> MakeUpscaleKernel(int reduction);

    static constexpr double kMinReducedSigma = 4.0;
    static constexpr int kUpscaleMargin = 2;

private:
    int m_threadCount;
    // One scratch area per worker, kept from pass to pass.
    std::vector<std::vector<double>> m_workspaces;
};
