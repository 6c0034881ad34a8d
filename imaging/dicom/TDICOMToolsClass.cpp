#include "imaging/dicom/TDICOMToolsClass.h"

#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"

#include <exception>

namespace {

const QString kAnonymous = QStringLiteral("Anonymous");
const QString kIdentityRemoved = QStringLiteral("YES");

bool HoldsAnonymousValues(const DicomTagList& tags)
{
    const QString name = TDICOMToolsClass::JoinPersonName(kAnonymous, kAnonymous);
    return tags.GetTagText(0x0010, 0x0010) == name && tags.GetTagText(0x0010, 0xEE97) == name
        && tags.GetTagText(0x0012, 0x0062) == kIdentityRemoved;
}

} // namespace

QString TDICOMToolsClass::JoinPersonName(const QString& family, const QString& given)
{
    return family + QLatin1Char('^') + given;
}

int TDICOMToolsClass::GetVRMaxLength(TIEDicomTagType vr)
{
    switch (vr) {
    case dvAE:
    case dvCS:
    case dvDS:
    case dvSH:
        return 16;
    case dvAS:
        return 4;
    case dvDA:
        return 8;
    case dvDT:
        return 26;
    case dvIS:
        return 12;
    case dvLO:
    case dvPN:
    case dvUI:
        return 64;
    case dvLT:
        return 10240;
    case dvST:
        return 1024;
    case dvTM:
        return 14;
    default:
        return 0;
    }
}

QString TDICOMToolsClass::LimitValue(TIEDicomTagType vr, const QString& value)
{
    const int limit = GetVRMaxLength(vr);
    if (limit == 0)
        return value;
    const qsizetype values = value.count(QLatin1Char('\\')) + 1;
    const qsizetype maxCodePoints = qsizetype(limit) * values;
    qsizetype codePoints = 0;
    qsizetype i = 0;
    while (i < value.size() && codePoints < maxCodePoints) {
        const bool pair = value.at(i).isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
        ++codePoints;
    }
    return value.left(i);
}

bool TDICOMToolsClass::SetTagLimited(DicomTagList* tags, std::uint16_t group, std::uint16_t element,
                                     bool replaceIfExists, TIEDicomTagType vr, const QString& value) const
{
    if (!tags || value.isEmpty())
        return false;
    return tags->SetTagString(group, element, LimitValue(vr, value), replaceIfExists);
}

bool TDICOMToolsClass::AnonymizeTags(DicomTagList* tags) const
{
    if (!tags)
        return false;
    const QString name = JoinPersonName(kAnonymous, kAnonymous);
    bool ok = SetTagLimited(tags, 0x0010, 0x0010, true, dvPN, name);
    ok = SetTagLimited(tags, 0x0012, 0x0062, true, dvCS, kIdentityRemoved) && ok;
    ok = SetTagLimited(tags, 0x0010, 0xEE97, true, dvUnknown, name) && ok;
    return ok;
}

bool TDICOMToolsClass::AnonymizeDICOMFile(const QString& path) const
{
    try {
        DicomTagList tags;
        // The whole data set: elements after the pixel data must survive too.
        if (!ImageLoader::ReadDicomDataSet(path, &tags) || tags.IsEmpty())
            return false;
        if (!AnonymizeTags(&tags))
            return false;
        DicomWriter::Options options;
        // The copy only replaces the original once it reads back anonymised.
        options.verify = [](const QString& temporaryPath) {
            DicomTagList written;
            return ImageLoader::ReadDicomHeader(temporaryPath, &written).ok() && HoldsAnonymousValues(written);
        };
        return DicomWriter::InjectTags(path, tags, options).ok();
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return false;
    }
}
