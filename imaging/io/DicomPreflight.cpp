/*
 * Walks the element structure of a DICOM file before GDCM reads it and refuses, with a reason for
 * the user, damaged structures, unsupported pixel formats and sizes beyond the limits. Check reads
 * the meta header, derives the encoding from the transfer syntax, inflates a deflated set within a
 * budget and then has a Walker follow the elements. The Walker recurses through sequences and
 * items, collects each data set's pixel module in a PixelFacts and checks it when that set ends.
 * Its methods share one read position and one recorded reason, so a failed attempt must reset both
 * before another way of reading is tried.
 */
#include "imaging/io/DicomPreflight.h"

#include "imaging/io/DicomByteSource.h"
#include "imaging/io/ImageLimits.h"

#include <QFile>

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Stands for "no defined end". Being the largest value, it drops out of min(end, Size()), which
// then yields the file size.
constexpr std::uint64_t Undefined = std::numeric_limits<std::uint64_t>::max();
// Bounds the recursion between WalkDataSet and WalkItems. The top-level set has depth 0 and each
// sequence adds one, so 16 nested sequences pass and the 17th is refused.
constexpr int MaxDepth = 16;
// What a deflated set may inflate to: as a whole, and besides the pixel data.
constexpr std::uint64_t MaxInflatedBytes = ImageLimits::MaxDecodedBytes;
// 64 MiB for everything in the set except the value of the top-level pixel data.
constexpr std::uint64_t MaxInflatedNonPixelBytes = std::uint64_t(64) << 20;

// Packs a tag into one number for comparing and switching: group 0x0028 and element 0x0010 give
// 0x00280010. The group is widened before the shift so that its high bits are kept.
constexpr std::uint32_t TagOf(std::uint16_t group, std::uint16_t element)
{
    return (std::uint32_t(group) << 16) | element;
}

// These three delimiters carry no VR even in an explicit-VR set: a 32-bit length follows the tag
// directly.
constexpr std::uint32_t ItemTag = TagOf(0xFFFE, 0xE000);
constexpr std::uint32_t ItemEndTag = TagOf(0xFFFE, 0xE00D);
constexpr std::uint32_t SequenceEndTag = TagOf(0xFFFE, 0xE0DD);
constexpr std::uint32_t PixelDataTag = TagOf(0x7FE0, 0x0010);

// How the elements of a set are encoded. The defaults describe explicit VR little endian, which
// the meta header uses and from which IsKnownTransferSyntax starts. The codec is set only together
// with `encapsulated`.
struct Syntax {
    bool explicitVr = true;
    bool bigEndian = false;
    bool encapsulated = false;
    enum class Codec { None, Jpeg, JpegLs, Jpeg2000, Rle } codec = Codec::None;
};

// Value representations of the standard; anything else in an explicit-VR
// set is refused (GDCM would switch syntax on the fly).
bool IsKnownVr(const char vr[2])
{
    static const char* const known[] = { "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB",
                                         "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM",
                                         "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV" };
    for (const char* k : known) {
        if (vr[0] == k[0] && vr[1] == k[1])
            return true;
    }
    return false;
}

// These representations have two reserved bytes and a 32-bit length, so their header takes 12
// bytes; the others have a 16-bit length and an 8-byte header. A wrong answer here would shift
// every element that follows.
bool HasLongLength(const char vr[2])
{
    static const char* const longVrs[] = { "OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV" };
    for (const char* k : longVrs) {
        if (vr[0] == k[0] && vr[1] == k[1])
            return true;
    }
    return false;
}

bool VrIs(const char vr[2], const char* name) { return vr[0] == name[0] && vr[1] == name[1]; }

// What one data set says about its pixel data.
struct PixelFacts {
    // -1 means that the element has not been seen. A 16-bit value cannot be -1, so even a stored 0
    // is told from an absent element, and a second occurrence is noticed.
    int rows = -1;
    int columns = -1;
    int bitsAllocated = -1;
    int bitsStored = -1;
    int highBit = -1;
    int samples = -1;
    int pixelRepresentation = -1;
    int planar = -1;
    // Wider than the other fields because the count is stored as decimal text and not as a 16-bit
    // number.
    std::int64_t frames = -1;
    QByteArray photometric;
    bool hasPixelData = false;
    bool encapsulated = false;
    // Set for native pixel data only; encapsulated data is described by `fragments`.
    std::uint64_t pixelLength = 0;
    // Position of the element's tag, not of its value.
    std::uint64_t pixelOffset = 0;
    // Counts the items after the offset table.
    int fragments = 0;
    std::array<int, 3> paletteEntries { -1, -1, -1 };
    std::array<int, 3> paletteBits { -1, -1, -1 };
    std::array<std::int64_t, 3> paletteDataLength { -1, -1, -1 };
};

// Reads a data set element by element from `pos`. The methods return false on failure, with the
// cause in `reason`, and callers pass that false straight up. The source is held by reference and
// must outlive the walker.
class Walker {
public:
    explicit Walker(const DicomByteSource& source)
        : m_source(source)
    {
    }

    QString reason;
    std::uint64_t pos = 0;
    // GDCM derives the frame spacing of a set with per-frame functional
    // groups from an Image Orientation and aborts when there is none.
    bool perFrameGroups = false;
    // Set only for an orientation at the place NoteValue looks for; Check compares it with
    // perFrameGroups once the walk is over.
    bool orientationSeen = false;
    std::vector<std::uint32_t> sequencePath; // tags of the enclosing sequences

    // Keeps the first text, so the cause found deepest in the recursion is not replaced by a more
    // general one on the way up. Returns false so that callers can end with it directly.
    bool Fail(const QString& text)
    {
        if (reason.isEmpty())
            reason = text;
        return false;
    }
    bool Truncated() { return Fail(QStringLiteral("Die Datei endet mitten in einem Element.")); }

    // Reads at `pos` and advances only on success. Count is compared with the size first, so the
    // subtraction cannot wrap; a range outside the source is reported as truncation, a failing
    // read inside it as a read error.
    bool Read(void* target, std::uint64_t count)
    {
        if (count > m_source.Size() || pos > m_source.Size() - count)
            return Truncated();
        if (!m_source.ReadAt(pos, target, std::size_t(count)))
            return Fail(QStringLiteral("Die Datei konnte nicht gelesen werden."));
        pos += count;
        return true;
    }

    bool ReadU16(const Syntax& syn, std::uint16_t* value)
    {
        std::uint8_t b[2];
        if (!Read(b, 2))
            return false;
        *value = syn.bigEndian ? std::uint16_t((b[0] << 8) | b[1]) : std::uint16_t(b[0] | (b[1] << 8));
        return true;
    }

    bool ReadU32(const Syntax& syn, std::uint32_t* value)
    {
        std::uint8_t b[4];
        if (!Read(b, 4))
            return false;
        *value = syn.bigEndian ? (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3]
                               : std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16)
                    | (std::uint32_t(b[3]) << 24);
        return true;
    }

    bool ReadTag(const Syntax& syn, std::uint32_t* tag)
    {
        std::uint16_t group = 0;
        std::uint16_t element = 0;
        if (!ReadU16(syn, &group) || !ReadU16(syn, &element))
            return false;
        *tag = TagOf(group, element);
        return true;
    }

    // Puts the position back whether or not the read worked. A failed peek still leaves its reason
    // behind.
    bool PeekTag(const Syntax& syn, std::uint32_t* tag)
    {
        const std::uint64_t saved = pos;
        const bool ok = ReadTag(syn, tag);
        pos = saved;
        return ok;
    }

    // Moves past a value that must fit both the enclosing range and the file. With pos 100, end
    // 120 and a file of 500 bytes, a count of 20 passes and 21 is refused.
    bool Skip(std::uint64_t count, std::uint64_t end)
    {
        const std::uint64_t limit = std::min(end, m_source.Size());
        if (pos > limit || count > limit - pos)
            return Fail(QStringLiteral("Eine Elementlänge reicht über das Ende der Datei hinaus."));
        pos += count;
        return true;
    }

    // An empty result means failure only if the length was not 0, so callers test both. They also
    // limit the length to 64 beforehand, which keeps the allocation small.
    QByteArray ReadSmallValue(std::uint32_t length)
    {
        QByteArray value(int(length), '\0');
        if (!Read(value.data(), length))
            return QByteArray();
        return value;
    }

    std::uint64_t Size() const { return m_source.Size(); }

    // The elements of one data set: up to `end` (a defined length), up to an
    // item end (an undefined-length item), or to the end of the file (top level).
    bool WalkDataSet(const Syntax& syn, std::uint64_t end, bool undefinedItem, int depth, PixelFacts* facts);

private:
    bool WalkElement(const Syntax& syn, std::uint32_t tag, std::uint64_t end, int depth, PixelFacts* facts);
    bool WalkItems(const Syntax& syn, std::uint64_t end, int depth);
    bool WalkFragments(const Syntax& syn, PixelFacts* facts);
    bool EndsWithEoi(const Syntax& syn, std::uint64_t offset, std::uint64_t length);
    bool CheckFragmentHeader(const Syntax& syn, std::uint64_t offset, std::uint64_t length, const PixelFacts& facts);
    bool LooksLikeItems(const Syntax& syn, std::uint64_t length);
    bool TryOpaqueSequence(const Syntax& syn, std::uint64_t length, int depth);
    bool NoteValue(const Syntax& syn, std::uint32_t tag, const char vr[2], bool explicitVr, std::uint32_t length,
                   PixelFacts* facts);
    bool CheckPixelFacts(const PixelFacts& facts, bool topLevel);

    const DicomByteSource& m_source;
};

// Ends in one of three ways: at a defined end, at an item end tag, or at the end of the file for
// the top-level set. Each regular end checks the pixel facts collected so far. Items pass no facts
// and use the local ones, so a pixel module nested in a sequence is judged by itself and does not
// mix with the outer image.
bool Walker::WalkDataSet(const Syntax& syn, std::uint64_t end, bool undefinedItem, int depth, PixelFacts* facts)
{
    if (depth > MaxDepth)
        return Fail(QStringLiteral("Die Sequenzen sind tiefer als %1 Ebenen verschachtelt.").arg(MaxDepth));
    PixelFacts own;
    PixelFacts* here = facts ? facts : &own;
    for (;;) {
        // Tested before the end of the file, so a set whose defined end is also the last byte of
        // the file is accepted.
        if (end != Undefined && pos == end)
            break;
        if (pos == Size()) {
            if (undefinedItem || end != Undefined)
                return Fail(QStringLiteral("Eine Sequenz ist nicht abgeschlossen."));
            break;
        }
        // Eight bytes is the shortest element header: an item ending at 200 cannot hold another
        // element from 195 on.
        if (end != Undefined && (pos > end || end - pos < 8))
            return Fail(QStringLiteral("Ein Element reicht über das Ende seines Eintrags hinaus."));
        std::uint32_t tag = 0;
        if (!ReadTag(syn, &tag))
            return false;
        if (tag == ItemEndTag) {
            std::uint32_t length = 0;
            if (!ReadU32(syn, &length))
                return false;
            if (!undefinedItem)
                return Fail(QStringLiteral("Ein Eintragsende steht außerhalb eines Eintrags."));
            return CheckPixelFacts(*here, false);
        }
        // The item end was handled above, so what is left of this group, such as an item start or
        // a sequence end, has no place between elements.
        if ((tag >> 16) == 0xFFFE)
            return Fail(QStringLiteral("Ein Sequenzzeichen steht an falscher Stelle."));
        if (!WalkElement(syn, tag, end, depth, here))
            return false;
    }
    // Reached when an undefined-length item inside a defined-length sequence runs up to the end of
    // that sequence without its own end tag.
    if (undefinedItem)
        return Fail(QStringLiteral("Ein Eintrag ist nicht abgeschlossen."));
    return CheckPixelFacts(*here, depth == 0);
}

// Reads the rest of the header after the tag and then picks one of five ways: pixel data, a
// sequence of undefined length, an SQ of defined length, a value that looks like a sequence, or a
// plain value. The order matters, because each later case relies on the earlier ones being ruled
// out.
bool Walker::WalkElement(const Syntax& syn, std::uint32_t tag, std::uint64_t end, int depth, PixelFacts* facts)
{
    char vr[2] = { 0, 0 };
    std::uint32_t length32 = 0;
    if (syn.explicitVr) {
        if (!Read(vr, 2))
            return false;
        if (!IsKnownVr(vr))
            return Fail(QStringLiteral("Ein Element hat eine ungültige Datendarstellung."));
        if (HasLongLength(vr)) {
            std::uint16_t reserved = 0;
            if (!ReadU16(syn, &reserved) || !ReadU32(syn, &length32))
                return false;
        } else {
            std::uint16_t length16 = 0;
            if (!ReadU16(syn, &length16))
                return false;
            length32 = length16;
        }
        // Shapes GDCM rewrites on the fly, so its reading would part from ours.
        if (tag == TagOf(0x00FF, 0x4AA5))
            return Fail(QStringLiteral("Die Datei enthält ein ungültiges Element."));
        if (VrIs(vr, "UL") && length32 == 6 && (tag >> 16) == 0x0009)
            return Fail(QStringLiteral("Die Datei enthält ein ungültiges Element."));
    } else {
        if (!ReadU32(syn, &length32))
            return false;
        if (length32 == 13 && tag != TagOf(0x0008, 0x0070) && tag != TagOf(0x0008, 0x0080))
            return Fail(QStringLiteral("Die Datei enthält ein ungültiges Element."));
    }
    // Only a 32-bit length field can hold this marker; a 16-bit length ends at 65535.
    const bool undefinedLength = length32 == 0xFFFFFFFFu;

    if (tag == PixelDataTag) {
        if (facts->hasPixelData)
            return Fail(QStringLiteral("Die Datei enthält die Bilddaten mehrfach."));
        facts->hasPixelData = true;
        // Goes back from the value to the tag. OB has a 12-byte header, so a value at 1012 belongs
        // to an element at 1000; with implicit VR the header takes 8 bytes. It is computed before
        // the VR check below, hence the case for short headers.
        facts->pixelOffset = pos - (syn.explicitVr ? (HasLongLength(vr) ? 12 : 8) : 8);
        if (syn.explicitVr && !VrIs(vr, "OB") && !VrIs(vr, "OW"))
            return Fail(QStringLiteral("Die Bilddaten haben eine ungültige Datendarstellung."));
        if (undefinedLength) {
            // Undefined length and an encapsulated syntax must come together: fragments are
            // delimited by tags, while native pixels have a stated length.
            if (!syn.encapsulated)
                return Fail(QStringLiteral("Die Bilddaten passen nicht zur Transfersyntax."));
            facts->encapsulated = true;
            return WalkFragments(syn, facts);
        }
        if (syn.encapsulated)
            return Fail(QStringLiteral("Die Bilddaten passen nicht zur Transfersyntax."));
        // Only noted here; CheckPixelFacts compares it with the image size at the end of the set,
        // when all parameters are known.
        facts->pixelLength = length32;
        return Skip(length32, end);
    }

    // Either functional groups sequence, per-frame or shared, sets the flag. This has to happen
    // before the branch for undefined lengths, which returns.
    if (tag == TagOf(0x5200, 0x9230) || tag == TagOf(0x5200, 0x9229))
        perFrameGroups = true;
    if (undefinedLength) {
        if (syn.explicitVr && !VrIs(vr, "SQ") && !VrIs(vr, "UN"))
            return Fail(QStringLiteral("Ein Element hat eine unbestimmte Länge."));
        Syntax inner = syn;
        if (syn.explicitVr && VrIs(vr, "UN"))
            inner.explicitVr = false; // unknown-VR sequences are encoded implicitly
        // NoteValue looks at the path to tell where an element stands. It is popped on failure
        // too, so a second attempt in TryOpaqueSequence starts from the same path.
        sequencePath.push_back(tag);
        const bool ok = WalkItems(inner, Undefined, depth + 1);
        sequencePath.pop_back();
        return ok;
    }

    // Must come before the sequence cases below: they add the length to `pos` and use the sum as
    // the end of the sequence.
    const std::uint64_t limit = std::min(end, Size());
    if (pos > limit || length32 > limit - pos)
        return Fail(QStringLiteral("Eine Elementlänge reicht über das Ende der Datei hinaus."));
    // Values have even lengths; inside an item GDCM's reader aborts on an odd one.
    if (depth > 0 && (length32 & 1u))
        return Fail(QStringLiteral("Ein Element hat eine ungerade Länge."));

    if (tag == TagOf(0x5200, 0x9230) || tag == TagOf(0x5200, 0x9229))
        perFrameGroups = true;
    if (syn.explicitVr && VrIs(vr, "SQ")) {
        sequencePath.push_back(tag);
        const bool ok = WalkItems(syn, pos + length32, depth + 1);
        sequencePath.pop_back();
        return ok;
    }

    // Implicit VR does not say which elements are sequences, and UN hides it. The first tag of the
    // value decides, so that items inside such a value are checked as well and not skipped as
    // plain bytes.
    if ((!syn.explicitVr || VrIs(vr, "UN")) && LooksLikeItems(syn, length32)) {
        sequencePath.push_back(tag);
        const bool ok = TryOpaqueSequence(syn, length32, depth);
        sequencePath.pop_back();
        return ok;
    }

    if (!NoteValue(syn, tag, vr, syn.explicitVr, length32, facts))
        return false;
    return Skip(length32, end);
}

// Looks at the first tag only and leaves the position alone. An item header takes 8 bytes, so a
// shorter value cannot hold one.
bool Walker::LooksLikeItems(const Syntax& syn, std::uint64_t length)
{
    if (length < 8)
        return false;
    // Any item or delimiter tag: GDCM reads such a value as a sequence.
    std::uint32_t first = 0;
    return PeekTag(syn, &first) && (first == ItemTag || first == ItemEndTag || first == SequenceEndTag);
}

// A defined-length value that starts like a sequence may be read as one
// later (implicit VR, unknown VR): it must then hold well-formed items.
bool Walker::TryOpaqueSequence(const Syntax& syn, std::uint64_t length, int depth)
{
    // Tries the value as implicit VR first and then as explicit VR, both from the same start and
    // up to the same end.
    const std::uint64_t start = pos;
    const std::uint64_t end = start + length;
    Syntax implicitSyn = syn;
    implicitSyn.explicitVr = false;
    if (WalkItems(implicitSyn, end, depth + 1))
        return true;
    const QString firstReason = reason;
    // Fail keeps the first text, so without clearing it a successful second attempt would leave a
    // stale reason behind. If both fail, the reason of the first attempt is restored.
    reason.clear();
    pos = start;
    Syntax explicitSyn = syn;
    explicitSyn.explicitVr = true;
    if (WalkItems(explicitSyn, end, depth + 1))
        return true;
    reason = firstReason;
    return false;
}

// Follows the items of one sequence. With a defined end it must stop exactly there; with Undefined
// it needs a sequence end tag. The position is then just behind the sequence, where the caller
// goes on.
bool Walker::WalkItems(const Syntax& syn, std::uint64_t end, int depth)
{
    if (depth > MaxDepth)
        return Fail(QStringLiteral("Die Sequenzen sind tiefer als %1 Ebenen verschachtelt.").arg(MaxDepth));
    for (;;) {
        if (end != Undefined && pos == end)
            return true;
        if (end != Undefined && (pos > end || end - pos < 8))
            return Fail(QStringLiteral("Ein Sequenzeintrag reicht über das Ende der Sequenz hinaus."));
        if (pos == Size())
            return Fail(QStringLiteral("Eine Sequenz ist nicht abgeschlossen."));
        std::uint32_t tag = 0;
        std::uint32_t length = 0;
        if (!ReadTag(syn, &tag) || !ReadU32(syn, &length))
            return false;
        if (tag == SequenceEndTag) {
            // An end tag closes only a sequence of undefined length and must itself have length 0.
            if (end != Undefined || length != 0)
                return Fail(QStringLiteral("Ein Sequenzende steht an falscher Stelle."));
            return true;
        }
        if (tag != ItemTag)
            return Fail(QStringLiteral("Eine Sequenz enthält ein ungültiges Element."));
        if (length == 0xFFFFFFFFu) {
            // The item has no end of its own, so the end of the sequence is passed on as the bound
            // it may not cross.
            if (!WalkDataSet(syn, end, true, depth, nullptr))
                return false;
            continue;
        }
        // Keeps the item inside its sequence as well as inside the file: with 40 bytes left in the
        // sequence an item length of 41 is refused, however long the file is.
        const std::uint64_t limit = std::min(end, Size());
        if (pos > limit || length > limit - pos)
            return Fail(QStringLiteral("Ein Sequenzeintrag reicht über das Ende der Datei hinaus."));
        if (!WalkDataSet(syn, pos + length, false, depth, nullptr))
            return false;
    }
}

// Checks the end marker FF D9 of a JPEG or JPEG-LS codestream; other codecs pass unchecked. One
// zero byte after the marker is allowed, since fragments are padded to an even length.
bool Walker::EndsWithEoi(const Syntax& syn, std::uint64_t offset, std::uint64_t length)
{
    if (syn.codec != Syntax::Codec::Jpeg && syn.codec != Syntax::Codec::JpegLs)
        return true;
    std::uint8_t tail[3] = { 0, 0, 0 };
    // The bytes are placed at the right end of `tail`: a fragment of 2 bytes fills tail[1] and
    // tail[2], and tail[0] stays 0.
    const std::uint64_t n = std::min<std::uint64_t>(length, 3);
    if (n < 2 || !m_source.ReadAt(offset + length - n, tail + (3 - n), std::size_t(n)))
        return Fail(QStringLiteral("Die komprimierten Bilddaten sind unvollständig."));
    const bool eoi = (tail[1] == 0xFF && tail[2] == 0xD9) || (tail[0] == 0xFF && tail[1] == 0xD9 && tail[2] == 0x00);
    return eoi ? true : Fail(QStringLiteral("Die komprimierten Bilddaten sind unvollständig."));
}

// Follows the items of encapsulated pixel data up to the sequence end tag. Item 0 is the offset
// table, and each later item is a fragment of compressed data.
bool Walker::WalkFragments(const Syntax& syn, PixelFacts* facts)
{
    int items = 0;
    std::pair<std::uint64_t, std::uint64_t> lastFragment { 0, 0 };
    for (;;) {
        std::uint32_t tag = 0;
        std::uint32_t length = 0;
        if (pos == Size())
            return Fail(QStringLiteral("Die komprimierten Bilddaten sind nicht abgeschlossen."));
        if (!ReadTag(syn, &tag) || !ReadU32(syn, &length))
            return false;
        if (tag == SequenceEndTag) {
            if (length != 0)
                return Fail(QStringLiteral("Die komprimierten Bilddaten sind beschädigt."));
            break;
        }
        if (tag != ItemTag || length == 0xFFFFFFFFu)
            return Fail(QStringLiteral("Die komprimierten Bilddaten sind beschädigt."));
        // The table consists of 32-bit offsets, so its length is a multiple of 4. An empty table
        // passes.
        if (items == 0 && length % 4 != 0)
            return Fail(QStringLiteral("Die Offset-Tabelle der Bilddaten ist beschädigt."));
        // Compares with the facts read so far. Tags stand in ascending order, so the image size in
        // group 0028 comes before the pixel data; if it did not, the fields would still be -1 and
        // a JPEG frame header would not match.
        if (items > 0 && !CheckFragmentHeader(syn, pos, length, *facts))
            return false;
        if (items > 0)
            lastFragment = { pos, length };
        // GDCM's JPEG-LS decoder aborts on a frame that does not end with
        // the end-of-image marker; each fragment of a multi-frame set is a frame.
        if (items > 0 && facts->frames > 1 && !EndsWithEoi(syn, pos, length))
            return false;
        if (!Skip(length, Undefined))
            return false;
        // Matters for RLE: with the other codecs the header check has already refused anything
        // shorter than 4 bytes.
        if (items > 0 && length == 0)
            return Fail(QStringLiteral("Die komprimierten Bilddaten enthalten ein leeres Fragment."));
        ++items;
    }
    // The first item is the offset table; without a fragment after it
    // there is no image.
    if (items < 2)
        return Fail(QStringLiteral("Die komprimierten Bilddaten enthalten kein Fragment."));
    // A single frame may be split over several fragments, so only the last one has to carry the
    // end marker.
    if (!EndsWithEoi(syn, lastFragment.first, lastFragment.second))
        return false;
    facts->fragments = items - 1;
    return true;
}

// GDCM's JPEG and JPEG-LS decoders abort on a damaged marker segment or on
// a frame header that disagrees with the data set: check the header part
// of each codestream (up to the scan) ourselves.
bool Walker::CheckFragmentHeader(const Syntax& syn, std::uint64_t offset, std::uint64_t length, const PixelFacts& facts)
{
    // RLE has no marker header to compare and passes here.
    if (syn.codec != Syntax::Codec::Jpeg && syn.codec != Syntax::Codec::JpegLs && syn.codec != Syntax::Codec::Jpeg2000)
        return true;
    // Only the first 64 KiB are loaded. A JPEG header that has not reached its scan by then is
    // refused at the end of the function.
    const std::uint64_t size = std::min<std::uint64_t>(length, 1 << 16);
    QByteArray head(int(size), '\0');
    if (size < 4 || !m_source.ReadAt(offset, head.data(), std::size_t(size)))
        return Fail(QStringLiteral("Die komprimierten Bilddaten sind beschädigt."));
    const auto* b = reinterpret_cast<const std::uint8_t*>(head.constData());
    const QString damaged = QStringLiteral("Der Kopf der komprimierten Bilddaten ist beschädigt.");
    const QString mismatch = QStringLiteral("Die komprimierten Bilddaten passen nicht zur Bildgröße im DICOM-Kopf.");
    // Codestream headers are big endian, whatever the byte order of the data set.
    auto be16 = [&](std::uint64_t at) { return std::uint32_t((b[at] << 8) | b[at + 1]); };
    if (syn.codec == Syntax::Codec::Jpeg2000) {
        if (b[0] != 0xFF || b[1] != 0x4F) {
            // Fragments after the first of a frame continue its codestream.
            return true;
        }
        // The size segment must follow the start marker at once. The 42 bytes reach up to and
        // including the component count at offset 40.
        if (size < 42 || b[2] != 0xFF || b[3] != 0x51)
            return Fail(damaged);
        auto be32 = [&](std::uint64_t at) { return (std::uint32_t(be16(at)) << 16) | be16(at + 2); };
        // The image size is the extent of the reference grid minus the image offset: an extent of
        // 612 with an offset of 100 gives 512 columns. The difference wraps if the offset is
        // larger, but the test below refuses that before the value is used.
        const std::uint64_t width = std::uint64_t(be32(8)) - be32(16);
        const std::uint64_t height = std::uint64_t(be32(12)) - be32(20);
        const std::uint32_t comps = be16(40);
        if (be32(8) <= be32(16) || be32(12) <= be32(20))
            return Fail(damaged);
        // An absent sample count means 1, as in CheckPixelFacts.
        if (width != std::uint64_t(facts.columns) || height != std::uint64_t(facts.rows)
            || int(comps) != (facts.samples == -1 ? 1 : facts.samples))
            return Fail(mismatch);
        return true;
    }
    if (b[0] != 0xFF || b[1] != 0xD8)
        return true; // a continuation fragment
    std::uint64_t at = 2;
    bool frame = false;
    // A marker and its length take 4 bytes, so each round can read both without leaving the
    // buffer.
    while (at + 4 <= size) {
        if (b[at] != 0xFF)
            return Fail(damaged);
        const std::uint8_t marker = b[at + 1];
        // Moves on by one byte only, because the second FF may itself be the start of the marker.
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // Each marker listed here is followed by a length. Markers that stand alone, such as
        // restart or end of image, are not listed and are refused, since the bytes behind them
        // would be misread as a length.
        const bool known = (marker >= 0xC0 && marker <= 0xCF) || marker == 0xDB || marker == 0xDD || marker == 0xDC
            || marker == 0xDE || marker == 0xDF || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE
            || marker == 0xDA || marker == 0xF7 || marker == 0xF8;
        if (!known || marker == 0xC8)
            return Fail(damaged);
        const std::uint32_t segment = be16(at + 2);
        // The length includes its own two bytes but not the marker. A segment at 2 with length 16
        // therefore ends at 20, where the next marker is expected.
        if (segment < 2 || at + 2 + segment > size)
            return Fail(damaged);
        // C4 and CC lie in the range of the frame headers but define Huffman tables and arithmetic
        // coding conditions; F7 is the frame header of JPEG-LS.
        const bool sof = (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC) || marker == 0xF7;
        if (sof) {
            // Only one frame header is allowed. Its fixed part is 8 bytes: length 2, precision 1,
            // rows 2, columns 2, component count 1. Checking this first also keeps the reads up to
            // at + 9 inside the segment.
            if (frame || segment < 8)
                return Fail(damaged);
            frame = true;
            const int precision = b[at + 4];
            const std::uint32_t rows = be16(at + 5);
            const std::uint32_t columns = be16(at + 7);
            const int comps = b[at + 9];
            // Each component adds 3 bytes, so three components need a segment of at least 17.
            if (segment < std::uint32_t(8 + 3 * comps) || precision < 2 || precision > 16)
                return Fail(damaged);
            if (int(rows) != facts.rows || int(columns) != facts.columns
                || comps != (facts.samples == -1 ? 1 : facts.samples))
                return Fail(mismatch);
            // Samples of more than 8 bits do not fit pixels allocated with 8: a 12-bit codestream
            // is refused there but passes with 16 bits allocated.
            if (precision > (facts.bitsAllocated <= 8 ? 8 : 16))
                return Fail(mismatch);
        }
        // The scan header ends the part that is checked. Compressed data follows, which cannot be
        // read as segments, and without a frame header before it the image size is unknown.
        if (marker == 0xDA)
            return frame ? true : Fail(damaged);
        at += 2 + segment;
    }
    // The fragment or the loaded part ended before a scan began.
    return Fail(damaged);
}

bool Walker::NoteValue(const Syntax& syn, std::uint32_t tag, const char vr[2], bool explicitVr, std::uint32_t length,
                       PixelFacts* facts)
{
    // Geometry values never reach a GDCM reader that interprets them (its
    // image reader sees the pixel module only): however they are written,
    // they do not make the file unreadable. Only where an orientation stands
    // is noted: GDCM's frame spacing of per-frame functional groups needs it.
    if (tag == TagOf(0x0020, 0x0037) && length && sequencePath.size() == 2
        && sequencePath[0] == TagOf(0x5200, 0x9229) && sequencePath[1] == TagOf(0x0020, 0x9116))
        orientationSeen = true;
    // Only the image parameters are read below. Where a value is read, `pos` is put back to its
    // start afterwards, because WalkElement skips the whole value itself.
    if ((tag >> 16) != 0x0028)
        return true;
    // Reads one 16-bit parameter. It insists on VR US where a VR is given, on exactly 2 bytes and
    // on a single occurrence, since with two different values GDCM and this walk could each use
    // another one.
    auto readUs = [&](int* target) {
        if (explicitVr && !VrIs(vr, "US"))
            return Fail(QStringLiteral("Ein Bildparameter hat eine ungültige Datendarstellung."));
        if (length != 2)
            return Fail(QStringLiteral("Ein Bildparameter hat eine ungültige Länge."));
        if (*target != -1)
            return Fail(QStringLiteral("Ein Bildparameter steht mehrfach in der Datei."));
        const std::uint64_t saved = pos;
        std::uint16_t value = 0;
        if (!ReadU16(syn, &value))
            return false;
        pos = saved;
        *target = value;
        return true;
    };
    const std::uint16_t element = std::uint16_t(tag & 0xFFFF);
    switch (element) {
    case 0x0002:
        return readUs(&facts->samples);
    case 0x0006:
        return readUs(&facts->planar);
    case 0x0010:
        return readUs(&facts->rows);
    case 0x0011:
        return readUs(&facts->columns);
    case 0x0100:
        return readUs(&facts->bitsAllocated);
    case 0x0101:
        return readUs(&facts->bitsStored);
    case 0x0102:
        return readUs(&facts->highBit);
    case 0x0103:
        return readUs(&facts->pixelRepresentation);
    // Photometric interpretation and number of frames are both short texts and share the reading
    // and trimming.
    case 0x0004:
    case 0x0008: {
        if (length > 64)
            return Fail(QStringLiteral("Ein Bildparameter hat eine ungültige Länge."));
        const std::uint64_t saved = pos;
        QByteArray value = ReadSmallValue(length);
        if (length && value.isEmpty())
            return false;
        pos = saved;
        value = value.trimmed();
        // NUL is not white space to trimmed(), so spaces and NULs are removed in turn: "RGB", a
        // space and a NUL lose the NUL here and the space in the next step.
        while (value.endsWith('\0'))
            value.chop(1);
        value = value.trimmed();
        if (element == 0x0004) {
            facts->photometric = value;
            return true;
        }
        // An element that is present but empty means one frame, the same as an absent one.
        if (value.isEmpty()) {
            facts->frames = 1;
            return true;
        }
        bool ok = false;
        const qlonglong frames = value.toLongLong(&ok);
        if (!ok || frames < 1)
            return Fail(QStringLiteral("Die Zahl der Einzelbilder ist ungültig."));
        facts->frames = frames;
        return true;
    }
    case 0x1101:
    case 0x1102:
    case 0x1103: {
        // The last digit selects the colour: 0x1101 gives index 0, 0x1103 gives 2.
        const int i = element - 0x1101;
        if (length != 6)
            return Fail(QStringLiteral("Die Farbpalette ist beschädigt."));
        const std::uint64_t saved = pos;
        std::uint16_t entries = 0;
        std::uint16_t first = 0;
        std::uint16_t bits = 0;
        if (!ReadU16(syn, &entries) || !ReadU16(syn, &first) || !ReadU16(syn, &bits))
            return false;
        pos = saved;
        // The field has 16 bits and cannot hold 65536, so DICOM writes that count as 0.
        facts->paletteEntries[i] = entries == 0 ? 65536 : entries;
        facts->paletteBits[i] = bits;
        return true;
    }
    // The length alone is enough here; CheckPixelFacts compares it with the number of entries.
    case 0x1201:
    case 0x1202:
    case 0x1203:
        facts->paletteDataLength[element - 0x1201] = length;
        return true;
    case 0x1221:
    case 0x1222:
    case 0x1223:
        return Fail(QStringLiteral("Segmentierte Farbpaletten werden nicht unterstützt."));
    default:
        return true;
    }
}

// Judges a data set at its end, when the order of its elements no longer matters. A set without
// pixel data passes whatever its parameters are. Later checks build on earlier ones: the bit
// depth, for example, is known to be valid before byte counts are derived from it.
bool Walker::CheckPixelFacts(const PixelFacts& f, bool topLevel)
{
    if (!f.hasPixelData)
        return true;
    if (f.rows < 1 || f.columns < 1)
        return Fail(QStringLiteral("Die Bildgröße fehlt oder ist null."));
    if (f.bitsAllocated != 1 && f.bitsAllocated != 8 && f.bitsAllocated != 16 && f.bitsAllocated != 32)
        return Fail(QStringLiteral("Die Bits je Bildpunkt (%1) werden nicht unterstützt.").arg(f.bitsAllocated));
    const int samples = f.samples == -1 ? 1 : f.samples;
    if (samples != 1 && samples != 3)
        return Fail(QStringLiteral("Die Zahl der Farbkanäle (%1) wird nicht unterstützt.").arg(samples));
    // Absent values take the usual defaults. With 16 bits allocated, 12 stored and high bit 11 all
    // tests pass; high bit 10 is refused because only 11 bits lie at or below it, and high bit 16
    // lies outside the allocated bits.
    const int stored = f.bitsStored == -1 ? f.bitsAllocated : f.bitsStored;
    const int high = f.highBit == -1 ? stored - 1 : f.highBit;
    if (stored < 1 || stored > f.bitsAllocated || high >= f.bitsAllocated || high + 1 < stored)
        return Fail(QStringLiteral("Die Angaben zu den gespeicherten Bits widersprechen sich."));
    // An absent element is -1 and passes.
    if (f.pixelRepresentation > 1 || f.planar > 1)
        return Fail(QStringLiteral("Die Pixeldarstellung ist ungültig."));
    const QByteArray& pi = f.photometric;
    // A missing photometric interpretation is taken as gray and so requires a single sample.
    const bool gray = pi.isEmpty() || pi == "MONOCHROME1" || pi == "MONOCHROME2" || pi == "PALETTE COLOR";
    const bool colour = pi == "RGB" || pi == "YBR_FULL" || pi == "YBR_FULL_422" || pi == "YBR_PARTIAL_422"
        || pi == "YBR_PARTIAL_420" || pi == "YBR_ICT" || pi == "YBR_RCT";
    if (!gray && !colour)
        return Fail(QStringLiteral("Die Farbdarstellung „%1“ wird nicht unterstützt.").arg(QString::fromLatin1(pi)));
    if ((gray && samples != 1) || (colour && samples != 3))
        return Fail(QStringLiteral("Farbdarstellung und Zahl der Farbkanäle widersprechen sich."));
    if (pi.isEmpty() && topLevel && samples != 1)
        return Fail(QStringLiteral("Die Farbdarstellung fehlt."));
    const std::uint64_t frames = f.frames == -1 ? 1 : std::uint64_t(f.frames);
    const std::uint64_t bytesPerSample = f.bitsAllocated <= 8 ? 1 : std::uint64_t(f.bitsAllocated / 8);
    QString why;
    // The third argument is the size of one pixel in bytes: three samples of 16 bits make 6.
    // One-bit pixels count as a whole byte each here, although the file packs them.
    if (!ImageLimits::Fits(std::uint64_t(f.columns), std::uint64_t(f.rows), bytesPerSample * std::uint64_t(samples),
                           frames, &why))
        return Fail(why);
    if (pi == "PALETTE COLOR") {
        for (int i = 0; i < 3; ++i) {
            const int entries = f.paletteEntries[i];
            const int bits = f.paletteBits[i];
            if (entries < 1 || (bits != 8 && bits != 16) || f.paletteDataLength[i] < 0)
                return Fail(QStringLiteral("Die Farbpalette fehlt oder ist beschädigt."));
            const std::int64_t length = f.paletteDataLength[i];
            // An entry takes two bytes, or one byte with 8 bits, padded to an even length. So 256
            // entries give 512 bytes, and 255 entries of 8 bits may also give 256.
            if (length != std::int64_t(entries) * 2 && !(bits == 8 && length == entries + (entries & 1)))
                return Fail(QStringLiteral("Die Farbpalette ist beschädigt."));
        }
        if (f.bitsAllocated != 8 && f.bitsAllocated != 16)
            return Fail(QStringLiteral("Die Farbpalette ist beschädigt."));
    }
    if (f.encapsulated) {
        if (std::uint64_t(f.fragments) < 1)
            return Fail(QStringLiteral("Die komprimierten Bilddaten enthalten kein Fragment."));
        // GDCM reads one frame of a multi-frame set as one fragment and
        // aborts when the fragments do not line up with the frames.
        if (frames > 1 && std::uint64_t(f.fragments) != frames)
            return Fail(QStringLiteral("Die Zahl der komprimierten Einzelbilder passt nicht zur Angabe im DICOM-Kopf."));
        if (f.bitsAllocated == 1 || f.bitsAllocated == 32)
            return Fail(QStringLiteral("Die Bits je Bildpunkt (%1) werden für komprimierte Bilder nicht unterstützt.")
                            .arg(f.bitsAllocated));
        return true;
    }
    std::uint64_t expected = 0;
    const std::uint64_t pixels = std::uint64_t(f.rows) * std::uint64_t(f.columns) * frames;
    // One-bit pixels are packed and rounded up to whole bytes: 10 by 10 pixels are 100 bits and
    // need 13 bytes. With 4:2:2 two pixels share their colour samples, which leaves two samples
    // per pixel: 512 by 512 at 8 bits need 524288 bytes instead of 786432.
    if (f.bitsAllocated == 1)
        expected = (pixels * std::uint64_t(samples) + 7) / 8;
    else if (pi == "YBR_FULL_422" || pi == "YBR_PARTIAL_422")
        expected = pixels * 2 * bytesPerSample;
    else
        expected = pixels * std::uint64_t(samples) * bytesPerSample;
    // Only a shorter value is refused; extra bytes such as padding are accepted.
    if (f.pixelLength < expected)
        return Fail(QStringLiteral("Die Bilddaten sind kürzer, als Bildgröße und Bildzahl verlangen (%1 statt %2 Bytes).")
                        .arg(f.pixelLength)
                        .arg(expected));
    return true;
}

// Translates a transfer syntax UID into the way the set is read. The text is compared exactly, so
// Check removes the padding first. On false, *syn holds the defaults and means nothing.
bool IsKnownTransferSyntax(const QByteArray& ts, Syntax* syn, bool* deflated)
{
    *deflated = false;
    *syn = Syntax();
    if (ts == "1.2.840.10008.1.2") {
        syn->explicitVr = false;
        return true;
    }
    // Explicit little endian is what the defaults already describe.
    if (ts == "1.2.840.10008.1.2.1")
        return true;
    if (ts == "1.2.840.10008.1.2.2") {
        syn->bigEndian = true;
        return true;
    }
    // Once inflated, such a set is explicit little endian as well, so the defaults stay and only
    // the flag is set.
    if (ts == "1.2.840.10008.1.2.1.99") {
        *deflated = true;
        return true;
    }
    struct Encapsulated {
        const char* uid;
        Syntax::Codec codec;
    };
    static const Encapsulated encapsulated[] = {
        { "1.2.840.10008.1.2.4.50", Syntax::Codec::Jpeg },      { "1.2.840.10008.1.2.4.51", Syntax::Codec::Jpeg },
        { "1.2.840.10008.1.2.4.57", Syntax::Codec::Jpeg },      { "1.2.840.10008.1.2.4.70", Syntax::Codec::Jpeg },
        { "1.2.840.10008.1.2.4.80", Syntax::Codec::JpegLs },    { "1.2.840.10008.1.2.4.81", Syntax::Codec::JpegLs },
        { "1.2.840.10008.1.2.4.90", Syntax::Codec::Jpeg2000 },  { "1.2.840.10008.1.2.4.91", Syntax::Codec::Jpeg2000 },
        { "1.2.840.10008.1.2.5", Syntax::Codec::Rle },
    };
    for (const Encapsulated& e : encapsulated) {
        if (ts == e.uid) {
            syn->encapsulated = true;
            syn->codec = e.codec;
            return true;
        }
    }
    return false;
}

// Follows the element headers of an inflated data set (explicit VR little
// endian) while it is being inflated, to tell the top-level pixel value from
// everything else. A declared length counts at once, before its bytes are
// inflated, so a huge element is refused at its header. What it cannot
// follow (a damaged stream, which the walk refuses later) counts as
// non-pixel from there on.
class InflatedSetBudget {
public:
    // False, with the reason, once the bytes inflated so far (`available`)
    // or the lengths declared in them pass a limit.
    bool Advance(const unsigned char* data, std::uint64_t available, QString* why)
    {
        // Called after each inflated piece with the whole output so far. The buffer may move
        // between calls, so the object keeps offsets and no pointers.
        m_available = available;
        if (!m_lost) {
            while (Step(data)) {
            }
        }
        // m_pos may be ahead of the inflated bytes, as it already includes declared lengths; this
        // is how a huge element counts at its header. Once the structure is lost, m_pos means
        // nothing and only the real bytes count.
        const std::uint64_t seen = std::max(m_available, m_lost ? 0 : m_pos);
        const std::uint64_t pixel = PixelBytesBelow(seen);
        // With 310 MiB seen, 300 of them pixel data, 10 MiB count against the 64 MiB for the rest.
        if (seen > MaxInflatedBytes || seen - pixel > MaxInflatedNonPixelBytes) {
            *why = QStringLiteral("Die komprimierte Datei ist beschädigt: entpackt überschreitet sie die erlaubte Größe.");
            return false;
        }
        return true;
    }

private:
    // One open sequence or item. The top-level set has no entry on the stack: Step uses a default
    // Frame for it and does not look at that frame's end.
    struct Frame {
        bool items = false;      // a sequence's items, else a data set
        bool implicitVr = false; // unknown-VR sequences are encoded implicitly
        std::uint64_t end = 0;   // Undefined: closed by a delimiter
    };

    // The part of the pixel value that lies before `offset`. For a value from 1000 to 5000, offset
    // 3000 gives 2000 and offset 9000 gives 4000.
    std::uint64_t PixelBytesBelow(std::uint64_t offset) const
    {
        if (!m_pixelSeen || offset <= m_pixelBegin)
            return 0;
        return std::min(offset, m_pixelEnd) - m_pixelBegin;
    }

    // The first comparison keeps the subtraction from wrapping while m_pos is ahead of the
    // inflated bytes.
    bool Have(std::uint64_t count) const { return m_pos <= m_available && m_available - m_pos >= count; }
    std::uint32_t U16(const unsigned char* data, std::uint64_t at) const { return data[at] | (data[at + 1] << 8); }
    std::uint32_t U32(const unsigned char* data, std::uint64_t at) const
    {
        return U16(data, at) | (U16(data, at + 2) << 16);
    }
    // Gives up following for good: Advance no longer calls Step, and the pixel range found so far
    // stays as it is.
    bool Lose()
    {
        m_lost = true;
        return false;
    }

    // One header (or the end of a frame); false when more bytes are needed
    // or the set can no longer be followed.
    bool Step(const unsigned char* data)
    {
        if (m_pos > m_available)
            return false; // inside a value not yet inflated
        const bool top = m_stack.empty();
        // A copy, so that pushing to or popping from the stack cannot invalidate it.
        const Frame frame = top ? Frame() : m_stack.back();
        // A frame with a defined length closes by position, before another header is read. If a
        // child ran past that end, the lengths contradict each other and the set is no longer
        // followed.
        if (!top && frame.end != Undefined && m_pos >= frame.end) {
            if (m_pos > frame.end)
                return Lose();
            m_stack.pop_back();
            return true;
        }
        // One nesting level takes two frames, a sequence and an item. The 16 levels the walk
        // accepts need 32, so the limit of 64 does not cut off a set that the walk would accept.
        if (m_stack.size() > std::size_t(4 * MaxDepth))
            return Lose();
        if (!Have(8))
            return false;
        const std::uint32_t tag = (U16(data, m_pos) << 16) | U16(data, m_pos + 2);
        // Sequence frames hold only items and delimiters, and these have a plain 32-bit length
        // behind the tag in either encoding.
        if (frame.items || tag == ItemEndTag || tag == SequenceEndTag) {
            const std::uint32_t length = U32(data, m_pos + 4);
            m_pos += 8;
            if (tag == ItemTag && frame.items) {
                // An item inherits the encoding of its sequence. Its end is counted from behind
                // the 8-byte header: an item at 100 with length 50 ends at 158.
                m_stack.push_back({ false, frame.implicitVr, length == 0xFFFFFFFFu ? Undefined : m_pos + length });
                return true;
            }
            if ((tag == ItemEndTag && !frame.items) || (tag == SequenceEndTag && frame.items)) {
                // A delimiter may close only a frame that was opened with undefined length.
                if (top || frame.end != Undefined)
                    return Lose();
                m_stack.pop_back();
                return true;
            }
            return Lose();
        }
        std::uint64_t header = 8;
        std::uint64_t length = 0;
        bool sequence = false;
        bool unknown = false;
        if (frame.implicitVr) {
            length = U32(data, m_pos + 4);
        } else {
            const char vr[2] = { char(data[m_pos + 4]), char(data[m_pos + 5]) };
            if (HasLongLength(vr)) {
                // Nothing has been consumed yet, so the next call reads this header again from its
                // start.
                if (!Have(12))
                    return false;
                header = 12;
                length = U32(data, m_pos + 8);
            } else {
                length = U16(data, m_pos + 6);
            }
            sequence = VrIs(vr, "SQ");
            unknown = VrIs(vr, "UN");
        }
        m_pos += header;
        if (length == 0xFFFFFFFFu) {
            // A sequence (or encapsulated pixel data) closed by a delimiter.
            m_stack.push_back({ true, frame.implicitVr || unknown, Undefined });
            return true;
        }
        // SQ is recognised only in an explicit-VR frame, so its items are explicit too.
        if (sequence) {
            m_stack.push_back({ true, false, m_pos + length });
            return true;
        }
        // Only the first pixel data element of the top-level set gets the larger allowance. One
        // inside a sequence, or a second one, counts as other data.
        if (top && tag == PixelDataTag && !m_pixelSeen) {
            m_pixelSeen = true;
            m_pixelBegin = m_pos;
            m_pixelEnd = m_pos + length;
        }
        // Jumps over the value even if it is not inflated yet. Step then waits until the output
        // has caught up, while Advance already counts the full length.
        m_pos += length;
        return true;
    }

    std::vector<Frame> m_stack;
    // Offset of the next header from the start of the inflated set.
    std::uint64_t m_pos = 0;
    std::uint64_t m_available = 0;
    bool m_lost = false;
    bool m_pixelSeen = false;
    std::uint64_t m_pixelBegin = 0;
    std::uint64_t m_pixelEnd = 0;
};

// Inflates a raw deflate stream and appends it to `out`, refusing it when it
// is damaged or when it would pass MaxInflatedBytes as a whole or
// MaxInflatedNonPixelBytes besides the pixel data.
bool Inflate(const DicomByteSource& source, std::uint64_t offset, QByteArray* out, QString* why)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // Negative window bits tell zlib to expect a raw deflate stream without header and checksum,
    // which is how DICOM stores such a set.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        *why = QStringLiteral("Die komprimierte Datei konnte nicht entpackt werden.");
        return false;
    }
    // Releases zlib's state on each return below. It is created only after inflateInit2 has
    // succeeded.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    std::vector<unsigned char> in(1 << 16);
    std::uint64_t readPos = offset;
    // The output already begins with the new meta header; the limits and the budget count only
    // from here on.
    const qsizetype start = out->size();
    InflatedSetBudget budget;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            // Taking the minimum keeps the difference at 0 or above. With no input left the loop
            // ends without Z_STREAM_END, which is reported below as incomplete data.
            const std::uint64_t left = source.Size() - std::min(source.Size(), readPos);
            if (left == 0)
                break;
            const std::size_t chunk = std::size_t(std::min<std::uint64_t>(left, in.size()));
            if (!source.ReadAt(readPos, in.data(), chunk)) {
                *why = QStringLiteral("Die Datei konnte nicht gelesen werden.");
                return false;
            }
            readPos += chunk;
            stream.next_in = in.data();
            stream.avail_in = uInt(chunk);
        }
        const qsizetype before = out->size();
        const qsizetype step = 1 << 16;
        if (std::uint64_t(before - start) + step > MaxInflatedBytes + step) {
            *why = QStringLiteral("Die komprimierte Datei ist beschädigt: entpackt überschreitet sie die erlaubte Größe.");
            return false;
        }
        out->resize(before + step);
        stream.next_out = reinterpret_cast<Bytef*>(out->data() + before);
        stream.avail_out = uInt(step);
        rc = inflate(&stream, Z_NO_FLUSH);
        // Cuts the buffer to what zlib produced: if 1536 of the 65536 bytes are still free, 64000
        // are kept.
        out->resize(before + (step - qsizetype(stream.avail_out)));
        // Z_BUF_ERROR with no input left only means that zlib could not go on; the next round
        // loads more. With input still present it counts as damage.
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && stream.avail_in == 0)) {
            *why = QStringLiteral("Die komprimierten Daten sind beschädigt.");
            return false;
        }
        // Checked after each piece of at most 64 KiB, so a stream that expands enormously is
        // stopped early. The pointer is taken anew because resize may have moved the buffer.
        if (!budget.Advance(reinterpret_cast<const unsigned char*>(out->constData()) + start,
                            std::uint64_t(out->size() - start), why))
            return false;
    }
    if (rc != Z_STREAM_END) {
        *why = QStringLiteral("Die komprimierten Daten sind unvollständig.");
        return false;
    }
    return true;
}

// The meta header again, naming explicit VR little endian instead of the
// deflated syntax, with its group length made to fit.
QByteArray ExplicitMetaHeader(const DicomByteSource& source, bool preamble,
                              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& elements)
{
    static const char explicitLittle[] = "1.2.840.10008.1.2.1"; // 19 characters and the padding NUL
    QByteArray group;
    // Check recorded each element with its header, so offset and size cover tag, VR, length and
    // value. A failed read returns an empty array; a finished header is at least 12 bytes long, so
    // the caller can tell the two apart.
    for (const auto& [offset, size] : elements) {
        QByteArray element(qsizetype(size), '\0');
        if (!source.ReadAt(offset, element.data(), std::size_t(size)))
            return QByteArray();
        const std::uint32_t tag = TagOf(std::uint16_t(quint8(element[0]) | (quint8(element[1]) << 8)),
                                        std::uint16_t(quint8(element[2]) | (quint8(element[3]) << 8)));
        // The old group length no longer fits once the syntax element changes; a new one is
        // written in front below.
        if (tag == TagOf(0x0002, 0x0000))
            continue;
        if (tag == TagOf(0x0002, 0x0010)) {
            // Keeps the tag and VR, 6 bytes, and replaces the 16-bit length and the value with 20
            // and the padded UID.
            element = element.left(6);
            element.append(char(20)).append('\0');
            element.append(explicitLittle, 20);
        }
        group.append(element);
    }
    QByteArray meta;
    if (preamble)
        meta.append(QByteArray(128, '\0')).append("DICM", 4);
    // The group length counts the bytes after its own element, so it can be written only when the
    // rest is complete.
    const std::uint32_t length = std::uint32_t(group.size());
    const char header[] = { 0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00 };
    meta.append(header, sizeof header);
    // Little endian, lowest byte first: 180 is written as B4 00 00 00.
    for (int i = 0; i < 4; ++i)
        meta.append(char((length >> (8 * i)) & 0xFF));
    meta.append(group);
    return meta;
}

// Does the work for files and bytes alike: preamble, meta header, choice of encoding, then the
// walk over the data set, directly or over an inflated copy. The result is accepted only after the
// whole structure has been followed to its end.
DicomPreflight::Result Check(const DicomByteSource& source, bool keepInflated)
{
    DicomPreflight::Result result;
    Walker walker(source);
    auto refuse = [&result](const QString& why) {
        result.ok = false;
        result.reason = why;
        return result;
    };
    if (source.Size() == 0)
        return refuse(QStringLiteral("Die Datei ist leer."));
    // The preamble takes 128 bytes and the magic 4. Without the magic the walk starts at byte 0.
    if (source.Size() >= 132) {
        char magic[4];
        if (source.ReadAt(128, magic, 4) && std::memcmp(magic, "DICM", 4) == 0) {
            result.hasPreamble = true;
            walker.pos = 132;
        }
    }
    if (source.Size() - walker.pos < 8)
        return refuse(QStringLiteral("Die Datei ist zu kurz für eine DICOM-Datei."));

    // Meta header: group 0002, always explicit VR little endian.
    const Syntax metaSyntax;
    QByteArray transferSyntax;
    bool sawSyntax = false;
    bool hasMeta = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> metaElements; // offset, size
    // Ends at the first tag outside group 0002, without consuming it. A failed peek ends the loop
    // as well.
    for (;;) {
        std::uint32_t tag = 0;
        if (walker.pos == source.Size() || !walker.PeekTag(metaSyntax, &tag) || (tag >> 16) != 0x0002)
            break;
        hasMeta = true;
        const std::uint64_t elementStart = walker.pos;
        // The tag was only peeked at, so its 4 bytes are stepped over here.
        walker.pos += 4;
        char vr[2];
        if (!walker.Read(vr, 2))
            return refuse(walker.reason);
        if (!IsKnownVr(vr) || VrIs(vr, "SQ"))
            return refuse(QStringLiteral("Der Dateikopf ist beschädigt."));
        std::uint32_t length = 0;
        if (HasLongLength(vr)) {
            std::uint16_t reserved = 0;
            if (!walker.ReadU16(metaSyntax, &reserved) || !walker.ReadU32(metaSyntax, &length))
                return refuse(walker.reason);
        } else {
            std::uint16_t length16 = 0;
            if (!walker.ReadU16(metaSyntax, &length16))
                return refuse(walker.reason);
            length = length16;
        }
        if (length == 0xFFFFFFFFu)
            return refuse(QStringLiteral("Der Dateikopf ist beschädigt."));
        if (tag == TagOf(0x0002, 0x0010)) {
            // GDCM keeps the first of two, so the walk could not follow its reading.
            if (sawSyntax)
                return refuse(QStringLiteral("Der Dateikopf nennt die Transfersyntax mehrfach."));
            sawSyntax = true;
            if (length > 64)
                return refuse(QStringLiteral("Der Dateikopf ist beschädigt."));
            const QByteArray value = walker.ReadSmallValue(length);
            if (length && value.isEmpty())
                return refuse(walker.reason);
            transferSyntax = value;
            // UIDs are padded to an even length, here also tolerated with spaces. Without this the
            // exact comparison with the known syntaxes would fail.
            while (transferSyntax.endsWith('\0') || transferSyntax.endsWith(' '))
                transferSyntax.chop(1);
            metaElements.emplace_back(elementStart, walker.pos - elementStart);
            continue;
        }
        if (!walker.Skip(length, Undefined))
            return refuse(walker.reason);
        metaElements.emplace_back(elementStart, walker.pos - elementStart);
    }

    // A meta header with nothing after it makes GDCM's reader abort.
    if (hasMeta && walker.pos >= source.Size())
        return refuse(QStringLiteral("Die Datei enthält nach dem Dateikopf keine Daten."));

    Syntax syn;
    bool deflated = false;
    if (hasMeta) {
        // Covers both a missing element and one without a value.
        if (transferSyntax.isEmpty())
            return refuse(QStringLiteral("Der Dateikopf nennt keine Transfersyntax."));
        if (!IsKnownTransferSyntax(transferSyntax, &syn, &deflated))
            return refuse(QStringLiteral("Die Transfersyntax %1 wird nicht unterstützt.")
                              .arg(QString::fromLatin1(transferSyntax.left(64))));
        result.transferSyntax = QString::fromLatin1(transferSyntax);
    } else {
        // No meta header: a little-endian set, explicit when the first
        // element carries a VR.
        if (source.Size() - walker.pos < 8)
            return refuse(QStringLiteral("Die Datei ist zu kurz für eine DICOM-Datei."));
        unsigned char head[6];
        if (!source.ReadAt(walker.pos, head, 6))
            return refuse(QStringLiteral("Die Datei konnte nicht gelesen werden."));
        const std::uint16_t group = std::uint16_t(head[0] | (head[1] << 8));
        if (group != 0x0008)
            return refuse(QStringLiteral("Die Datei beginnt nicht wie eine DICOM-Datei."));
        // With implicit VR these two bytes are the low half of the length: a length of 10 gives 0A
        // 00, which is no VR.
        const char vr[2] = { char(head[4]), char(head[5]) };
        syn.explicitVr = IsKnownVr(vr);
    }

    if (deflated) {
        // Inflated here, within our limits, into an explicit little-endian
        // file; with keepInflated the readers take that and never inflate.
        QByteArray file = ExplicitMetaHeader(source, result.hasPreamble, metaElements);
        if (file.isEmpty())
            return refuse(QStringLiteral("Die Datei konnte nicht gelesen werden."));
        // Everything from here on is the inflated set; offsets found in it count from this point.
        const qsizetype setStart = file.size();
        QString why;
        if (!Inflate(source, walker.pos, &file, &why))
            return refuse(why);
        // A stream that inflates to nothing leaves a meta header alone, which
        // makes GDCM's reader abort as above.
        if (file.size() == setStart)
            return refuse(QStringLiteral("Die Datei enthält nach dem Dateikopf keine Daten."));
        // Refers to the memory of `file` without a copy, so `file` must not change until the walk
        // below is done.
        const QByteArray inflatedSet = QByteArray::fromRawData(file.constData() + setStart, file.size() - setStart);
        DicomBytesSource inner(inflatedSet);
        Walker innerWalker(inner);
        PixelFacts facts;
        if (!innerWalker.WalkDataSet(syn, Undefined, false, 0, &facts))
            return refuse(innerWalker.reason);
        // Tested after the walk, because the orientation may stand behind the element that made it
        // necessary.
        if (innerWalker.perFrameGroups && !innerWalker.orientationSeen)
            return refuse(QStringLiteral("Die Geometrieangaben der Datei sind unvollständig."));
        // The walk's own view of the pixel value agrees with the budget's.
        const std::uint64_t pixelBytes = facts.hasPixelData && !facts.encapsulated ? facts.pixelLength : 0;
        // Encapsulated data counts as 0 pixel bytes here. Taking the minimum keeps the subtraction
        // from wrapping.
        if (std::uint64_t(inflatedSet.size()) - std::min<std::uint64_t>(pixelBytes, inflatedSet.size())
            > MaxInflatedNonPixelBytes)
            return refuse(QStringLiteral("Die komprimierte Datei ist beschädigt: entpackt überschreitet sie die erlaubte Größe."));
        result.hasPixelData = facts.hasPixelData;
        // Inside the inflated file; the deflated file has no such offset.
        result.pixelDataOffset = facts.hasPixelData ? std::uint64_t(setStart) + facts.pixelOffset : 0;
        result.ok = true;
        // Otherwise the copy is dropped and the caller gets only the verdict and the facts.
        if (keepInflated)
            result.inflatedFile = std::move(file);
        return result;
    }

    PixelFacts facts;
    // The top-level set has no defined end and depth 0, so reaching the end of the file between
    // two elements is its regular end.
    if (!walker.WalkDataSet(syn, Undefined, false, 0, &facts))
        return refuse(walker.reason);
    if (walker.perFrameGroups && !walker.orientationSeen)
        return refuse(QStringLiteral("Die Geometrieangaben der Datei sind unvollständig."));
    result.hasPixelData = facts.hasPixelData;
    result.pixelDataOffset = facts.pixelOffset;
    result.ok = true;
    return result;
}

} // namespace

DicomPreflight::Result DicomPreflight::CheckFile(const QString& path, bool keepInflated)
{
    DicomFileSource source(path);
    // An unopened source has size 0 and would otherwise be reported as an empty file.
    if (!source.IsOpen()) {
        Result result;
        result.reason = QStringLiteral("Die Datei konnte nicht geöffnet werden.");
        return result;
    }
    return Check(source, keepInflated);
}

DicomPreflight::Result DicomPreflight::CheckBytes(const QByteArray& bytes, bool keepInflated)
{
    DicomBytesSource source(bytes);
    return Check(source, keepInflated);
}
