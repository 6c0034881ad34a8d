#include "imaging/dialogs/AnonymizeScreenshotTags.h"

#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/io/DicomTagList.h"

bool AnonymizeScreenshotTags(DicomTagList& tags)
{
    // The one anonymiser rule of the program, as for every stored patient file.
    return TDICOMToolsClass().AnonymizeTags(&tags);
}
