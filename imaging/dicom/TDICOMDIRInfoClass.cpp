/*
 * Keeps one patient's studies and series as an owned tree and answers questions about it by key,
 * using linear searches. GetVolumeFileList chains the others: FindVolumeSeries picks a series with
 * the help of HasGeometry, and GetSeriesFileList then collects its images. Disk access happens in
 * HasGeometry, which reads the header of one image per series asked about.
 */
#include "imaging/dicom/TDICOMDIRInfoClass.h"

#include "imaging/io/ImageLoader.h"

// Leaves path as it is.
void TDICOMDIRInfoClass::Clear()
{
    patientName.clear();
    studies.clear();
    tags.Clear();
}

void TDICOMDIRInfoClass::Assign(const TDICOMDIRInfoClass* other)
{
    // Self-assignment has to stop here, since clearing studies below would destroy the source
    // before it is copied.
    if (!other || other == this)
        return;
    path = other->path;
    patientName = other->patientName;
    tags = other->tags;
    studies.clear();
    for (const auto& each : other->studies) {
        auto copy = std::make_unique<TDICOMDirSubStudyClass>();
        copy->Assign(each.get());
        studies.push_back(std::move(copy));
    }
}

// The returned pointer stays valid while further studies are added: a growing vector moves the
// unique_ptrs, not the studies they own. Clear and Assign end its life.
TDICOMDirSubStudyClass* TDICOMDIRInfoClass::FindOrAddStudy(const QString& studyKey)
{
    if (TDICOMDirSubStudyClass* found = FindStudy(studyKey))
        return found;
    auto added = std::make_unique<TDICOMDirSubStudyClass>();
    added->key = studyKey;
    studies.push_back(std::move(added));
    return studies.back().get();
}

TDICOMDirSubStudyClass* TDICOMDIRInfoClass::FindStudy(const QString& studyKey) const
{
    for (const auto& each : studies) {
        if (each->key == studyKey)
            return each.get();
    }
    return nullptr;
}

void TDICOMDIRInfoClass::AssignTags(const DicomTagList& other)
{
    tags = other;
}

TDICOMDirSubStudyClass* TDICOMDIRInfoClass::Study(int index) const
{
    return index >= 0 && index < StudyCount() ? studies[std::size_t(index)].get() : nullptr;
}

void TDICOMDIRInfoClass::GetSeriesFileList(const QString& studyKey, const QString& seriesKey, QStringList* list) const
{
    if (!list)
        return;
    const TDICOMDirSubStudyClass* study = FindStudy(studyKey);
    const TDICOMDIRSubSeriesClass* series = study ? study->FindSeries(seriesKey) : nullptr;
    if (series)
        list->append(series->images);
}

void TDICOMDIRInfoClass::GetVolumeFileList(QStringList* list, const StopRequested& stop) const
{
    QString studyKey;
    QString seriesKey;
    if (list && FindVolumeSeries(studyKey, seriesKey, stop))
        GetSeriesFileList(studyKey, seriesKey, list);
}

bool TDICOMDIRInfoClass::FindVolumeSeries(QString& studyKey, QString& seriesKey, const StopRequested& stop) const
{
    for (const auto& study : studies) {
        for (const auto& series : study->series) {
            const QString modality = series->modality.trimmed().toLower();
            // Filtering by modality comes first, so other series cost neither a call of stop nor a
            // file read. The two output keys are written only on success.
            if (modality != QLatin1String("ct") && modality != QLatin1String("mr") && modality != QLatin1String("pt"))
                continue;
            if (stop && stop())
                return false;
            // The lookup goes by key again, and an empty key is refused there, so a study with an
            // empty key does not supply a volume.
            if (HasGeometry(study->key, series->key)) {
                studyKey = study->key;
                seriesKey = series->key;
                return true;
            }
        }
    }
    return false;
}

bool TDICOMDIRInfoClass::HasGeometry(const QString& studyKey, const QString& seriesKey) const
{
    if (studyKey.isEmpty() || seriesKey.isEmpty())
        return false;
    const TDICOMDirSubStudyClass* study = FindStudy(studyKey);
    const TDICOMDIRSubSeriesClass* series = study ? study->FindSeries(seriesKey) : nullptr;
    if (!series || series->images.isEmpty())
        return false;
    DicomTagList header;
    if (!ImageLoader::ReadDicomHeader(series->images.first(), &header))
        return false;
    // An element that is present but has empty text counts as missing.
    return !header.GetTagText(0x0020, 0x0032).isEmpty() && !header.GetTagText(0x0020, 0x0037).isEmpty()
        && !header.GetTagText(0x0020, 0x0052).isEmpty();
}
