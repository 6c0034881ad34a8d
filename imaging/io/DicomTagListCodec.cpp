/*
 * Flattens a tag list into bytes and rebuilds it. EncodeSet and DecodeSet mirror each other field
 * by field and call themselves for sequence items, so a change to the order or width of a field in
 * one must be made in the other. While decoding, one Reader is passed by reference through all
 * nesting levels, and its position is the only record of how far the input has been used. The
 * first failed read or check ends the whole decode, and the caller's list is assigned only after
 * everything has been read.
 */
#include "imaging/io/DicomTagListCodec.h"

#include "imaging/io/DicomTagListImpl.h"

#include <gdcmItem.h>
#include <gdcmSequenceOfItems.h>

#include <QtEndian>

#include <cstring>

namespace DicomTagListCodec {

namespace {

constexpr char kMagic[4] = { 'T', 'T', 'L', '1' };

// The byte order is fixed whatever the host: group 0x0010 goes out as 10 00.
void PutU16(QByteArray* out, std::uint16_t v)
{
    const std::uint16_t le = qToLittleEndian(v);
    out->append(reinterpret_cast<const char*>(&le), 2);
}

void PutU32(QByteArray* out, std::uint32_t v)
{
    const std::uint32_t le = qToLittleEndian(v);
    out->append(reinterpret_cast<const char*>(&le), 4);
}

void EncodeSet(const gdcm::DataSet& dataSet, QByteArray* out, int depth)
{
    PutU32(out, std::uint32_t(dataSet.Size()));
    for (const gdcm::DataElement& element : dataSet.GetDES()) {
        PutU16(out, element.GetTag().GetGroup());
        PutU16(out, element.GetTag().GetElement());
        const gdcm::VR vr = element.GetVR();
        // A VR whose name is not exactly two letters goes out as two spaces, because the reader
        // expects a field of fixed width here.
        const char* name = (vr == gdcm::VR::INVALID || vr == gdcm::VR::VR_END) ? nullptr : gdcm::VR::GetVRString(vr);
        if (name && std::strlen(name) == 2)
            out->append(name, 2);
        else
            out->append("  ", 2);
        // IsEmpty comes first because GetValue returns a reference and needs a value to refer to.
        const auto* sequence = element.IsEmpty() ? nullptr
                                                 : dynamic_cast<const gdcm::SequenceOfItems*>(&element.GetValue());
        // The top set has depth 0, so the deepest set written has depth 16, the last one DecodeSet
        // accepts. A sequence found in that set has no byte value and goes out as kind 2, without
        // its items.
        if (sequence && depth < MaxDepth) {
            out->append(char(1));
            PutU32(out, std::uint32_t(sequence->GetNumberOfItems()));
            for (const gdcm::Item& item : sequence->Items)
                EncodeSet(item.GetNestedDataSet(), out, depth + 1);
        } else if (const gdcm::ByteValue* value = element.GetByteValue(); value && value->GetPointer()) {
            out->append(char(0));
            PutU32(out, value->GetLength());
            out->append(value->GetPointer(), qsizetype(value->GetLength()));
        } else {
            out->append(char(2));
        }
    }
}

class Reader {
public:
    // Keeps only a pointer into the bytes, so the array must outlive the reader and stay
    // unchanged.
    explicit Reader(const QByteArray& bytes) : m_data(bytes.constData()), m_size(std::size_t(bytes.size())) {}

    bool Take(std::size_t n, const char** p)
    {
        // m_pos never passes m_size, so the subtraction cannot wrap, while m_pos + n could for a
        // huge n. A failed read leaves the position where it was.
        if (n > m_size - m_pos)
            return false;
        *p = m_data + m_pos;
        m_pos += n;
        return true;
    }
    bool U16(std::uint16_t* v)
    {
        const char* p = nullptr;
        if (!Take(2, &p))
            return false;
        *v = qFromLittleEndian<std::uint16_t>(p);
        return true;
    }
    bool U32(std::uint32_t* v)
    {
        const char* p = nullptr;
        if (!Take(4, &p))
            return false;
        *v = qFromLittleEndian<std::uint32_t>(p);
        return true;
    }
    std::size_t Left() const { return m_size - m_pos; }

private:
    const char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// The pad a value of odd length gets.
char PadFor(gdcm::VR vr)
{
    // UI must be tested before the mask below: it counts as an ASCII VR but is padded with NUL.
    if (vr == gdcm::VR::UI || vr == gdcm::VR::INVALID || vr == gdcm::VR::UN)
        return '\0';
    return (gdcm::VR::VRType(vr) & gdcm::VR::VRASCII) != 0 ? ' ' : '\0';
}

bool DecodeSet(Reader& in, gdcm::DataSet* dataSet, int depth)
{
    if (depth > MaxDepth)
        return false;
    std::uint32_t count = 0;
    if (!in.U32(&count))
        return false;
    // Every element takes at least 7 bytes: a lying count ends here.
    if (count > in.Left() / 7)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t group = 0;
        std::uint16_t number = 0;
        const char* vrName = nullptr;
        const char* kind = nullptr;
        if (!in.U16(&group) || !in.U16(&number) || !in.Take(2, &vrName) || !in.Take(1, &kind))
            return false;
        gdcm::DataElement element(gdcm::Tag(group, number));
        // A leading space means no VR was sent; the element then keeps its invalid VR, which the
        // padding step below looks up.
        if (vrName[0] != ' ') {
            const char name[3] = { vrName[0], vrName[1], '\0' };
            const gdcm::VR vr = gdcm::VR::GetVRTypeFromFile(name);
            if (vr == gdcm::VR::INVALID || vr == gdcm::VR::VR_END)
                return false;
            element.SetVR(vr);
        }
        switch (*kind) {
        case 0: {
            std::uint32_t length = 0;
            const char* value = nullptr;
            if (!in.U32(&length) || !in.Take(length, &value))
                return false;
            QByteArray bytes(value, qsizetype(length));
            if (bytes.size() % 2 != 0) {
                // The looked-up VR only chooses the pad and is not stored. A PN value of 5 bytes
                // gets a space and becomes 6 long.
                const gdcm::VR vr = element.GetVR() == gdcm::VR::INVALID ? DicomEffectiveVr(element) : element.GetVR();
                bytes.append(PadFor(vr));
            }
            element.SetByteValue(bytes.constData(), gdcm::VL(std::uint32_t(bytes.size())));
            break;
        }
        case 1: {
            std::uint32_t items = 0;
            // Each item starts with its own 4-byte count, so 40 bytes left can hold at most 10
            // items.
            if (!in.U32(&items) || items > in.Left() / 4)
                return false;
            auto sequence = gdcm::SequenceOfItems::New();
            for (std::uint32_t k = 0; k < items; ++k) {
                gdcm::Item item;
                gdcm::DataSet nested;
                if (!DecodeSet(in, &nested, depth + 1))
                    return false;
                item.SetNestedDataSet(nested);
                sequence->AddItem(item);
            }
            // Whatever VR was read, an element with items becomes SQ. The undefined length is set
            // last because SetValue sets a length of its own.
            element.SetVR(gdcm::VR::SQ);
            element.SetValue(*sequence);
            element.SetVLToUndefined();
            break;
        }
        case 2:
            break;
        default:
            return false;
        }
        // If a tag occurs twice in one set, the later element wins.
        dataSet->Replace(element);
    }
    return true;
}

} // namespace

QByteArray Encode(const DicomTagList& tags)
{
    QByteArray out(kMagic, 4);
    EncodeSet(DataSetOf(tags), &out, 0);
    return out;
}

bool Decode(const QByteArray& bytes, DicomTagList* tags)
{
    if (bytes.size() < 4 || std::memcmp(bytes.constData(), kMagic, 4) != 0)
        return false;
    Reader in(bytes);
    const char* magic = nullptr;
    in.Take(4, &magic);
    gdcm::DataSet dataSet;
    // Bytes left over after the top set make the input invalid, and a partly filled data set is
    // dropped here.
    if (!DecodeSet(in, &dataSet, 0) || in.Left() != 0)
        return false;
    *tags = DicomTagListFromDataSet(dataSet);
    return true;
}

} // namespace DicomTagListCodec
