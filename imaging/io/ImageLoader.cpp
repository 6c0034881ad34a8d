#include "imaging/io/ImageLoader.h"

// TODO(imaging io): stand-in until the loader lands.
namespace {
ImagingResult NotYet() { return ImagingResult::Failure(ImagingCode::NotSupported, QStringLiteral("not built yet")); }
}

ImagingResult ImageLoader::Load(const QString&, PixelBitmap*, ImageParams*, const Options&) { return NotYet(); }
ImagingResult ImageLoader::LoadFromBytes(const QByteArray&, const QString&, PixelBitmap*, ImageParams*, const Options&) { return NotYet(); }
ImagingResult ImageLoader::ReadDicomHeader(const QString&, DicomTagList*, ImageParams*) { return NotYet(); }
ImagingResult ImageLoader::ReadDicomHeaderFromBytes(const QByteArray&, DicomTagList*, ImageParams*) { return NotYet(); }
ImagingResult ImageLoader::ReadDicomDataSet(const QString&, DicomTagList*) { return NotYet(); }
ImagingResult ImageLoader::ReadDicomDataSetFromBytes(const QByteArray&, DicomTagList*) { return NotYet(); }
bool ImageLoader::LooksLikeDicom(const QByteArray&) { return false; }
bool ImageLoader::IsDicomFile(const QString&) { return false; }
