#pragma once

#include "imaging/dicom/TDICOMDIRSubSeriesClass.h"
#include "imaging/io/DicomTagList.h"

#include <QString>

#include <memory>
#include <vector>

// One study of a DICOMDIR patient, keyed by its Study Date; owns its series.
class TDICOMDirSubStudyClass {
public:
    TDICOMDirSubStudyClass() = default;
    virtual ~TDICOMDirSubStudyClass() = default;

    // Key empty, series deleted, tags cleared.
    void Clear();
    // Key, tags and a copy of every series, in order.
    void Assign(const TDICOMDirSubStudyClass* other);
    // The series with that key (compared exactly), appended when missing.
    TDICOMDIRSubSeriesClass* FindOrAddSeries(const QString& seriesKey, const QString& seriesModality);
    TDICOMDIRSubSeriesClass* FindSeries(const QString& seriesKey) const;

    int SeriesCount() const { return int(series.size()); }
    TDICOMDIRSubSeriesClass* Series(int index) const;

    QString key;
    DicomTagList tags;
    std::vector<std::unique_ptr<TDICOMDIRSubSeriesClass>> series;
};
