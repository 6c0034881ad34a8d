#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

// One entry of an edge-corrected Gaussian kernel: entry i serves the offsets
// +i and -i; Running is the weight of all entries beyond i, which stands in
// for the neighbours that lie outside the line.
struct TGaussKernelEntry {
    double Value = 0;
    double Running = 0;
};

// Worker of one direction of one blur. It handles its share of the lines of
// the shared pixel array (groups of lines no other worker touches) and reads
// nothing but its own lines and the read-only kernels.
// For each line (DownscaleLine, ConvolveLine, UpscaleLine in the source):
// without reduction the line is convolved over the write range; with
// reduction it is downscaled by Reduction, convolved and upscaled again.
// Results are rounded half to even into the array.
class TGaussLineThread {
public:
    struct Parameters {
        int ThreadIndex = 0;
        int ThreadCount = 1;
        int FirstLine = 0; // lines FirstLine .. EndLine - 1
        int EndLine = 0;
        std::ptrdiff_t LineStep = 0; // pixels between lines and between the points of a line
        std::ptrdiff_t PointStep = 1;
        int Length = 0; // points per line
        int ReadStart = 0;
        int ReadEnd = 0;
        int WriteStart = 0;
        int WriteEnd = 0;
        int Reduction = 1;
        int ReducedStart = 0; // full-size point of reduced point 0; may be negative
        int WorkLength = 0; // points of the (reduced) working line
        const TGaussKernelEntry* Kernel = nullptr;
        int KernelLength = 0;
        const double* DownscaleKernel = nullptr; // 3 × Reduction entries, only with reduction
        const double* UpscaleKernel = nullptr; // 4 × Reduction entries, only with reduction
        bool Reduce = false;
        std::uint16_t* Pixels = nullptr; // shared
        // Shared by the workers of one pass, starting at 0: they take chunks
        // of lines in turn. Null: each does the fixed share of ThreadIndex.
        std::atomic<int>* NextGroup = nullptr;
        // This worker's own scratch space of WorkspaceSize() doubles, kept by
        // the caller across passes (a fresh one each pass cost page faults and
        // unmapping on every core). Null: the worker allocates its own.
        double* Workspace = nullptr;
    };

    TGaussLineThread() = default;
    TGaussLineThread(const TGaussLineThread&) = delete;
    TGaussLineThread& operator=(const TGaussLineThread&) = delete;
    // Waits for a started worker.
    ~TGaussLineThread();

    void SetParameters(const Parameters& parameters) { m_p = parameters; }
    void Start();
    void WaitFor();
    // The work itself; Start runs it on a thread of its own.
    void Execute();

    // Highest instruction set the workers may use: 0 plain, 1 AVX2, 2 AVX-512
    // (what the processor has is never exceeded). Results are the same on
    // each; tests compare them.
    static void LimitInstructionSet(int level);

    // Doubles of scratch space one worker needs for these parameters.
    static std::size_t WorkspaceSize(const Parameters& parameters);

private:
    Parameters m_p;
    std::thread m_thread;
};
