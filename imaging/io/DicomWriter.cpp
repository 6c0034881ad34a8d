#include "imaging/io/DicomWriter.h"

// TODO(imaging io): stand-in until the writer lands.
namespace {
ImagingResult NotYet() { return ImagingResult::Failure(ImagingCode::NotSupported, QStringLiteral("not built yet")); }
}

ImagingResult DicomWriter::Save(const QString&, const PixelBitmap&, int, const DicomTagList&, const Options&) { return NotYet(); }
ImagingResult DicomWriter::Transcode(const QString&, const QString&, const DicomTagList&, const Options&) { return NotYet(); }
ImagingResult DicomWriter::InjectTags(const QString&, const DicomTagList&, const Options&) { return NotYet(); }
QString DicomWriter::NewUid() { return {}; }
