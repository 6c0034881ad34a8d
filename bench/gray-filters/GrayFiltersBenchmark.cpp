// The gray filters against OpenCV on the same 16-bit 3000 × 3000 image in the
// same run, at 1 and 8 threads (cv::setNumThreads(0) runs OpenCV on the
// calling thread only):
//   TGaussFilterClass::Blur         vs cv::GaussianBlur(CV_16U, σ, BORDER_REPLICATE)
//   TUnsharpMaskClass::Apply (r 5)  vs that + cv::addWeighted
//   TWindowLevelClass::Apply        vs Mat::convertTo(CV_16U, α, β)
// Ours and OpenCV run in turns; each figure is the median of the runs, the
// ratio is ours / OpenCV, printed with the load average.
//
//   bench_gray_filters [--size=N] [--runs=N] [--only=blur|unsharp|window] [--threads=1|8] [--sigma=2|8|20]

#include "imaging/gray/TGaussFilterClass.h"
#include "imaging/gray/TUnsharpMaskClass.h"
#include "imaging/gray/TWindowLevelClass.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

int g_size = 3000;
int g_runs = 9;
std::string g_only; // "blur", "unsharp" or "window": that part alone
std::string g_threads = "1,8";
int g_sigma = 0; // one blur sigma alone

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Ours and the reference in turns, so that a busy machine slows both alike;
// the medians of both and their ratio.
void Compare(const std::string& name, const std::function<void()>& prepare, const std::function<void()>& ours,
             const std::function<void()>& reference)
{
    std::vector<double> a;
    std::vector<double> b;
    auto time = [](const std::function<void()>& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int i = 0; i < g_runs; ++i) {
        prepare();
        a.push_back(time(ours));
        b.push_back(time(reference));
    }
    const double x = Median(a);
    const double y = Median(b);
    // Window/level is asked to keep up with OpenCV; the other filters may take half as long again.
    const double target = name.rfind("window/level", 0) == 0 ? 1.0 : 1.5;
    std::printf("%-34s ours %8.1f ms   OpenCV %8.1f ms   ratio %5.2f (target <= %.1f)   load %s\n", name.c_str(),
                x * 1e3, y * 1e3, x / y, target, LoadAverage().c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size=", 7) == 0)
            g_size = std::max(16, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--runs=", 7) == 0)
            g_runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--only=", 7) == 0)
            g_only = argv[i] + 7;
        else if (std::strncmp(argv[i], "--sigma=", 8) == 0)
            g_sigma = std::atoi(argv[i] + 8);
        else if (std::strncmp(argv[i], "--threads=", 10) == 0)
            g_threads = argv[i] + 10;
    }
    const int n = g_size;
    TImageDataClass original;
    if (!original.Allocate(std::uint32_t(n), std::uint32_t(n), 1, 16, 16)) {
        std::fprintf(stderr, "cannot allocate %d x %d\n", n, n);
        return 1;
    }
    std::uint32_t state = 2463534242u;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const double base = 20000 + 15000 * std::sin(x * 0.004) * std::cos(y * 0.003) + 5 * y;
            original.Pixels()[std::size_t(y) * n + x] = std::uint16_t(std::clamp(base + double(state % 2000), 0.0, 65535.0));
        }
    const cv::Mat source(n, n, CV_16UC1, original.Pixels());
    cv::Mat blurred;
    cv::Mat sharpened;
    cv::Mat mapped;
    TImageDataClass work;
    work.Assign(&original);
    auto restore = [&] { std::memcpy(work.Pixels(), original.Pixels(), original.PixelCount() * 2); };

    std::printf("gray filters, 16-bit %d x %d, median of %d\n", n, n, g_runs);
    auto wanted = [](const char* part) { return g_only.empty() || g_only == part; };
    for (int threads : { 1, 8 }) {
        if (g_threads.find(std::to_string(threads)) == std::string::npos)
            continue;
        cv::setNumThreads(threads == 1 ? 0 : threads);
        for (int sigma : { 2, 8, 20 }) {
            if (!wanted("blur") || (g_sigma > 0 && sigma != g_sigma))
                continue;
            TGaussFilterClass gauss(threads, false, false);
            gauss.SetInput(&work);
            Compare("blur sigma " + std::to_string(sigma) + ", " + std::to_string(threads) + " thread(s)", restore,
                    [&] { gauss.Blur(sigma); },
                    [&] { cv::GaussianBlur(source, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE); });
        }
        if (wanted("unsharp")) {
            TUnsharpMaskClass unsharp(false, false);
            unsharp.SetInput(&work);
            Compare("unsharp mask radius 5, " + std::to_string(threads) + " thread(s)", restore,
                    [&] { unsharp.Apply(threads, 5); },
                    [&] {
                        cv::GaussianBlur(source, blurred, cv::Size(0, 0), 5, 5, cv::BORDER_REPLICATE);
                        cv::addWeighted(source, 1 / 0.4, blurred, -0.6 / 0.4, 0, sharpened);
                    });
        }
        if (wanted("window")) {
            restore();
            TWindowLevelClass windowLevel(false, false);
            windowLevel.SetInput(&work);
            windowLevel.Apply(0, 30000, 20000, threads); // takes the snapshot once
            const double alpha = 255.0 * 255.0 / 20000;
            Compare("window/level, " + std::to_string(threads) + " thread(s)", [] {},
                    [&] { windowLevel.Apply(0, 30000, 20000, threads); },
                    [&] { source.convertTo(mapped, CV_16U, alpha, -(30000 - 10000) * alpha); });
        }
    }
    return 0;
}
