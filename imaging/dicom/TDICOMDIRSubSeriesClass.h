#pragma once

#include "imaging/io/DicomTagList.h"

#include <QString>
#include <QStringList>

// One series of a DICOMDIR: its key (modality and series number), modality
// and the full paths of its image and raw-data records. Paths are kept once,
// compared ignoring letter case.
class TDICOMDIRSubSeriesClass {
public:
    TDICOMDIRSubSeriesClass() = default;
    virtual ~TDICOMDIRSubSeriesClass() = default;

    // Key and modality empty, both lists emptied, tags cleared.
    void Clear();
    // Key, modality and both lists; the tags are not copied.
    void Assign(const TDICOMDIRSubSeriesClass* other);
    void AddImage(const QString& path);
    void AddRawData(const QString& path);

    QString key;
    QString modality;
    QStringList images;
    QStringList rawData;
    DicomTagList tags;
};
