/*
 * Each Add method searches only its own list, so one path may stand in both images and rawData,
 * and the spelling added first is the one kept.
 */
#include "imaging/dicom/TDICOMDIRSubSeriesClass.h"

namespace {

void AppendUnlessListed(QStringList& list, const QString& path)
{
    if (!list.contains(path, Qt::CaseInsensitive))
        list.append(path);
}

} // namespace

void TDICOMDIRSubSeriesClass::Clear()
{
    key.clear();
    modality.clear();
    images.clear();
    rawData.clear();
    tags.Clear();
}

void TDICOMDIRSubSeriesClass::Assign(const TDICOMDIRSubSeriesClass* other)
{
    // Null or the series itself leaves everything here unchanged.
    if (!other || other == this)
        return;
    key = other->key;
    modality = other->modality;
    images = other->images;
    rawData = other->rawData;
}

void TDICOMDIRSubSeriesClass::AddImage(const QString& path)
{
    AppendUnlessListed(images, path);
}

void TDICOMDIRSubSeriesClass::AddRawData(const QString& path)
{
    AppendUnlessListed(rawData, path);
}
