#pragma once

// Private to imaging/io: the GDCM data set behind a DicomTagList. Only
// imaging/io sources include this header.

#include "imaging/io/DicomTagList.h"

#include <gdcmDataElement.h>
#include <gdcmDataSet.h>
#include <gdcmVR.h>

class DicomTagList::Impl {
public:
    gdcm::DataSet dataSet;
    // A sequence item without its own (0008,0005) is read with the character
    // set of the data set it came from.
    QString inheritedCharacterSet;
};

inline DicomTagList DicomTagListFromDataSet(const gdcm::DataSet& dataSet)
{
    DicomTagList list;
    list.impl().dataSet = dataSet;
    return list;
}

inline gdcm::DataSet& DataSetOf(DicomTagList& list) { return list.impl().dataSet; }
inline const gdcm::DataSet& DataSetOf(const DicomTagList& list) { return list.impl().dataSet; }

// The element's VR for reading its value: the stored one when explicit, else
// the dictionary's (ambiguous entries resolved to US or OW); UN when neither
// knows it.
gdcm::VR DicomEffectiveVr(const gdcm::DataElement& element);

// Gives every element without an explicit VR (implicit-VR data, recursively
// into sequence items) the VR it is read with, so the set can be written with
// an explicit-VR transfer syntax. Values are not changed.
gdcm::DataSet DicomWithExplicitVr(const gdcm::DataSet& dataSet);
