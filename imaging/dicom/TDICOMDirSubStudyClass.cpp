/*
 * Keeps a study's series as owned objects in the order they were added and finds them by a linear
 * search on the key. Pointers handed out stay valid while more series are appended, but not after
 * Clear or Assign.
 */
#include "imaging/dicom/TDICOMDirSubStudyClass.h"

void TDICOMDirSubStudyClass::Clear()
{
    key.clear();
    series.clear();
    tags.Clear();
}

void TDICOMDirSubStudyClass::Assign(const TDICOMDirSubStudyClass* other)
{
    // Without the self check, clearing series below would also empty the source.
    if (!other || other == this)
        return;
    key = other->key;
    tags = other->tags;
    series.clear();
    for (const auto& each : other->series) {
        auto copy = std::make_unique<TDICOMDIRSubSeriesClass>();
        copy->Assign(each.get());
        series.push_back(std::move(copy));
    }
}

TDICOMDIRSubSeriesClass* TDICOMDirSubStudyClass::FindOrAddSeries(const QString& seriesKey,
                                                                 const QString& seriesModality)
{
    // A series already listed keeps its modality; seriesModality counts only for a new one.
    if (TDICOMDIRSubSeriesClass* found = FindSeries(seriesKey))
        return found;
    auto added = std::make_unique<TDICOMDIRSubSeriesClass>();
    added->key = seriesKey;
    added->modality = seriesModality;
    series.push_back(std::move(added));
    return series.back().get();
}

TDICOMDIRSubSeriesClass* TDICOMDirSubStudyClass::FindSeries(const QString& seriesKey) const
{
    for (const auto& each : series) {
        if (each->key == seriesKey)
            return each.get();
    }
    return nullptr;
}

TDICOMDIRSubSeriesClass* TDICOMDirSubStudyClass::Series(int index) const
{
    return index >= 0 && index < SeriesCount() ? series[std::size_t(index)].get() : nullptr;
}
