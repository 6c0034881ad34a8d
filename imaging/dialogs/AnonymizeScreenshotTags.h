#pragma once

class DicomTagList;

// The anonymiser's name rule for a screenshot that starts from a loaded DICOM
// file (it is uploaded beside anonymised patient files): Patient's Name
// (0010,0010) and (0010,EE97) become "Anonymous^Anonymous", Patient Identity
// Removed (0012,0062) becomes "YES"; each is replaced or created, nothing
// else changes. False when a value could not be stored.
bool AnonymizeScreenshotTags(DicomTagList& tags);
