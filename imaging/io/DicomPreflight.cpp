#include "imaging/io/DicomPreflight.h"

// TODO(imaging io): stand-in until the preflight lands.

DicomPreflight::Result DicomPreflight::CheckFile(const QString&) { return {}; }
DicomPreflight::Result DicomPreflight::CheckBytes(const QByteArray&) { return {}; }
