/*
 * Prepares an OpenJPEG decoder over bytes in memory and reads the image header from it. Open
 * connects codec, stream and read cursor and returns them as one object; ReadHeader must follow
 * before any decoding. A failed Open shows as an empty codec, which ReadHeader turns into false.
 */
#include "imaging/io/Jpeg2000Source.h"

#include <algorithm>
#include <cstring>

namespace {

// The end of the data is reported as (OPJ_SIZE_T)-1, the value OpenJPEG tests for.
OPJ_SIZE_T ReadStream(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* s = static_cast<Jpeg2000Source::Memory*>(user);
    if (s->pos >= s->size)
        return OPJ_SIZE_T(-1);
    const std::size_t n = std::min<std::size_t>(count, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// Clamped at both ends; the result is the signed distance actually moved, which can be less than
// asked.
OPJ_OFF_T SkipStream(OPJ_OFF_T count, void* user)
{
    auto* s = static_cast<Jpeg2000Source::Memory*>(user);
    if (count < 0) {
        const std::size_t back = std::min<std::size_t>(std::size_t(-count), s->pos);
        s->pos -= back;
        return -OPJ_OFF_T(back);
    }
    const std::size_t n = std::min<std::size_t>(std::size_t(count), s->size - std::min(s->pos, s->size));
    s->pos += n;
    return OPJ_OFF_T(n);
}

OPJ_BOOL SeekStream(OPJ_OFF_T offset, void* user)
{
    auto* s = static_cast<Jpeg2000Source::Memory*>(user);
    if (offset < 0 || std::uint64_t(offset) > s->size)
        return OPJ_FALSE;
    s->pos = std::size_t(offset);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

} // namespace

// The bytes are not copied, so the caller must keep them alive as long as the source is used.
Jpeg2000Source Jpeg2000Source::Open(const std::uint8_t* data, std::size_t size, int threads)
{
    Jpeg2000Source source;
    // Bytes 4 and 5 of a JP2 signature box are "jP"; anything else is opened as a raw codestream.
    const bool isJp2 = size >= 12 && data[4] == 'j' && data[5] == 'P';
    source.codec.reset(opj_create_decompress(isJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!source.codec)
        return source;
    opj_set_info_handler(source.codec.get(), Quiet, nullptr);
    opj_set_warning_handler(source.codec.get(), Quiet, nullptr);
    opj_set_error_handler(source.codec.get(), Quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    source.stream.reset(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!opj_setup_decoder(source.codec.get(), &parameters) || !source.stream) {
        // Dropping the codec marks the source as unusable even if the stream was created.
        source.codec.reset();
        return source;
    }
    // Strict mode makes truncated data fail instead of decoding in part.
    opj_decoder_set_strict_mode(source.codec.get(), OPJ_TRUE);
    if (threads > 1)
        opj_codec_set_threads(source.codec.get(), threads);
    // The cursor lives on the heap because the stream stores its address, which must not change
    // when the source object is moved.
    source.memory = std::make_unique<Memory>(Memory { data, size, 0 });
    opj_stream_set_user_data(source.stream.get(), source.memory.get(), nullptr);
    opj_stream_set_user_data_length(source.stream.get(), size);
    opj_stream_set_read_function(source.stream.get(), ReadStream);
    opj_stream_set_skip_function(source.stream.get(), SkipStream);
    opj_stream_set_seek_function(source.stream.get(), SeekStream);
    return source;
}

bool Jpeg2000Source::ReadHeader(Image* image)
{
    opj_image_t* raw = nullptr;
    // Testing the codec first keeps a failed source away from OpenJPEG.
    if (!codec || !opj_read_header(stream.get(), codec.get(), &raw)) {
        opj_image_destroy(raw);
        return false;
    }
    // From here the caller's image pointer owns the header's image; on failure it is left as it
    // was.
    image->reset(raw);
    return true;
}
