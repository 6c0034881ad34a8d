#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Lossless JPEG 2000 on OpenJPEG: one frame as a bare codestream (no JP2
// boxes), the form DICOM keeps in a pixel data fragment. The output buffer
// grows as OpenJPEG writes, so small or noisy frames whose codestream is
// larger than their raw samples are safe.
class Jpeg2000Encoder {
public:
    struct Frame {
        int width = 0;
        int height = 0;
        int components = 1;  // 1 gray, 3 colour (no colour transform)
        int precision = 8;   // bits per sample, 1..16
        bool isSigned = false;
        // width × height × components samples, components interleaved.
        std::vector<std::int32_t> samples;
    };

    // The codestream, or nullopt with a reason in `error`.
    static std::optional<std::vector<char>> EncodeLossless(const Frame& frame, std::string* error);
};
