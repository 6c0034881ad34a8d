// TODO(imaging io): stand-ins until the loader, preflight and writer land.
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/ImagingLibrary.h"
#include "imaging/pdf/PdfPages.h"

namespace {
// Shared failure for the operations below that return an ImagingResult. ErrorText() turns it into
// "Das Dateiformat wird nicht unterstützt. not built yet".
ImagingResult NotYet() { return ImagingResult::Failure(ImagingCode::NotSupported, QStringLiteral("not built yet")); }
}

// The parameters are unnamed because none is read or written: a caller's bitmap, parameters and
// tag list keep what they held before the call.
ImagingResult ImageLoader::Load(const QString&, PixelBitmap*, ImageParams*, const Options&) { return NotYet(); }
ImagingResult ImageLoader::LoadFromBytes(const QByteArray&, const QString&, PixelBitmap*, ImageParams*, const Options&) { return NotYet(); }
ImagingResult ImageLoader::ReadDicomHeader(const QString&, DicomTagList*, ImageParams*) { return NotYet(); }
ImagingResult ImageLoader::ReadDicomHeaderFromBytes(const QByteArray&, DicomTagList*, ImageParams*) { return NotYet(); }
ImagingResult ImageLoader::ReadDicomDataSet(const QString&, DicomTagList*) { return NotYet(); }
ImagingResult ImageLoader::ReadDicomDataSetFromBytes(const QByteArray&, DicomTagList*) { return NotYet(); }
// Answering false for any input means that callers asking first never take the DICOM path.
bool ImageLoader::LooksLikeDicom(const QByteArray&) { return false; }
bool ImageLoader::IsDicomFile(const QString&) { return false; }

// The result is value-initialised, so what a caller sees depends on the member defaults of
// DicomPreflight::Result.
DicomPreflight::Result DicomPreflight::CheckFile(const QString&) { return {}; }
DicomPreflight::Result DicomPreflight::CheckBytes(const QByteArray&) { return {}; }

ImagingResult DicomWriter::Save(const QString&, const PixelBitmap&, int, const DicomTagList&, const Options&) { return NotYet(); }
ImagingResult DicomWriter::Transcode(const QString&, const QString&, const DicomTagList&, const Options&) { return NotYet(); }
ImagingResult DicomWriter::InjectTags(const QString&, const DicomTagList&, const Options&) { return NotYet(); }
// Returns a null string, not a usable identifier.
QString DicomWriter::NewUid() { return {}; }

// ImagingLibrary.cpp defines the same two functions, so one program can link just one of the two
// source files.
void ImagingLibrary::Initialise() {}
bool ImagingLibrary::IsInitialised() { return false; }

PdfPages::Result PdfPages::Insert(const QString&, const QString&, int) { return {}; }
PdfPages::Result PdfPages::InsertBytes(QByteArray*, const QByteArray&, int) { return {}; }
PdfPages::Result PdfPages::DeletePages(QByteArray*, const QList<int>&) { return {}; }
// -1 stays distinct from a document with zero pages; the error string is left untouched.
int PdfPages::PageCount(const QByteArray&, QString*) { return -1; }
int PdfPages::PageCountOfFile(const QString&, QString*) { return -1; }
bool PdfPages::HasAcroForm(const QByteArray&) { return false; }
PdfPages::Result PdfPages::Normalise(QByteArray*) { return {}; }
