#pragma once

// Private to the decoder helper (imaging/decoder): an OpenJPEG decoder reading a JPEG 2000 codestream
// or .jp2 file from memory, quiet and strict (a codestream that ends early
// fails instead of decoding in part). Shared by the loader and the report's
// reduced pictures.

#include <openjpeg.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct Jpeg2000Source {
    struct CodecDeleter {
        void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
    };
    struct StreamDeleter {
        void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
    };
    struct ImageDeleter {
        void operator()(opj_image_t* i) const { opj_image_destroy(i); }
    };
    using Image = std::unique_ptr<opj_image_t, ImageDeleter>;

    struct Memory {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t pos = 0;
    };

    // Null codec when OpenJPEG refuses to set up. `threads` > 1 lets code
    // blocks decode in parallel (a single-threaded library ignores it). The
    // bytes must outlive the source.
    static Jpeg2000Source Open(const std::uint8_t* data, std::size_t size, int threads);
    // The header into `image`; false when it cannot be read or claims more
    // tiles than a real picture has.
    bool ReadHeader(Image* image);

    std::unique_ptr<Memory> memory;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
};
