/*
 * Feeds a JPEG 2000 file or bare codestream held in memory to OpenJPEG. Open builds the codec and
 * a stream whose read, skip and seek callbacks all move one position in a shared Memory record; a
 * null codec marks failure, which ReadHeader turns into false. ReadHeader counts the tiles from
 * the raw bytes before OpenJPEG parses anything, and the caller then decodes with the same codec
 * and stream.
 */
#include "imaging/decoder/Jpeg2000Source.h"

#include <algorithm>
#include <cstring>

namespace {

OPJ_SIZE_T ReadStream(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* s = static_cast<Jpeg2000Source::Memory*>(user);
    // OpenJPEG takes -1 as the end of the stream, so an exhausted buffer must not answer with a
    // count of 0.
    if (s->pos >= s->size)
        return OPJ_SIZE_T(-1);
    const std::size_t n = std::min<std::size_t>(count, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// Stops at either end of the buffer and returns the distance really moved: at position 90 of 100,
// a skip of 20 moves 10 and returns 10.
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
    // An offset equal to size is accepted; the next read then reports the end.
    if (offset < 0 || std::uint64_t(offset) > s->size)
        return OPJ_FALSE;
    s->pos = std::size_t(offset);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

// Big-endian; each byte is widened before its shift, so a high top byte cannot run into the sign
// bit of an int.
std::uint32_t Big32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]; }

// Where the codestream starts: at once, or in the .jp2 file's codestream box.
std::size_t CodestreamStart(const std::uint8_t* data, std::size_t size)
{
    if (size >= 2 && data[0] == 0xFF && data[1] == 0x4F)
        return 0;
    std::size_t at = 0;
    while (size >= 8 && at <= size - 8) {
        std::uint64_t length = Big32(data + at);
        std::size_t header = 8;
        if (length == 1) {
            if (at > size - 16)
                return size;
            length = std::uint64_t(Big32(data + at + 8)) << 32 | Big32(data + at + 12);
            header = 16;
        }
        // Tested before the length is judged, because a codestream box of length 0, which runs to
        // the end of the file, is still valid.
        if (std::memcmp(data + at + 4, "jp2c", 4) == 0)
            return at + header;
        // Every step must pass at least the box's own header, or the walk would not advance
        // properly; returning size means no codestream was found.
        if (length == 0 || length < header || length > size - at)
            return size;
        at += std::size_t(length);
    }
    return size;
}

// OpenJPEG sets up every tile while it reads the header, about 60 µs each: a
// few hundred bytes claiming tens of thousands of tiles took seconds and
// gigabytes. Real pictures have one tile or a few hundred.
constexpr std::uint64_t kMaxTiles = 8192;

// True only means no objection, so input that cannot be judged here is left for OpenJPEG to
// refuse.
bool TilingIsPlausible(const std::uint8_t* data, std::size_t size)
{
    const std::size_t start = CodestreamStart(data, size);
    // SOC, then SIZ: marker, length, capabilities, then the eight sizes.
    if (start >= size || size - start < 42)
        return true; // too short to be read at all: OpenJPEG says so
    const std::uint8_t* siz = data + start;
    if (siz[0] != 0xFF || siz[1] != 0x4F || siz[2] != 0xFF || siz[3] != 0x51)
        return true;
    const std::uint64_t x = Big32(siz + 8);
    const std::uint64_t y = Big32(siz + 12);
    const std::uint64_t tileWidth = Big32(siz + 24);
    const std::uint64_t tileHeight = Big32(siz + 28);
    const std::uint64_t tileX = Big32(siz + 32);
    const std::uint64_t tileY = Big32(siz + 36);
    if (tileWidth == 0 || tileHeight == 0 || tileX >= x || tileY >= y)
        return true; // OpenJPEG refuses these itself, before any tile
    // Rounded up, as a partial tile counts: 1000 columns in tiles of 256 give (1000 + 255) / 256 =
    // 4. Both counts fit in 32 bits, so their 64-bit product cannot overflow.
    const std::uint64_t across = (x - tileX + tileWidth - 1) / tileWidth;
    const std::uint64_t down = (y - tileY + tileHeight - 1) / tileHeight;
    return across * down <= kMaxTiles;
}

} // namespace

Jpeg2000Source Jpeg2000Source::Open(const std::uint8_t* data, std::size_t size, int threads)
{
    Jpeg2000Source source;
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
        // Callers test only the codec, so a missing stream has to clear it too.
        source.codec.reset();
        return source;
    }
    opj_decoder_set_strict_mode(source.codec.get(), OPJ_TRUE);
    if (threads > 1)
        opj_codec_set_threads(source.codec.get(), threads);
    // On the heap, so the address given to the stream stays the same when the source is moved.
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
    // Must come before opj_read_header, where the cost of the tiles arises.
    if (!codec || !memory || !TilingIsPlausible(memory->data, memory->size))
        return false;
    if (!opj_read_header(stream.get(), codec.get(), &raw)) {
        opj_image_destroy(raw);
        return false;
    }
    image->reset(raw);
    return true;
}
