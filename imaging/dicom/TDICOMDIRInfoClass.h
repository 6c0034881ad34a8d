#pragma once

#include "imaging/dicom/TDICOMDirSubStudyClass.h"
#include "imaging/io/DicomTagList.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// One patient of a DICOMDIR with its studies. Keys are compared exactly.
class TDICOMDIRInfoClass {
public:
    // Asked between slice headers; true stops the search (as if nothing was found).
    using StopRequested = std::function<bool()>;

    TDICOMDIRInfoClass() = default;
    virtual ~TDICOMDIRInfoClass() = default;

    // Name empty, studies deleted, tags cleared.
    void Clear();
    // Path, name, tags and a copy of every study, in order.
    void Assign(const TDICOMDIRInfoClass* other);
    TDICOMDirSubStudyClass* FindOrAddStudy(const QString& studyKey);
    TDICOMDirSubStudyClass* FindStudy(const QString& studyKey) const;
    void AssignTags(const DicomTagList& other);

    // Appends the image paths of the series, in order; nothing when the list
    // is missing or the study or series is not found.
    void GetSeriesFileList(const QString& studyKey, const QString& seriesKey, QStringList* list) const;
    // The image paths of the first volume series (FindVolumeSeries).
    void GetVolumeFileList(QStringList* list, const StopRequested& stop = {}) const;
    // The first CT, MR or PT series (modality ignoring case) whose first image
    // has slice geometry; false when there is none.
    bool FindVolumeSeries(QString& studyKey, QString& seriesKey, const StopRequested& stop = {}) const;
    // Image Position, Image Orientation and Frame of Reference UID all present
    // in the header of the series' first image.
    bool HasGeometry(const QString& studyKey, const QString& seriesKey) const;

    int StudyCount() const { return int(studies.size()); }
    TDICOMDirSubStudyClass* Study(int index) const;

    QString path;
    QString patientName;
    DicomTagList tags;
    std::vector<std::unique_ptr<TDICOMDirSubStudyClass>> studies;
};
