#pragma once

// Private to imaging: the DICOM header as the loader reads it in-process
// (after DicomPreflight) and as the decoder helper reads it before decoding.
// Shows GDCM types, so only imaging/io and imaging/decoder sources include it.

#include "imaging/io/DicomPreflight.h"
#include "imaging/io/ImageParams.h"
#include "imaging/io/ImagingResult.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gdcmDataSet.h>
#include <gdcmReader.h>

#include <fstream>
#include <istream>
#include <memory>
#include <streambuf>

namespace DicomHeaderReader {

inline const gdcm::Tag PixelDataTag(0x7FE0, 0x0010);

// A read-only, seekable stream buffer over memory, so GDCM reads bytes
// without a copy.
class MemoryStreamBuf final : public std::streambuf {
public:
    MemoryStreamBuf(const char* data, std::size_t size)
    {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        off_type base = 0;
        if (dir == std::ios_base::cur)
            base = gptr() - eback();
        else if (dir == std::ios_base::end)
            base = egptr() - eback();
        const off_type target = base + off;
        if (target < 0 || target > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

// Where DICOM bytes come from: a file or memory. Each call opens its own
// stream so that several GDCM readers can work one after the other.
struct DicomInput {
    QString path;
    const QByteArray* bytes = nullptr;

    struct Stream {
        std::unique_ptr<MemoryStreamBuf> buffer;
        std::unique_ptr<std::istream> stream;
    };

    bool Open(Stream* s) const
    {
        if (bytes) {
            s->buffer = std::make_unique<MemoryStreamBuf>(bytes->constData(), std::size_t(bytes->size()));
            s->stream = std::make_unique<std::istream>(s->buffer.get());
            return true;
        }
        auto file = std::make_unique<std::ifstream>(QFile::encodeName(path).constData(), std::ios::binary);
        if (!file->is_open())
            return false;
        s->stream = std::move(file);
        return true;
    }
};

// The pixel module as the header states it.
struct DicomHeader {
    int rows = 0;
    int columns = 0;
    int samples = 1;
    int bitsAllocated = 0;
    int bitsStored = 0;
    int highBit = 0;
    bool isSigned = false;
    int planar = 0;
    int frames = 1;
    QString photometric;
    double windowCenter = 0;
    double windowWidth = 0;
    double intercept = 0;
    double slope = 1;
};

const gdcm::ByteValue* ValueOf(const gdcm::DataSet& ds, std::uint16_t group, std::uint16_t element);
int UsValue(const gdcm::DataSet& ds, std::uint16_t group, std::uint16_t element, int fallback);
QString TextValue(const gdcm::DataSet& ds, std::uint16_t group, std::uint16_t element);
double FirstNumber(const gdcm::DataSet& ds, std::uint16_t group, std::uint16_t element, double fallback);
DicomHeader HeaderOf(const gdcm::DataSet& ds);
// Fills params from the header; tags too unless withTags is false.
void FillParams(const DicomHeader& h, const gdcm::DataSet& ds, ImageParams* params, bool withTags = true);
// A deflated set is then read from the preflight's inflated copy (`input`
// points at it, the syntax reads explicit little endian), so GDCM never
// inflates a stream itself.
ImagingResult Preflight(DicomInput* input, DicomPreflight::Result* pre);
// The syntax a file rewritten from a preflighted input is written with: its
// own, so a deflated file read from its inflated copy stays deflated.
gdcm::TransferSyntax StoredSyntax(const DicomPreflight::Result& pre, const gdcm::File& read);
// Reads the data set up to (not including) the pixel data.
ImagingResult ReadHeaderDataSet(const DicomInput& input, gdcm::Reader* reader);
// Header elements (or the whole set, for a DICOMDIR) after the preflight.
ImagingResult ReadHeader(const DicomInput& input, DicomTagList* tags, ImageParams* params, bool wholeSet);
ImagingResult ReadHeaderFromBytes(const QByteArray& bytes, DicomTagList* tags, ImageParams* params, bool wholeSet);

// Every GDCM read of a user's data set counts here (the header reads above,
// the decoder and the file builders), and every file GDCM writes with
// elements of a caller's tag list (DicomFileBuilder). These run in the
// decoder helper only: the program's own counts stay 0, which the tests check.
void CountUserDataRead();
std::uint64_t UserDataReads();
void CountUserDataWrite();
std::uint64_t UserDataWrites();

} // namespace DicomHeaderReader
