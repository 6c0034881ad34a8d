/*
 * Keeps DICOM elements in a GDCM data set and reads, sets, deletes and merges them as text, raw
 * bytes or sequences. Reading settles an element's VR, then formats its binary numbers or decodes
 * its text; writing picks a VR, encodes the value, pads it to even length and replaces the
 * element. How texts are coded follows the list's own (0008,0005) or, without one, the inherited
 * set. A change of set re-encodes the texts into a new data set, which takes the old one's place
 * only when every text made it. A new text that does not fit the set makes the list try a move to
 * UTF-8.
 */
#include "imaging/io/DicomTagList.h"

#include "imaging/io/DicomTagListImpl.h"

#include <gdcmDictEntry.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmItem.h>
#include <gdcmSequenceOfItems.h>

#include <QStringDecoder>
#include <QStringList>

#include <iconv.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Names the coding of the other texts, so it is left out wherever texts are re-encoded or merged
// one by one; it changes together with them in SwitchCharacterSet.
const gdcm::Tag kCharacterSet(0x0008, 0x0005);
// The setters refuse this tag and GetTagText gives nothing for it; its stored bytes can be read
// with GetTagBytes.
const gdcm::Tag kPixelData(0x7FE0, 0x0010);

// How the texts of a data set are coded.
struct TextCoding {
    enum class Kind {
        Latin1, // also ASCII (no set, "ISO_IR 6")
        Utf8,
        Iconv, // a set the system's converter knows
        JisX0201, // "ISO_IR 13": ASCII plus half-width katakana
        Raw, // not decodable here: only plain ASCII is read faithfully
    };
    Kind kind = Kind::Latin1;
    // Set only for Kind::Iconv. It points at a string literal, so copies of a TextCoding own
    // nothing.
    const char* iconvName = nullptr;
    // An ISO 2022 form: an element holding escape sequences switches sets
    // and cannot be decoded here.
    bool extensions = false;
    // Lets Reencode skip the work when nothing would change: "ISO_IR 6" and "ISO_IR 100" give
    // equal codings. "ISO_IR 100" and "ISO 2022 IR 100" differ in extensions, so texts are decoded
    // and checked on the way.
    bool operator==(const TextCoding&) const = default;

    static TextCoding Utf8() { return {Kind::Utf8, nullptr, false}; }
};

// Converts between two encodings with the system's converter; nullopt when a
// byte or character has no counterpart (nothing is replaced or dropped).
std::optional<QByteArray> Convert(const QByteArray& input, const char* from, const char* to)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == iconv_t(-1))
        return std::nullopt;
    // Room for four bytes per input byte, plus 16 for what the flush may add. Should that not be
    // enough, iconv reports an error and the result is nullopt, never a cut text.
    QByteArray output(input.size() * 4 + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(input.constData());
    std::size_t inLeft = std::size_t(input.size());
    char* out = output.data();
    std::size_t outLeft = std::size_t(output.size());
    const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    // iconv returns how many characters it converted irreversibly, or -1 on error, so anything but
    // 0 is a loss. The second call, without input, writes the closing shift sequence a stateful
    // encoding may need.
    const bool ok = result == 0 && inLeft == 0 && iconv(converter, nullptr, nullptr, &out, &outLeft) == 0;
    iconv_close(converter);
    if (!ok)
        return std::nullopt;
    output.resize(out - output.data());
    return output;
}

bool ConverterAvailable(const char* name)
{
    // Opening a converter is the test itself, as the sets on offer depend on the system's iconv.
    iconv_t converter = iconv_open("UTF-8", name);
    if (converter == iconv_t(-1))
        return false;
    iconv_close(converter);
    return true;
}

// One set by its defined term; nullopt when unknown.
std::optional<TextCoding> SingleCoding(const QString& term)
{
    using Kind = TextCoding::Kind;
    struct Entry {
        const char* term; // without the "ISO_IR " / "ISO 2022 IR " prefix
        Kind kind;
        const char* iconvName;
    };
    // Multi-byte sets such as "ISO 2022 IR 87" are not listed; they come out as nullopt, which
    // CodingOf turns into Raw. GB18030 and GBK have no number and are handled below.
    static const Entry entries[] = {
        {"6", Kind::Latin1, nullptr},          {"100", Kind::Latin1, nullptr},
        {"101", Kind::Iconv, "ISO-8859-2"},    {"109", Kind::Iconv, "ISO-8859-3"},
        {"110", Kind::Iconv, "ISO-8859-4"},    {"144", Kind::Iconv, "ISO-8859-5"},
        {"127", Kind::Iconv, "ISO-8859-6"},    {"126", Kind::Iconv, "ISO-8859-7"},
        {"138", Kind::Iconv, "ISO-8859-8"},    {"148", Kind::Iconv, "ISO-8859-9"},
        {"203", Kind::Iconv, "ISO-8859-15"},   {"166", Kind::Iconv, "TIS-620"},
        {"13", Kind::JisX0201, nullptr},       {"192", Kind::Utf8, nullptr},
    };
    bool extensions = false;
    QString number;
    if (term.startsWith(QLatin1String("ISO_IR "))) {
        // The prefixes are 7 and 12 characters long, so "ISO_IR 100" and "ISO 2022 IR 100" both
        // leave "100" and share one table row; only the extensions flag tells them apart.
        number = term.mid(7);
    } else if (term.startsWith(QLatin1String("ISO 2022 IR "))) {
        number = term.mid(12);
        extensions = true;
    } else if (term == QLatin1String("GB18030") || term == QLatin1String("GBK")) {
        // Static, so the system is asked once per name and not for each element read.
        static const bool gb18030 = ConverterAvailable("GB18030");
        static const bool gbk = ConverterAvailable("GBK");
        const bool isGbk = term == QLatin1String("GBK");
        if (!(isGbk ? gbk : gb18030))
            return std::nullopt;
        return TextCoding{Kind::Iconv, isGbk ? "GBK" : "GB18030", false};
    } else {
        return std::nullopt;
    }
    if (extensions && number == QLatin1String("192"))
        return std::nullopt; // UTF-8 has no ISO 2022 form
    for (const Entry& entry : entries) {
        if (number != QLatin1String(entry.term))
            continue;
        // A listed set without a converter counts as unknown. Its texts are then treated as Raw,
        // where plain ASCII still works, instead of failing one by one in Convert.
        if (entry.kind == Kind::Iconv && !ConverterAvailable(entry.iconvName))
            return std::nullopt;
        return TextCoding{entry.kind, entry.iconvName, extensions};
    }
    return std::nullopt;
}

// The coding of a Specific Character Set value. With several values (code
// extensions) elements without an escape sequence are in the first one.
TextCoding CodingOf(const QString& characterSet)
{
    if (characterSet.isEmpty())
        return {};
    const QStringList values = characterSet.split(QLatin1Char('\\'));
    const QString first = values.first().trimmed();
    // An empty first value, as in "\ISO 2022 IR 87", stands for the default set: Latin-1 here,
    // with extensions switched on below.
    std::optional<TextCoding> coding = first.isEmpty() ? TextCoding{} : SingleCoding(first);
    // Raw still lets plain ASCII be read and written, but CanWidenToUtf8 refuses it, as bytes of
    // an unknown set cannot be moved to UTF-8 faithfully.
    if (!coding)
        return {TextCoding::Kind::Raw, nullptr, true};
    // UTF-8 cannot be combined with code extensions, so "ISO_IR 192\ISO 2022 IR 87" has no reading
    // and becomes Raw. Other sets keep their kind, and only elements with an escape sequence turn
    // undecodable.
    if (values.size() > 1) {
        if (coding->kind == TextCoding::Kind::Utf8)
            return {TextCoding::Kind::Raw, nullptr, true};
        coding->extensions = true;
    }
    return *coding;
}

// Whether the texts of a list in this set may move to UTF-8 (the move itself
// still fails when one of them cannot be decoded).
bool CanWidenToUtf8(const QString& characterSet)
{
    return CodingOf(characterSet).kind != TextCoding::Kind::Raw;
}

// ESC is below 0x80 but not plain: it may open an escape sequence that gives the following bytes
// another meaning. Empty input is plain.
bool IsPlainAscii(const QByteArray& bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1B')
            return false;
    return true;
}

// The text exactly as the set defines it; nullopt when a byte cannot be
// decoded (such a text must never be re-encoded).
std::optional<QString> DecodeExact(const QByteArray& bytes, const TextCoding& coding)
{
    // Tested before the kind, since after an escape sequence the bytes may belong to another set,
    // and decoding them by the first one would give wrong characters without any error.
    if (coding.extensions && bytes.contains('\x1B'))
        return std::nullopt;
    switch (coding.kind) {
    case TextCoding::Kind::Latin1:
        return QString::fromLatin1(bytes);
    case TextCoding::Kind::Utf8: {
        // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold
        // it back for a next call and hasError would stay false.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (!decoder.hasError())
            return text;
        // Bytes that are not UTF-8 under a UTF-8 set: read them as Latin-1 rather than lose them.
        return QString::fromLatin1(bytes);
    }
    case TextCoding::Kind::Iconv:
        if (auto utf8 = Convert(bytes, coding.iconvName, "UTF-8"))
            return QString::fromUtf8(*utf8);
        return std::nullopt;
    case TextCoding::Kind::JisX0201: {
        // The roman half as ASCII: its yen sign would hide the value delimiter.
        QString text;
        text.reserve(bytes.size());
        for (char c : bytes) {
            // 0xA1 to 0xDF map in order to U+FF61 to U+FF9F: 0xB1 gives 0xFF61 + 0x10 = U+FF71.
            // Encode does the reverse with the same offset.
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x80)
                text += QChar(b);
            else if (b >= 0xA1 && b <= 0xDF)
                text += QChar(char16_t(0xFF61 + (b - 0xA1)));
            else
                return std::nullopt;
        }
        return text;
    }
    case TextCoding::Kind::Raw:
        if (IsPlainAscii(bytes))
            return QString::fromLatin1(bytes);
        return std::nullopt;
    }
    return std::nullopt;
}

// For reading: an undecodable text is shown byte for byte as Latin-1.
QString Decode(const QByteArray& bytes, const TextCoding& coding)
{
    // The Latin-1 fallback is for display only. Reencode calls DecodeExact directly, so such a
    // reading is not written back as if it were the real text.
    if (auto text = DecodeExact(bytes, coding))
        return *text;
    return QString::fromLatin1(bytes);
}

// Counterpart of DecodeExact: nullopt when a character is not in the set, upon which callers try
// UTF-8 or give up. It makes no escape sequences, so even with extensions a text must fit the
// first set.
std::optional<QByteArray> Encode(const QString& text, const TextCoding& coding)
{
    switch (coding.kind) {
    case TextCoding::Kind::Utf8:
        return text.toUtf8();
    case TextCoding::Kind::Latin1:
        // Checked first because toLatin1 would put a replacement for what it cannot hold. U+00E9
        // passes as byte 0xE9, U+0142 is refused.
        for (QChar c : text)
            if (c.unicode() > 0xFF)
                return std::nullopt;
        return text.toLatin1();
    case TextCoding::Kind::Iconv:
        return Convert(text.toUtf8(), "UTF-8", coding.iconvName);
    case TextCoding::Kind::JisX0201: {
        QByteArray bytes;
        bytes.reserve(text.size());
        for (QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x80)
                bytes += char(u);
            else if (u >= 0xFF61 && u <= 0xFF9F)
                bytes += char(0xA1 + (u - 0xFF61));
            else
                return std::nullopt;
        }
        return bytes;
    }
    case TextCoding::Kind::Raw:
        // The set is not known, so only characters that are the same in plain ASCII may be
        // written.
        for (QChar c : text)
            if (c.unicode() >= 0x80 || c.unicode() == 0x1B)
                return std::nullopt;
        return text.toLatin1();
    }
    return std::nullopt;
}

const gdcm::DictEntry& DictionaryEntry(const gdcm::Tag& tag)
{
    return gdcm::Global::GetInstance().GetDicts().GetDictEntry(tag);
}

// The dictionary's VR, ambiguous entries resolved; INVALID when the tag is unknown.
gdcm::VR DictionaryVr(const gdcm::Tag& tag)
{
    // A private element's meaning depends on its creator, so its number alone gives no VR, and the
    // caller chooses the fallback. Creator elements themselves are LO.
    if (tag.IsPrivate() && !tag.IsPrivateCreator())
        return gdcm::VR::INVALID;
    if (tag.IsPrivateCreator())
        return gdcm::VR::LO;
    const gdcm::VR vr = DictionaryEntry(tag).GetVR();
    // Where the dictionary allows several VRs one is picked, so "US or SS" becomes US.
    // SetTagString looks at the unresolved entry again to keep a stored SS.
    switch (gdcm::VR::VRType(vr)) {
    case gdcm::VR::US_SS:
    case gdcm::VR::US_OW:
    case gdcm::VR::US_SS_OW:
        return gdcm::VR::US;
    case gdcm::VR::OB_OW:
        return gdcm::VR::OW;
    case gdcm::VR::INVALID:
    case gdcm::VR::UN:
    case gdcm::VR::VR_END:
        return gdcm::VR::INVALID;
    default:
        break;
    }
    // Only single representations from here on.
    if (gdcm::VR::GetVRString(vr) == nullptr)
        return gdcm::VR::INVALID;
    return vr;
}

// A combined VR has a longer name, such as "US or SS", so two letters mark a single one. UN passes
// as well, which is why callers test IsUnknownVr separately.
bool IsSingleVr(gdcm::VR vr)
{
    const char* text = gdcm::VR::GetVRString(vr);
    return text && std::strlen(text) == 2 && vr != gdcm::VR::INVALID && vr != gdcm::VR::VR_END;
}

bool IsTextVr(gdcm::VR vr) { return (gdcm::VR::VRType(vr) & gdcm::VR::VRASCII) != 0 && IsSingleVr(vr); }

// Texts whose bytes follow the Specific Character Set.
bool IsCodedTextVr(gdcm::VR vr)
{
    // Dates, UIDs, code strings and numbers written as text are absent: they keep to ASCII, and
    // Reencode takes them over byte for byte.
    switch (gdcm::VR::VRType(vr)) {
    case gdcm::VR::SH:
    case gdcm::VR::LO:
    case gdcm::VR::ST:
    case gdcm::VR::LT:
    case gdcm::VR::PN:
    case gdcm::VR::UC:
    case gdcm::VR::UT:
        return true;
    default:
        return false;
    }
}

// VRs holding one value that may itself contain "\".
bool IsSingleTextVr(gdcm::VR vr)
{
    return vr == gdcm::VR::LT || vr == gdcm::VR::ST || vr == gdcm::VR::UT || vr == gdcm::VR::UR;
}

QByteArray BytesOf(const gdcm::DataElement& element)
{
    // Null when the value is held as sequence items or fragments. The result is empty then, the
    // same as for an element without a value. Otherwise it is a copy that outlives the element.
    const gdcm::ByteValue* value = element.GetByteValue();
    if (!value || value->GetLength() == 0 || !value->GetPointer())
        return {};
    return QByteArray(value->GetPointer(), qsizetype(value->GetLength()));
}

// An element of unknown meaning is treated as text only when it reads as text.
bool LooksLikeText(const QByteArray& bytes)
{
    // NUL, tab, line breaks, form feed and ESC may occur in texts; other control bytes mark binary
    // data. Bytes from 0x80 up pass, since they may be letters of the set, and so does an empty
    // value.
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != 0 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B)
            return false;
    }
    return true;
}

bool IsUnknownVr(gdcm::VR vr) { return vr == gdcm::VR::UN || vr == gdcm::VR::INVALID; }

QString TrimValue(const QString& value)
{
    qsizetype begin = 0;
    qsizetype end = value.size();
    // Both kinds of padding PadToEven uses, space and NUL, are stripped at either end; blanks
    // inside the value stay.
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c.unicode() == 0; };
    while (begin < end && blank(value.at(begin)))
        ++begin;
    while (end > begin && blank(value.at(end - 1)))
        --end;
    return value.mid(begin, end - begin);
}

template <typename T>
T ReadLittleEndian(const char* data)
{
    // Copied rather than cast, as a value inside the byte array need not be aligned for T.
    T value{};
    std::memcpy(&value, data, sizeof(T));
    // The host is little-endian, like every transfer syntax the program writes.
    return value;
}

template <typename T>
QString FormatNumber(T value)
{
    // to_chars ignores the locale and, for float and double, writes the shortest text that reads
    // back as the same value, so a number survives GetTagText followed by SetTagString. 64
    // characters hold any of the types used here.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

template <typename T>
QString JoinNumbers(const QByteArray& bytes)
{
    QStringList parts;
    // Bytes at the end that do not fill a whole value are left out: 5 bytes read as US give two
    // numbers.
    for (qsizetype offset = 0; offset + qsizetype(sizeof(T)) <= bytes.size(); offset += sizeof(T))
        parts << FormatNumber(ReadLittleEndian<T>(bytes.constData() + offset));
    return parts.join(QLatin1Char('\\'));
}

QString JoinTags(const QByteArray& bytes)
{
    QStringList parts;
    // An AT value is two 16-bit numbers, group first: the bytes 08 00 20 00 give "0008,0020".
    for (qsizetype offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        const auto group = ReadLittleEndian<std::uint16_t>(bytes.constData() + offset);
        const auto element = ReadLittleEndian<std::uint16_t>(bytes.constData() + offset + 2);
        parts << QStringLiteral("%1,%2").arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0')).toUpper();
    }
    return parts.join(QLatin1Char('\\'));
}

template <typename T>
bool AppendNumber(QByteArray* out, const QString& text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    T value{};
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // from_chars takes a minus sign but no plus, so a leading plus is skipped.
    if (begin != end && *begin == '+')
        ++begin;
    // Text left over fails on the end pointer ("12abc"), and a number too large for T fails on the
    // error code (70000 as US), so nothing is cut or wrapped.
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end || latin.isEmpty())
        return false;
    // from_chars also reads "inf" and "nan"; neither may become an element's value.
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value))
            return false;
    }
    out->append(reinterpret_cast<const char*>(&value), sizeof(T));
    return true;
}

bool AppendTag(QByteArray* out, QString text)
{
    // "(0008,0020)", "0008,0020" and "00080020" all end up as the same eight digits. "8,20" leaves
    // only three and is refused, as it is unclear where the group would end.
    text.remove(QLatin1Char('(')).remove(QLatin1Char(')')).remove(QLatin1Char(','));
    text = text.trimmed();
    bool ok = false;
    const uint packed = text.toUInt(&ok, 16);
    if (!ok || text.size() != 8)
        return false;
    const std::uint16_t group = std::uint16_t(packed >> 16);
    const std::uint16_t element = std::uint16_t(packed & 0xFFFF);
    out->append(reinterpret_cast<const char*>(&group), 2);
    out->append(reinterpret_cast<const char*>(&element), 2);
    return true;
}

// Binary value from "\"-separated decimal text; nullopt when a value does not parse.
std::optional<QByteArray> EncodeNumbers(gdcm::VR vr, const QString& text)
{
    QByteArray out;
    // Empty text is an element without a value, not an error. An empty part between two
    // backslashes is one, since it does not parse as a number.
    if (text.isEmpty())
        return out;
    for (const QString& part : text.split(QLatin1Char('\\'))) {
        bool ok = false;
        // "12\40" as US gives the bytes 0C 00 28 00. One bad part discards the whole value, so a
        // list of numbers is never stored with a gap.
        switch (gdcm::VR::VRType(vr)) {
        case gdcm::VR::US: ok = AppendNumber<std::uint16_t>(&out, part); break;
        case gdcm::VR::SS: ok = AppendNumber<std::int16_t>(&out, part); break;
        case gdcm::VR::UL: ok = AppendNumber<std::uint32_t>(&out, part); break;
        case gdcm::VR::SL: ok = AppendNumber<std::int32_t>(&out, part); break;
        case gdcm::VR::UV: ok = AppendNumber<std::uint64_t>(&out, part); break;
        case gdcm::VR::SV: ok = AppendNumber<std::int64_t>(&out, part); break;
        case gdcm::VR::FL: ok = AppendNumber<float>(&out, part); break;
        case gdcm::VR::FD: ok = AppendNumber<double>(&out, part); break;
        case gdcm::VR::AT: ok = AppendTag(&out, part); break;
        default: break;
        }
        if (!ok)
            return std::nullopt;
    }
    return out;
}

// Must name the same VRs as the switch in EncodeNumbers: SetTagString sends a value there on this
// answer, and a VR missing there would always fail.
bool IsNumberVr(gdcm::VR vr)
{
    switch (gdcm::VR::VRType(vr)) {
    case gdcm::VR::US:
    case gdcm::VR::SS:
    case gdcm::VR::UL:
    case gdcm::VR::SL:
    case gdcm::VR::UV:
    case gdcm::VR::SV:
    case gdcm::VR::FL:
    case gdcm::VR::FD:
    case gdcm::VR::AT:
        return true;
    default:
        return false;
    }
}

// The unit a value's length must be a multiple of, used by SetTagBytes. AT counts as 4, group and
// element together; the default of 1 accepts any length.
std::size_t NumberSize(gdcm::VR vr)
{
    switch (gdcm::VR::VRType(vr)) {
    case gdcm::VR::US:
    case gdcm::VR::SS:
        return 2;
    case gdcm::VR::UL:
    case gdcm::VR::SL:
    case gdcm::VR::FL:
    case gdcm::VR::AT:
        return 4;
    case gdcm::VR::UV:
    case gdcm::VR::SV:
    case gdcm::VR::FD:
        return 8;
    case gdcm::VR::OW:
        return 2;
    case gdcm::VR::OF:
    case gdcm::VR::OL:
        return 4;
    case gdcm::VR::OD:
    case gdcm::VR::OV:
        return 8;
    default:
        return 1;
    }
}

// DICOM values have an even length. An odd one would break the reading of every element after it.
void PadToEven(QByteArray* bytes, gdcm::VR vr)
{
    if (bytes->size() % 2 == 0)
        return;
    // UI and binary values pad with NUL, texts with a space.
    bytes->append(IsTextVr(vr) && vr != gdcm::VR::UI ? ' ' : '\0');
}

// bytes is taken by value, so the padding does not show in the caller's array.
gdcm::DataElement MakeElement(const gdcm::Tag& tag, gdcm::VR vr, QByteArray bytes)
{
    PadToEven(&bytes, vr);
    gdcm::DataElement element(tag);
    element.SetVR(vr);
    element.SetByteValue(bytes.constData(), gdcm::VL(std::uint32_t(bytes.size())));
    return element;
}

const gdcm::SequenceOfItems* StoredSequence(const gdcm::DataElement& element)
{
    // GetValue needs a value to refer to, so an empty element has to leave first. The cast then
    // gives null for a sequence held only as raw bytes.
    if (element.IsEmpty())
        return nullptr;
    return dynamic_cast<const gdcm::SequenceOfItems*>(&element.GetValue());
}

// Only a sequence held as items counts: raw bytes of a sequence from a
// user's file are parsed by the decoder helper (DicomTagListCodec), never
// here, since GDCM's sequence parser asserts on malformed items.
gdcm::SmartPointer<gdcm::SequenceOfItems> SequenceOf(const gdcm::DataElement& element)
{
    // The smart pointer counts references and so needs a non-const object. The element still
    // shares the sequence, so callers may read it but must not change it.
    return const_cast<gdcm::SequenceOfItems*>(StoredSequence(element));
}

QString StoredCharacterSet(const gdcm::DataSet& dataSet)
{
    if (!dataSet.FindDataElement(kCharacterSet))
        return {};
    return TrimValue(QString::fromLatin1(BytesOf(dataSet.GetDataElement(kCharacterSet))));
}

// A copy of the data set whose texts are re-encoded; nullopt when a text does
// not fit the new coding. Items with a character set of their own stay as
// they are. Shared GDCM values are never changed in place.
std::optional<gdcm::DataSet> Reencode(const gdcm::DataSet& dataSet, const TextCoding& from, const TextCoding& to)
{
    if (from == to)
        return dataSet;
    // Built beside the original, so a text that fails halfway leaves the caller's data set as it
    // was.
    gdcm::DataSet result;
    for (const gdcm::DataElement& element : dataSet.GetDES()) {
        const gdcm::VR vr = DicomEffectiveVr(element);
        if (vr == gdcm::VR::SQ) {
            auto sequence = SequenceOf(element);
            if (!sequence) {
                result.Replace(element);
                continue;
            }
            auto copy = gdcm::SequenceOfItems::New();
            // GDCM numbers items from 1, here and wherever this code calls GetItem.
            for (gdcm::SequenceOfItems::SizeType i = 1; i <= sequence->GetNumberOfItems(); ++i) {
                const gdcm::Item& item = sequence->GetItem(i);
                gdcm::Item newItem;
                if (item.GetNestedDataSet().FindDataElement(kCharacterSet)) {
                    newItem.SetNestedDataSet(item.GetNestedDataSet());
                } else {
                    auto nested = Reencode(item.GetNestedDataSet(), from, to);
                    // One unfit text in a nested item fails the whole move; otherwise the data set
                    // would hold texts in two codings under one name.
                    if (!nested)
                        return std::nullopt;
                    newItem.SetNestedDataSet(*nested);
                }
                copy->AddItem(newItem);
            }
            gdcm::DataElement newElement(element.GetTag());
            newElement.SetVR(gdcm::VR::SQ);
            newElement.SetValue(*copy);
            // Re-encoded texts may change the items' length, so none is stated and delimiters end
            // the sequence instead.
            newElement.SetVLToUndefined();
            result.Replace(newElement);
            continue;
        }
        const QByteArray bytes = BytesOf(element);
        // A text under UN or without a VR must move too, or it would read wrongly in the new set.
        // An undetermined element that looks binary is copied untouched.
        const bool coded = IsCodedTextVr(vr) || (IsUnknownVr(vr) && LooksLikeText(bytes));
        if (!coded || bytes.isEmpty() || element.GetTag() == kCharacterSet) {
            result.Replace(element);
            continue;
        }
        const std::optional<QString> decoded = DecodeExact(bytes, from);
        if (!decoded)
            return std::nullopt; // kept as it is: this text cannot move to another set
        auto encoded = Encode(*decoded, to);
        if (!encoded)
            return std::nullopt;
        // With its meaning unknown the element is padded like LO, with a space: here it counts as
        // text, and the rule for binary values would add a NUL.
        PadToEven(&*encoded, IsUnknownVr(vr) ? gdcm::VR(gdcm::VR::LO) : vr);
        gdcm::DataElement newElement(element.GetTag());
        // The stored VR, not the effective one, so an element that had none still has none.
        newElement.SetVR(element.GetVR());
        newElement.SetByteValue(encoded->constData(), gdcm::VL(std::uint32_t(encoded->size())));
        result.Replace(newElement);
    }
    return result;
}

QString EffectiveCharacterSet(const DicomTagList::Impl& impl)
{
    // Presence decides, not content: an element that is there but empty means the default set and
    // hides the inherited one.
    if (impl.dataSet.FindDataElement(kCharacterSet))
        return StoredCharacterSet(impl.dataSet);
    return impl.inheritedCharacterSet;
}

// Element (0008,0005) with the given set, padded.
gdcm::DataElement CharacterSetElement(const QString& value)
{
    return MakeElement(kCharacterSet, gdcm::VR::CS, value.toLatin1());
}

// Switches the data set to another character set, re-encoding its texts.
bool SwitchCharacterSet(DicomTagList::Impl& impl, const QString& newSet)
{
    // The old set must be read before the element is replaced, since it says how the bytes decode.
    // Going from "ISO_IR 100" to "ISO_IR 192", "ü" turns from FC into C3 BC. On failure impl keeps
    // its texts and its set.
    auto reencoded = Reencode(impl.dataSet, CodingOf(EffectiveCharacterSet(impl)), CodingOf(newSet));
    if (!reencoded)
        return false;
    impl.dataSet = std::move(*reencoded);
    // Reencode copied the old (0008,0005) unchanged, so the new name has to be put in afterwards.
    impl.dataSet.Replace(CharacterSetElement(newSet));
    return true;
}

// Brings the other data set into this one's coding; when a text does not fit
// this one's set, both move to UTF-8 so no character is lost.
std::optional<gdcm::DataSet> Adopt(DicomTagList::Impl& impl, const gdcm::DataSet& other, const TextCoding& otherCoding)
{
    // The list may itself move to UTF-8 in here, so a set or coding read before the call may no
    // longer hold after it.
    const QString set = EffectiveCharacterSet(impl);
    if (auto adopted = Reencode(other, otherCoding, CodingOf(set)))
        return adopted;
    if (!CanWidenToUtf8(set) || !SwitchCharacterSet(impl, QStringLiteral("ISO_IR 192")))
        return std::nullopt;
    return Reencode(other, otherCoding, TextCoding::Utf8());
}

} // namespace

gdcm::VR DicomEffectiveVr(const gdcm::DataElement& element)
{
    const gdcm::VR stored = element.GetVR();
    // A usable stored VR wins over the dictionary. Next come items actually held, which prove a
    // sequence even under UN or a private tag, then the dictionary, and UN when nothing is known.
    if (!IsUnknownVr(stored) && IsSingleVr(stored))
        return stored;
    if (StoredSequence(element))
        return gdcm::VR::SQ;
    const gdcm::VR known = DictionaryVr(element.GetTag());
    return known == gdcm::VR::INVALID ? gdcm::VR(gdcm::VR::UN) : known;
}

gdcm::DataSet DicomWithExplicitVr(const gdcm::DataSet& dataSet)
{
    // A new data set with new sequences, since the stored ones are shared and must not change.
    // Nested items go through the same steps.
    gdcm::DataSet result;
    for (const gdcm::DataElement& element : dataSet.GetDES()) {
        gdcm::VR vr = DicomEffectiveVr(element);
        if (vr == gdcm::VR::SQ) {
            auto sequence = SequenceOf(element);
            if (!sequence) {
                // Not parseable as items: keep the bytes as unknown.
                gdcm::DataElement copy = element;
                copy.SetVR(gdcm::VR::UN);
                result.Replace(copy);
                continue;
            }
            auto copy = gdcm::SequenceOfItems::New();
            for (gdcm::SequenceOfItems::SizeType i = 1; i <= sequence->GetNumberOfItems(); ++i) {
                gdcm::Item item;
                item.SetNestedDataSet(DicomWithExplicitVr(sequence->GetItem(i).GetNestedDataSet()));
                copy->AddItem(item);
            }
            gdcm::DataElement newElement(element.GetTag());
            newElement.SetVR(gdcm::VR::SQ);
            newElement.SetValue(*copy);
            newElement.SetVLToUndefined();
            result.Replace(newElement);
            continue;
        }
        gdcm::DataElement copy = element;
        // A 16-bit length cannot hold a longer value: such an element stays unknown.
        const bool shortLength = (gdcm::VR::VRType(vr) & gdcm::VR::VL16) != 0;
        // Most text VRs have a 2-byte length field in explicit VR, so 65,535 is the limit. An LO
        // of 70,000 bytes becomes UN, whose length field has 4 bytes.
        if (shortLength && element.GetVL() > 0xFFFF && !element.GetVL().IsUndefined())
            vr = gdcm::VR::UN;
        // Comes last, so pixel data without a stored VR ends as OW whatever the steps above chose.
        if (element.GetTag() == kPixelData && IsUnknownVr(element.GetVR()))
            vr = gdcm::VR::OW;
        copy.SetVR(vr);
        result.Replace(copy);
    }
    return result;
}

DicomTagList::DicomTagList() : m_impl(std::make_unique<Impl>()) {}
// Copies of a data set share GDCM's values through counted pointers. This works because the
// methods here replace whole elements and leave shared values alone.
DicomTagList::DicomTagList(const DicomTagList& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}
// The source receives the fresh empty Impl, so m_impl is not null after a move and the other
// methods need no check.
DicomTagList::DicomTagList(DicomTagList&& other) noexcept : m_impl(std::make_unique<Impl>())
{
    m_impl.swap(other.m_impl);
}
DicomTagList& DicomTagList::operator=(const DicomTagList& other)
{
    if (this != &other)
        *m_impl = *other.m_impl;
    return *this;
}
DicomTagList& DicomTagList::operator=(DicomTagList&& other) noexcept
{
    // The other list gets this one's former content; moving a list onto itself changes nothing.
    m_impl.swap(other.m_impl);
    return *this;
}
DicomTagList::~DicomTagList() = default;

bool DicomTagList::IsEmpty() const { return m_impl->dataSet.IsEmpty(); }
int DicomTagList::Count() const { return int(m_impl->dataSet.Size()); }
// The inherited character set stays, so texts set after this are still coded by it.
void DicomTagList::Clear() { m_impl->dataSet.Clear(); }

QList<DicomTagList::Key> DicomTagList::Keys() const
{
    // GDCM keeps elements sorted by tag, so the keys come in ascending order.
    QList<Key> keys;
    keys.reserve(qsizetype(m_impl->dataSet.Size()));
    for (const gdcm::DataElement& element : m_impl->dataSet.GetDES())
        keys.append(Key { element.GetTag().GetGroup(), element.GetTag().GetElement() });
    return keys;
}

bool DicomTagList::Contains(std::uint16_t group, std::uint16_t element) const
{
    return m_impl->dataSet.FindDataElement(gdcm::Tag(group, element));
}

QString DicomTagList::GetTagText(std::uint16_t group, std::uint16_t element) const
{
    const gdcm::Tag tag(group, element);
    if ((group == 0 && element == 0) || !m_impl->dataSet.FindDataElement(tag))
        return {};
    const gdcm::DataElement& de = m_impl->dataSet.GetDataElement(tag);
    const gdcm::VR vr = DicomEffectiveVr(de);
    // Neither has a text form: items are read through SequenceItem, pixel bytes through
    // GetTagBytes.
    if (vr == gdcm::VR::SQ || tag == kPixelData)
        return {};
    const QByteArray bytes = BytesOf(de);
    if (bytes.isEmpty())
        return {};
    switch (gdcm::VR::VRType(vr)) {
    case gdcm::VR::US: return JoinNumbers<std::uint16_t>(bytes);
    case gdcm::VR::SS: return JoinNumbers<std::int16_t>(bytes);
    case gdcm::VR::UL: return JoinNumbers<std::uint32_t>(bytes);
    case gdcm::VR::SL: return JoinNumbers<std::int32_t>(bytes);
    case gdcm::VR::UV: return JoinNumbers<std::uint64_t>(bytes);
    case gdcm::VR::SV: return JoinNumbers<std::int64_t>(bytes);
    case gdcm::VR::FL: return JoinNumbers<float>(bytes);
    case gdcm::VR::FD: return JoinNumbers<double>(bytes);
    case gdcm::VR::AT: return JoinTags(bytes);
    default: break;
    }
    // DicomEffectiveVr reports an undetermined VR as UN, so that is the one unknown to test here.
    // Binary blocks such as OB and OW give an empty text.
    const bool text = IsTextVr(vr) || (vr == gdcm::VR::UN && LooksLikeText(bytes));
    if (!text)
        return {};
    const QString decoded = Decode(bytes, CodingOf(EffectiveCharacterSet(*m_impl)));
    // In these VRs a backslash is part of the text, so it must not be taken as a separator.
    if (IsSingleTextVr(vr))
        return TrimValue(decoded);
    // Each value may carry its own padding: "A \B " becomes "A\B".
    QStringList values = decoded.split(QLatin1Char('\\'));
    for (QString& value : values)
        value = TrimValue(value);
    return values.join(QLatin1Char('\\'));
}

QByteArray DicomTagList::GetTagBytes(std::uint16_t group, std::uint16_t element) const
{
    const gdcm::Tag tag(group, element);
    if (!m_impl->dataSet.FindDataElement(tag))
        return {};
    // The value as stored, padding included and not decoded. A sequence held as items gives an
    // empty array.
    return BytesOf(m_impl->dataSet.GetDataElement(tag));
}

QString DicomTagList::GetTagVR(std::uint16_t group, std::uint16_t element) const
{
    const gdcm::Tag tag(group, element);
    if (!m_impl->dataSet.FindDataElement(tag))
        return {};
    return QString::fromLatin1(gdcm::VR::GetVRString(DicomEffectiveVr(m_impl->dataSet.GetDataElement(tag))));
}

bool DicomTagList::SetTagString(std::uint16_t group, std::uint16_t element, const QString& value, bool replaceIfExists)
{
    const gdcm::Tag tag(group, element);
    // The meta header (group 2) and group lengths are made by the writer.
    if (group < 0x0008 || element == 0 || tag == kPixelData || group == 0xFFFE)
        return false;
    gdcm::DataSet& dataSet = m_impl->dataSet;
    const bool exists = dataSet.FindDataElement(tag);
    // Leaving an existing element alone is what the caller asked for, so it counts as success.
    if (exists && !replaceIfExists)
        return true;

    gdcm::VR vr = DictionaryVr(tag);
    if (vr == gdcm::VR::INVALID) {
        // Unknown to the dictionary: keep an explicit VR already given, else LO.
        const gdcm::VR stored = exists ? dataSet.GetDataElement(tag).GetVR() : gdcm::VR(gdcm::VR::INVALID);
        // Only texts and numbers can be made from a string; a stored OB, for instance, gives way
        // to LO.
        vr = (!IsUnknownVr(stored) && IsSingleVr(stored) && (IsTextVr(stored) || IsNumberVr(stored)))
            ? stored
            : gdcm::VR(gdcm::VR::LO);
    } else if (exists) {
        // An existing SS where the dictionary allows US or SS stays SS.
        const gdcm::VR stored = dataSet.GetDataElement(tag).GetVR();
        // Taken from the dictionary directly, because DictionaryVr has already narrowed "US or SS"
        // to US. VRs are bit flags, so the test below finds SS within the combined entry.
        const gdcm::VR listed = DictionaryEntry(tag).GetVR();
        if (!IsUnknownVr(stored) && IsSingleVr(stored) && (gdcm::VR::VRType(listed) & gdcm::VR::VRType(stored)) != 0)
            vr = stored;
    }

    // Must come before the general path, which would change the name of the set and leave the
    // texts in their old coding. False means some text does not fit, and nothing has changed.
    if (tag == kCharacterSet) {
        const QString newSet = TrimValue(value);
        return SwitchCharacterSet(*m_impl, newSet);
    }

    if (IsNumberVr(vr)) {
        auto bytes = EncodeNumbers(vr, value);
        if (!bytes)
            return false;
        dataSet.Replace(MakeElement(tag, vr, *bytes));
        return true;
    }
    if (!IsTextVr(vr))
        return false; // sequences and binary blocks (OB, OW, ...) take SetTagBytes or SetSequence

    auto encoded = Encode(value, CodingOf(EffectiveCharacterSet(*m_impl)));
    if (!encoded) {
        // A character the set does not hold: move the whole list to UTF-8 rather than lose it.
        if (!CanWidenToUtf8(EffectiveCharacterSet(*m_impl)) || !SwitchCharacterSet(*m_impl, QStringLiteral("ISO_IR 192")))
            return false;
        // No further check is needed, as UTF-8 holds every character.
        encoded = value.toUtf8();
    }
    // dataSet is still valid after a switch: SwitchCharacterSet assigns into the same object. The
    // backslashes between values went through the encoding as ordinary characters.
    dataSet.Replace(MakeElement(tag, vr, *encoded));
    return true;
}

bool DicomTagList::SetTagBytes(std::uint16_t group, std::uint16_t element, const QString& vrText, const QByteArray& value)
{
    const gdcm::Tag tag(group, element);
    if (group < 0x0008 || element == 0 || tag == kPixelData || group == 0xFFFE)
        return false;
    // The value goes in as given, without conversion, so a text must already be in the list's
    // effective set.
    const QByteArray vrLatin = vrText.toLatin1();
    if (vrLatin.size() != 2 || !gdcm::VR::IsValid(vrLatin.constData()))
        return false;
    const gdcm::VR vr = gdcm::VR::GetVRType(vrLatin.constData());
    // UN is accepted, for bytes of unknown meaning. Sequences go through SetSequence, which builds
    // real items.
    if (!IsSingleVr(vr) || vr == gdcm::VR::SQ || vr == gdcm::VR::INVALID)
        return false;
    // Measured before the padding: 3 bytes as US are refused as a cut number, 3 bytes as OB are
    // stored as 4.
    if (value.size() % qsizetype(NumberSize(vr)) != 0)
        return false;
    m_impl->dataSet.Replace(MakeElement(tag, vr, value));
    return true;
}

bool DicomTagList::DeleteTag(std::uint16_t group, std::uint16_t element)
{
    const gdcm::Tag tag(group, element);
    if (!m_impl->dataSet.FindDataElement(tag))
        return false;
    if (tag == kCharacterSet) {
        // Without the element the texts read as the default set: bring them there first.
        auto reencoded = Reencode(m_impl->dataSet, CodingOf(EffectiveCharacterSet(*m_impl)),
                                  CodingOf(m_impl->inheritedCharacterSet));
        if (!reencoded)
            return false;
        // The texts are now in the inherited set, or in the default one when none is inherited. If
        // one of them did not fit, the element has stayed and the call has failed.
        m_impl->dataSet = std::move(*reencoded);
    }
    return m_impl->dataSet.Remove(tag) == 1;
}

bool DicomTagList::IsSequence(std::uint16_t group, std::uint16_t element) const
{
    const gdcm::Tag tag(group, element);
    if (!m_impl->dataSet.FindDataElement(tag))
        return false;
    // Also true for a sequence held as raw bytes, for which SequenceItemCount gives 0.
    return DicomEffectiveVr(m_impl->dataSet.GetDataElement(tag)) == gdcm::VR::SQ;
}

int DicomTagList::SequenceItemCount(std::uint16_t group, std::uint16_t element) const
{
    if (!IsSequence(group, element))
        return 0;
    auto sequence = SequenceOf(m_impl->dataSet.GetDataElement(gdcm::Tag(group, element)));
    return sequence ? int(sequence->GetNumberOfItems()) : 0;
}

DicomTagList DicomTagList::SequenceItem(std::uint16_t group, std::uint16_t element, int index) const
{
    // Covers a missing tag and an element that is no sequence too, since their count is 0.
    if (index < 0 || index >= SequenceItemCount(group, element))
        return {};
    auto sequence = SequenceOf(m_impl->dataSet.GetDataElement(gdcm::Tag(group, element)));
    if (!sequence)
        return {};
    // The index here starts at 0, GDCM's at 1.
    DicomTagList item = DicomTagListFromDataSet(sequence->GetItem(gdcm::SequenceOfItems::SizeType(index) + 1).GetNestedDataSet());
    // Without this an item that names no set would be read in the default one instead of its
    // parent's. The item is a list of its own; SetSequence puts a changed one back.
    item.m_impl->inheritedCharacterSet = EffectiveCharacterSet(*m_impl);
    return item;
}

bool DicomTagList::SetSequence(std::uint16_t group, std::uint16_t element, const QList<DicomTagList>& items)
{
    const gdcm::Tag tag(group, element);
    if (group < 0x0008 || element == 0 || tag == kPixelData || group == 0xFFFE)
        return false;
    // A tag the dictionary does not know is allowed, so private sequences can be set.
    const gdcm::VR listed = DictionaryVr(tag);
    if (listed != gdcm::VR::INVALID && listed != gdcm::VR::SQ)
        return false;

    // Items take this list's character set unless they carry their own.
    auto build = [&items](TextCoding coding) -> gdcm::SmartPointer<gdcm::SequenceOfItems> {
        auto sequence = gdcm::SequenceOfItems::New();
        for (const DicomTagList& list : items) {
            gdcm::Item item;
            if (list.m_impl->dataSet.FindDataElement(kCharacterSet)) {
                item.SetNestedDataSet(list.m_impl->dataSet);
            } else {
                // Decoded by the item's own effective set, which may be one inherited from the
                // list it was read from.
                auto adopted = Reencode(list.m_impl->dataSet, CodingOf(EffectiveCharacterSet(*list.m_impl)), coding);
                if (!adopted)
                    return nullptr;
                item.SetNestedDataSet(*adopted);
            }
            sequence->AddItem(item);
        }
        return sequence;
    };
    const QString set = EffectiveCharacterSet(*m_impl);
    auto sequence = build(CodingOf(set));
    if (!sequence) {
        // A text the set does not hold: the list moves to UTF-8 rather than lose it.
        if (!CanWidenToUtf8(set))
            return false;
        // The switch may succeed and the items still fail, when one holds a text that cannot be
        // decoded at all. The copy then brings the list back to its former set.
        Impl backup = *m_impl;
        if (!SwitchCharacterSet(*m_impl, QStringLiteral("ISO_IR 192")))
            return false;
        sequence = build(TextCoding::Utf8());
        if (!sequence) {
            *m_impl = std::move(backup);
            return false;
        }
    }
    gdcm::DataElement sequenceElement(tag);
    sequenceElement.SetVR(gdcm::VR::SQ);
    sequenceElement.SetValue(*sequence);
    sequenceElement.SetVLToUndefined();
    m_impl->dataSet.Replace(sequenceElement);
    return true;
}

void DicomTagList::Merge(const DicomTagList& other)
{
    const gdcm::DataSet& incoming = other.m_impl->dataSet;
    if (incoming.FindDataElement(kCharacterSet)) {
        // The other list names its set: this one takes it, or UTF-8 when its texts do not fit.
        const QString otherSet = StoredCharacterSet(incoming);
        if (!SwitchCharacterSet(*m_impl, otherSet))
            SwitchCharacterSet(*m_impl, QStringLiteral("ISO_IR 192"));
    }
    // Runs after the switch above, so the incoming texts are brought into the set this list has
    // now. Adopt may still move both to UTF-8.
    auto adopted = Adopt(*m_impl, incoming, CodingOf(EffectiveCharacterSet(*other.m_impl)));
    if (!adopted)
        adopted = incoming; // an unknown set on both sides: bytes as they are
    for (const gdcm::DataElement& element : adopted->GetDES()) {
        // The set was settled above. Copying the incoming name could contradict the texts, for
        // example after a move to UTF-8.
        if (element.GetTag() == kCharacterSet)
            continue;
        // On a tag both lists hold, the incoming element wins; tags only this list has stay.
        m_impl->dataSet.Replace(element);
    }
}

// Only the list's own element: empty for an item that merely inherits a set.
QString DicomTagList::CharacterSet() const { return StoredCharacterSet(m_impl->dataSet); }

namespace {

void DropUndecodableTexts(gdcm::DataSet& dataSet, const TextCoding& coding, QStringList* removed)
{
    // Changes are collected and applied after the loop, since removing or replacing elements while
    // walking the same data set would invalidate the iteration.
    std::vector<gdcm::Tag> drop;
    std::vector<gdcm::DataElement> changed;
    for (const gdcm::DataElement& element : dataSet.GetDES()) {
        const gdcm::VR vr = DicomEffectiveVr(element);
        if (vr == gdcm::VR::SQ) {
            auto sequence = SequenceOf(element);
            if (!sequence)
                continue;
            // Compared after the items are done: if no tag was added, nothing inside was dropped,
            // and the stored sequence stays as it is instead of being rebuilt.
            const qsizetype before = removed->size();
            auto copy = gdcm::SequenceOfItems::New();
            for (gdcm::SequenceOfItems::SizeType i = 1; i <= sequence->GetNumberOfItems(); ++i) {
                const gdcm::Item& item = sequence->GetItem(i);
                gdcm::Item newItem;
                // A copy, since the stored item is shared; the recursion edits this one.
                gdcm::DataSet nested = item.GetNestedDataSet();
                // An item with a set of its own is not moved with the list.
                if (!nested.FindDataElement(kCharacterSet))
                    DropUndecodableTexts(nested, coding, removed);
                newItem.SetNestedDataSet(nested);
                copy->AddItem(newItem);
            }
            if (removed->size() == before)
                continue;
            gdcm::DataElement newElement(element.GetTag());
            newElement.SetVR(gdcm::VR::SQ);
            newElement.SetValue(*copy);
            newElement.SetVLToUndefined();
            changed.push_back(newElement);
            continue;
        }
        const QByteArray bytes = BytesOf(element);
        const bool coded = IsCodedTextVr(vr) || (IsUnknownVr(vr) && LooksLikeText(bytes));
        if (!coded || bytes.isEmpty() || element.GetTag() == kCharacterSet)
            continue;
        // Under a UTF-8 set nothing is dropped here, because DecodeExact falls back to Latin-1
        // there. Affected are converter sets, katakana, Raw and texts with escape sequences.
        if (!DecodeExact(bytes, coding))
            drop.push_back(element.GetTag());
    }
    for (const gdcm::Tag& tag : drop) {
        dataSet.Remove(tag);
        // Tags from nested items go into the same list, without the sequence they were in.
        removed->append(QStringLiteral("(%1,%2)")
                            .arg(tag.GetGroup(), 4, 16, QLatin1Char('0'))
                            .arg(tag.GetElement(), 4, 16, QLatin1Char('0'))
                            .toUpper());
    }
    for (const gdcm::DataElement& element : changed)
        dataSet.Replace(element);
}

} // namespace

QStringList DicomTagList::RemoveUndecodableTexts()
{
    // What stays decodes exactly, so a later move to UTF-8 no longer fails on a text.
    QStringList removed;
    DropUndecodableTexts(m_impl->dataSet, CodingOf(EffectiveCharacterSet(*m_impl)), &removed);
    return removed;
}

bool DicomTagList::CanReencodeTexts() const
{
    // A trial run whose result is thrown away; the list does not change. False means at least one
    // text cannot be decoded exactly, which RemoveUndecodableTexts would take out.
    return Reencode(m_impl->dataSet, CodingOf(EffectiveCharacterSet(*m_impl)), TextCoding::Utf8()).has_value();
}
