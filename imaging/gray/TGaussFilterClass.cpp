/*
 * Blurs the region of interest of a 16-bit image in place with a Gaussian, as a pass along the
 * rows followed by one along the columns. GaussianBlur saves the lines around the region, runs
 * both passes and puts those lines back. Each pass chooses its lines and kernel, works at a
 * coarser scale when sigma is large, and spreads the lines over TGaussLineThread objects. These
 * get pointers to local kernels and to workspaces kept in the filter, so a pass waits for its
 * threads before it returns, and one filter object must not run two blurs at once.
 */
#include "imaging/gray/TGaussFilterClass.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

// A count below 1 becomes 1, so a pass has at least one line thread to run.
TGaussFilterClass::TGaussFilterClass(int threadCount, bool ownsSource, bool invert)
    : TImageDataFilterSubExClass(ownsSource, invert)
    , m_threadCount(std::max(threadCount, 1))
{
}

TGaussFilterClass::~TGaussFilterClass() = default;

void TGaussFilterClass::Blur(int sigma)
{
    GaussianBlur(Source(), 0.01, sigma, sigma);
}

void TGaussFilterClass::GaussianBlur(TImageDataClass* buffer, double accuracy, double sigmaY, double sigmaX)
{
    if (!buffer || !buffer->HasPixels())
        return;
    // A sigma of 0 (or a meaningless one) leaves the buffer as it is.
    if (!(sigmaY > 0 && sigmaX > 0) || !std::isfinite(sigmaY) || !std::isfinite(sigmaX))
        return;
    const int top = buffer->RoiTop();
    const int bottom = buffer->RoiBottom();
    if (buffer->RoiLeft() >= buffer->RoiRight() || top >= bottom)
        return;
    const int height = int(buffer->Height());
    const int extra = int(std::min(std::ceil(5 * sigmaY), double(height)));

    // The row pass also blurs the extra lines around the region, which the
    // column pass reads; they are put back afterwards.
    const int aboveFrom = std::max(top - extra, 0);
    const int belowEnd = std::min(bottom + extra, height);
    const std::size_t width = buffer->Width();
    std::vector<std::uint16_t> above(buffer->Pixels() + aboveFrom * width, buffer->Pixels() + top * width);
    std::vector<std::uint16_t> below(buffer->Pixels() + bottom * width, buffer->Pixels() + belowEnd * width);

    // The rows must come first with the extra lines, so that the column pass reads row-blurred
    // values beyond the region's top and bottom; the column pass itself needs no extra columns.
    BlurOneDirection(buffer, Direction::Rows, extra, accuracy, sigmaX);
    BlurOneDirection(buffer, Direction::Columns, 0, accuracy, sigmaY);

    std::copy(above.begin(), above.end(), buffer->Pixels() + aboveFrom * width);
    std::copy(below.begin(), below.end(), buffer->Pixels() + bottom * width);
}

void TGaussFilterClass::BlurOneDirection(TImageDataClass* buffer, Direction direction, int extraLines,
                                         double accuracy, double sigma)
{
    if (!buffer || !buffer->HasPixels() || !(sigma > 0))
        return;
    const int width = int(buffer->Width());
    const int height = int(buffer->Height());
    const int left = std::max(buffer->RoiLeft(), 0);
    const int top = std::max(buffer->RoiTop(), 0);
    const int right = std::min(buffer->RoiRight(), width);
    const int bottom = std::min(buffer->RoiBottom(), height);
    if (left >= right || top >= bottom)
        return;
    extraLines = std::max(extraLines, 0);

    // Both directions share the code below: PointStep is the distance in pixels between neighbours
    // on a line, LineStep the distance between lines, so columns simply swap 1 and width.
    TGaussLineThread::Parameters p;
    std::int64_t firstLine;
    std::int64_t endLine;
    int lineCount;
    if (direction == Direction::Rows) {
        p.Length = width;
        p.PointStep = 1;
        p.LineStep = width;
        firstLine = std::int64_t(top) - extraLines;
        endLine = std::int64_t(bottom) + extraLines;
        lineCount = height;
        p.WriteStart = left;
        p.WriteEnd = right;
    } else {
        p.Length = height;
        p.PointStep = width;
        p.LineStep = 1;
        firstLine = std::int64_t(left) - extraLines;
        endLine = std::int64_t(right) + extraLines;
        lineCount = width;
        p.WriteStart = top;
        p.WriteEnd = bottom;
    }
    // The extra lines may reach past the image; the limits were computed in 64 bits and are
    // clipped here before they are narrowed to int.
    p.FirstLine = int(std::max<std::int64_t>(firstLine, 0));
    p.EndLine = int(std::min<std::int64_t>(endLine, lineCount));
    if (p.FirstLine >= p.EndLine)
        return;

    // Above this limit sigma is more than twice kMinReducedSigma, so the reduction comes out as at
    // least 2 unless the line is shorter than that.
    const double reduceAbove = 2 * kMinReducedSigma + 0.5;
    p.Reduce = sigma > reduceAbove;
    double kernelSigma = sigma;
    p.Reduction = 1;
    if (p.Reduce) {
        p.Reduction = int(std::min<double>(std::floor(sigma / kMinReducedSigma), p.Length));
        const double r = p.Reduction;
        // Downscaling and upscaling blur as well, adding variances of 1/4 and 1/3 in squared
        // reduced points. Variances add up, so both are taken off here: sigma 40 with a reduction
        // of 10 leaves sqrt(16 - 7/12), about 3.93.
        kernelSigma = std::sqrt(sigma * sigma / (r * r) - 1.0 / 3 - 1.0 / 4);
    }
    const int r = p.Reduction;
    const int workLength = p.Reduce ? (p.Length + r - 1) / r + 6 : p.Length;
    const std::vector<TGaussKernelEntry> kernel = MakeGaussianKernel(kernelSigma, accuracy, workLength);
    // The kernel counts reduced points, so its reach in image pixels is its length times r; only
    // the written range widened by that reach, within the line, has to be read.
    const std::int64_t radius = std::int64_t(kernel.size()) * r;
    p.Kernel = kernel.data();
    p.KernelLength = int(kernel.size());
    p.ReadStart = int(std::max<std::int64_t>(p.WriteStart - radius, 0));
    p.ReadEnd = int(std::min<std::int64_t>(p.WriteEnd + radius, p.Length));
    std::vector<double> down;
    std::vector<double> up;
    if (p.Reduce) {
        // Rounded up to whole reduced points, plus three spare ones at each end for the scaling
        // kernels. Reading pixels 0 to 100 with r = 4 gives 25 + 6 = 31 points, the first at pixel
        // -12.
        p.WorkLength = (p.ReadEnd - p.ReadStart + r - 1) / r + 6;
        p.ReducedStart = p.ReadStart - 3 * r;
        down = MakeDownscaleKernel(r);
        up = MakeUpscaleKernel(r);
        p.DownscaleKernel = down.data();
        p.UpscaleKernel = up.data();
    } else {
        p.WorkLength = p.Length;
    }
    p.Pixels = buffer->Pixels();

    // No more threads than lines; both values are at least 1 here.
    const int threadCount = std::min(m_threadCount, p.EndLine - p.FirstLine);
    p.ThreadCount = threadCount;
    std::atomic<int> nextGroup { 0 };
    if (threadCount > 1)
        p.NextGroup = &nextGroup;
    std::vector<std::unique_ptr<TGaussLineThread>> threads;
    threads.reserve(std::size_t(threadCount));
    // The workspaces only grow and stay for the next pass. The outer vector gets its size before
    // any data pointer is taken.
    if (m_workspaces.size() < std::size_t(threadCount))
        m_workspaces.resize(std::size_t(threadCount));
    const std::size_t workspaceSize = TGaussLineThread::WorkspaceSize(p);
    for (int t = 0; t < threadCount; ++t) {
        auto thread = std::make_unique<TGaussLineThread>();
        std::vector<double>& workspace = m_workspaces[std::size_t(t)];
        if (workspace.size() < workspaceSize)
            workspace.resize(workspaceSize);
        p.ThreadIndex = t;
        p.Workspace = workspace.data();
        thread->SetParameters(p);
        threads.push_back(std::move(thread));
    }
    if (threadCount == 1) {
        threads.front()->Execute();
        return;
    }
    for (auto& thread : threads) {
        try {
            thread->Start();
        } catch (const std::system_error&) {
            // No thread to be had: its lines are done here instead.
            thread->Execute();
        }
    }
    // The threads use the kernels and the counter on this stack frame, so none may outlive this
    // call.
    for (auto& thread : threads)
        thread->WaitFor();
}

// Returns one half of the symmetric kernel, entry 0 being the centre. The length follows from
// where the Gaussian falls to accuracy: for sigma 2 and accuracy 0.01 it is ceil(6.07) + 1 = 8
// entries. A reach that is not finite gives a single entry of weight 1.
std::vector<TGaussKernelEntry> TGaussFilterClass::MakeGaussianKernel(double sigma, double accuracy, int maxLength)
{
    maxLength = std::max(maxLength, 50);
    const double reach = std::ceil(sigma * std::sqrt(-2 * std::log(accuracy))) + 1;
    const int k = std::isfinite(reach) ? int(std::clamp(reach, 1.0, double(maxLength))) : 1;
    std::vector<TGaussKernelEntry> kernel(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i)
        kernel[std::size_t(i)].Value = std::exp(-0.5 * i * i / (sigma * sigma));

    // Bend the tail down to zero at k, so that cutting the kernel off leaves
    // no step.
    if (k < maxLength && k > 3) {
        // Searches inward for the point where a parabola with its zero at k touches the Gaussian:
        // the smallest slope of the square root towards k. Entries from r + 2 on then follow that
        // parabola.
        double slope = DBL_MAX;
        int r = k;
        while (r > k / 2) {
            --r;
            const double a = std::sqrt(kernel[std::size_t(r)].Value) / (k - r);
            if (a < slope)
                slope = a;
            else
                break;
        }
        for (int j = r + 2; j < k; ++j)
            kernel[std::size_t(j)].Value = double((k - j) * (k - j)) * (slope * slope);
    }

    double sum;
    // A kernel that fits is divided by its own sum, the side entries counted twice, so its weights
    // add up to 1. One cut at maxLength is divided by the area of the full Gaussian instead.
    if (k < maxLength) {
        double tail = 0;
        for (int i = 1; i < k; ++i)
            tail += kernel[std::size_t(i)].Value;
        sum = kernel[0].Value + 2 * tail;
    } else {
        sum = sigma * std::sqrt(6.283185307179586);
    }
    // Running becomes the weight on one side beyond entry i. With weights 0.5 and 0.25 it starts
    // at 0.75 and gives 0.25, then 0.
    double running = 0.5 + 0.5 * kernel[0].Value / sum;
    for (int i = 0; i < k; ++i) {
        kernel[std::size_t(i)].Value /= sum;
        running -= kernel[std::size_t(i)].Value;
        kernel[std::size_t(i)].Running = running;
    }
    return kernel;
}

// Samples a quadratic B-spline three reduced points wide, divided by r so that the weights sum to
// about 1. For r = 2 they are 0, 0.0625, 0.25, 0.375, 0.25 and 0.0625.
std::vector<double> TGaussFilterClass::MakeDownscaleKernel(int reduction)
{
    const int r = std::max(reduction, 1);
    std::vector<double> kernel(std::size_t(3 * r), 0.0);
    const int m = (3 * r) / 2;
    for (int i = 0; i <= r / 2; ++i) {
        const double x = double(i) / r;
        kernel[std::size_t(m + i)] = kernel[std::size_t(m - i)] = (0.75 - x * x) / r;
    }
    for (int i = r / 2 + 1; i <= (3 * r + 1) / 2 - 1; ++i) {
        const double x = double(i) / r;
        kernel[std::size_t(m + i)] = kernel[std::size_t(m - i)] = (0.125 + 0.5 * (x - 1) * (x - 2)) / r;
    }
    return kernel;
}

// Samples a cubic B-spline four reduced points wide. It is not divided by r, because each output
// pixel combines four reduced points whose weights, r entries apart, already sum to 1: for r = 1
// they are 0, 1/6, 2/3 and 1/6.
std::vector<double> TGaussFilterClass::MakeUpscaleKernel(int reduction)
{
    const int r = std::max(reduction, 1);
    std::vector<double> kernel(std::size_t(4 * r), 0.0);
    for (int i = 0; i < r; ++i) {
        const double x = double(i) / r;
        kernel[std::size_t(2 * r + i)] = kernel[std::size_t(2 * r - i)] = 2.0 / 3.0 - x * x * (1 - 0.5 * x);
    }
    for (int i = r; i < 2 * r; ++i) {
        const double x = double(i) / r;
        const double t = 2 - x;
        kernel[std::size_t(2 * r + i)] = kernel[std::size_t(2 * r - i)] = t * t * t / 6;
    }
    kernel[0] = 0;
    return kernel;
}
