/*
 * Compresses one interleaved frame to a lossless JPEG 2000 codestream in memory. EncodeLossless
 * validates the frame, splits it into OpenJPEG's component planes, configures the codec and runs
 * start, encode and end in that order. OpenJPEG writes through callbacks into an Output, whose
 * vector becomes the return value. The first error message from the library is kept and added to
 * the failure text.
 */
#include "imaging/io/Jpeg2000Encoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A growable in-memory file. The position can lie before the end after a seek, so that bytes
// already written can be overwritten.
struct Output {
    std::vector<char> bytes;
    std::size_t position = 0;
};

// Grows the buffer only for the part beyond its end: with 12 bytes held, writing 5 at position 10
// overwrites two and extends it to 15.
OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* out = static_cast<Output*>(user);
    if (out->position + count > out->bytes.size())
        out->bytes.resize(out->position + count);
    std::memcpy(out->bytes.data() + out->position, buffer, count);
    out->position += count;
    return count;
}

// Moving before the start is refused with -1. Skipping past the end fills the gap with zero bytes,
// so the position never exceeds the vector's size.
OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user)
{
    auto* out = static_cast<Output*>(user);
    if (count < 0 && std::size_t(-count) > out->position)
        return -1;
    out->position = std::size_t(OPJ_OFF_T(out->position) + count);
    if (out->position > out->bytes.size())
        out->bytes.resize(out->position);
    return count;
}

// Like a skip, a seek past the end extends the buffer with zeros.
OPJ_BOOL SeekBytes(OPJ_OFF_T position, void* user)
{
    auto* out = static_cast<Output*>(user);
    if (position < 0)
        return OPJ_FALSE;
    out->position = std::size_t(position);
    if (out->position > out->bytes.size())
        out->bytes.resize(out->position);
    return OPJ_TRUE;
}

// Keeps the first message, which is nearest to the cause; later ones often just follow from it.
void Remember(const char* message, void* user)
{
    auto* error = static_cast<std::string*>(user);
    if (error && error->empty() && message)
        *error = message;
}

void Ignore(const char*, void*) {}

} // namespace

std::optional<std::vector<char>> Jpeg2000Encoder::EncodeLossless(const Frame& frame, std::string* error)
{
    std::string reason;
    // Builds messages such as "encoding failed: ..." when the library gave a reason, or the plain
    // text otherwise. `error` may be null.
    auto fail = [&](const char* text) -> std::optional<std::vector<char>> {
        if (error)
            *error = reason.empty() ? std::string(text) : std::string(text) + ": " + reason;
        return std::nullopt;
    };
    // The exact sample count matters because the copy loop below indexes the vector without
    // further checks.
    if (frame.width < 1 || frame.height < 1 || (frame.components != 1 && frame.components != 3)
        || frame.precision < 1 || frame.precision > 16
        || frame.samples.size() != std::size_t(frame.width) * std::size_t(frame.height) * std::size_t(frame.components))
        return fail("invalid frame");

    opj_image_cmptparm_t parameters[3];
    std::memset(parameters, 0, sizeof parameters);
    // A step of 1 in both directions means no subsampling, so every plane has width × height
    // values.
    for (int c = 0; c < frame.components; ++c) {
        parameters[c].dx = 1;
        parameters[c].dy = 1;
        parameters[c].w = OPJ_UINT32(frame.width);
        parameters[c].h = OPJ_UINT32(frame.height);
        parameters[c].prec = OPJ_UINT32(frame.precision);
        parameters[c].sgnd = frame.isSigned ? 1 : 0;
    }
    std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(
        opj_image_create(OPJ_UINT32(frame.components), parameters,
                         frame.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY),
        &opj_image_destroy);
    if (!image)
        return fail("no memory for the image");
    // opj_image_create sets up the components but not the image area, which the encoder needs to
    // lay out its tiles.
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = OPJ_UINT32(frame.width);
    image->y1 = OPJ_UINT32(frame.height);
    const std::size_t pixels = std::size_t(frame.width) * std::size_t(frame.height);
    // OpenJPEG wants one plane per component: for colour, plane 1 takes samples 1, 4, 7 and so on.
    for (int c = 0; c < frame.components; ++c) {
        OPJ_INT32* plane = image->comps[c].data;
        for (std::size_t i = 0; i < pixels; ++i)
            plane[i] = frame.samples[i * std::size_t(frame.components) + std::size_t(c)];
    }

    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0; // lossless
    // Lossless output also needs the reversible wavelet, selected by irreversible = 0. With
    // tcp_mct at 0 the colour planes are coded as they are, without a component transform.
    settings.cp_disto_alloc = 1;
    settings.irreversible = 0;
    settings.tcp_mct = 0;
    // Every resolution level needs at least one pixel on the shorter side.
    int resolutions = 1;
    // A shorter side of 5 gives 5>>1 = 2, 5>>2 = 1 and 5>>3 = 0, hence 3 levels; from 32 pixels on
    // the cap of 6 applies.
    while (resolutions < 6 && (std::min(frame.width, frame.height) >> resolutions) > 0)
        ++resolutions;
    settings.numresolution = resolutions;

    std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(opj_create_compress(OPJ_CODEC_J2K),
                                                                      &opj_destroy_codec);
    if (!codec)
        return fail("no encoder");
    opj_set_error_handler(codec.get(), &Remember, &reason);
    opj_set_warning_handler(codec.get(), &Ignore, nullptr);
    opj_set_info_handler(codec.get(), &Ignore, nullptr);
    if (!opj_setup_encoder(codec.get(), &settings, image.get()))
        return fail("encoder set-up failed");

    // Must outlive the stream, which holds a pointer to it; declaring it first ensures that.
    Output output;
    std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(
        opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE), &opj_stream_destroy);
    if (!stream)
        return fail("no output stream");
    opj_stream_set_user_data(stream.get(), &output, nullptr);
    opj_stream_set_write_function(stream.get(), &WriteBytes);
    opj_stream_set_skip_function(stream.get(), &SkipBytes);
    opj_stream_set_seek_function(stream.get(), &SeekBytes);

    // opj_end_compress belongs to the success test because it finishes the codestream and flushes
    // what the stream still buffers.
    if (!opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get())
        || !opj_end_compress(codec.get(), stream.get()))
        return fail("encoding failed");
    return std::move(output.bytes);
}
