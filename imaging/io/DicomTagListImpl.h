#pragma once

// Private to imaging/io: the GDCM data set behind a DicomTagList. Only
// imaging/io sources include this header.

#include "imaging/io/DicomTagList.h"

#include <gdcmDataSet.h>

class DicomTagList::Impl {
public:
    gdcm::DataSet dataSet;
};

inline DicomTagList DicomTagListFromDataSet(const gdcm::DataSet& dataSet)
{
    DicomTagList list;
    list.impl().dataSet = dataSet;
    return list;
}
