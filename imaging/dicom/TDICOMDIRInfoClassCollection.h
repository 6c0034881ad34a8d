#pragma once

#include "imaging/dicom/TDICOMDIRInfoClass.h"
#include "imaging/io/DicomTagList.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <map>
#include <memory>
#include <vector>

// A DICOMDIR read into a small tree: patients, their studies, the series of
// each study with the full paths of their image and raw-data files.
//
// A DICOMDIR comes from outside (a medium, a folder chosen by the user) and
// names the files that are later copied and uploaded, so a Referenced File ID
// only becomes a path when every component is a plain name and the result,
// with symbolic links resolved, lies below the DICOMDIR's folder; other
// records are skipped. Components are matched ignoring letter case where the
// exact name is missing (media mounted on Linux often show the upper-case
// names in lower case).
class TDICOMDIRInfoClassCollection {
public:
    enum Result {
        Read = 1,
        FileMissing = -144,
        NotDicom = -4,
        NoRecordSequence = -237,
        NoRecords = -73,
    };

    // Larger files are refused as not DICOM: a real one of this size would
    // list some hundred thousand images, and the parsed set takes many times
    // the bytes.
    static constexpr qint64 MaxFileSize = qint64(32) << 20;
    // Referenced File IDs with more components are refused.
    static constexpr int MaxPathComponents = 8;

    TDICOMDIRInfoClassCollection() = default;
    virtual ~TDICOMDIRInfoClassCollection();

    // Reads the DICOMDIR file at path; the old entries go first in every case.
    int ReadDICOMDIR(const QString& dicomdirPath);
    // The same for a DICOMDIR held in memory whose records refer to files
    // below folder (tests, fuzzing).
    int ReadDICOMDIR(const QByteArray& bytes, const QString& folder);

    TDICOMDIRInfoClass* FindOrAddEntry(const QString& patientName);
    // Makes target a deep copy of the entry at index, with the collection's
    // path; nothing for a missing target or an index out of range.
    void CopyEntry(TDICOMDIRInfoClass* target, int index) const;
    void Clear();

    // The full path a record's Referenced File ID (0004,1500) names below
    // folder, or empty when the record has none or it is refused.
    QString ReferencedFilePath(const QString& folder, const DicomTagList& record);

    int EntryCount() const { return int(entries.size()); }
    TDICOMDIRInfoClass* Entry(int index) const;

    QString path;
    std::vector<std::unique_ptr<TDICOMDIRInfoClass>> entries;

private:
    int ReadDataSet(const DicomTagList& dataSet, const QString& folder);
    QString ResolveComponent(const QString& folder, const QString& component);

    // Per read: each folder's names by case-folded name (the first in sorted order).
    std::map<QString, QHash<QString, QString>> m_listings;
    QString m_canonicalFolderOf;
    QString m_canonicalFolder;
};
