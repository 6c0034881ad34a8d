#include "imaging/decoder/PixelModuleImage.h"

#include <gdcmFile.h>
#include <gdcmReader.h>
#include <gdcmWriter.h>

#include <cstdint>
#include <cstring>
#include <exception>

namespace {

const char kSecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";

gdcm::DataElement SopClassElement(std::uint16_t group, std::uint16_t element)
{
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(gdcm::VR::UI);
    // Even length: the UID's closing NUL pads it.
    de.SetByteValue(kSecondaryCapture, std::uint32_t(sizeof kSecondaryCapture));
    return de;
}

// The elements that describe the pixels: samples, photometric, planar
// configuration, frames, rows, columns, bits, representation and the palette.
const std::uint16_t kPixelModule[] = { 0x0002, 0x0004, 0x0006, 0x0008, 0x0010, 0x0011, 0x0100, 0x0101,
                                       0x0102, 0x0103, 0x1101, 0x1102, 0x1103, 0x1201, 0x1202, 0x1203 };

bool WritePixelModule(const gdcm::File& in, std::ostream& out)
{
    gdcm::Writer writer;
    gdcm::File& file = writer.GetFile();
    // The meta header stays (its implementation name steers GDCM's fixes for
    // old encoders); only the storage class changes, and the group length
    // goes, as it no longer fits.
    gdcm::FileMetaInformation& meta = file.GetHeader();
    meta = in.GetHeader(); // the syntaxes only: GDCM's assignment skips the elements
    static_cast<gdcm::DataSet&>(meta) = in.GetHeader();
    meta.Remove(gdcm::Tag(0x0002, 0x0000));
    meta.Replace(SopClassElement(0x0002, 0x0002));

    const gdcm::DataSet& source = in.GetDataSet();
    gdcm::DataSet& ds = file.GetDataSet();
    ds.Insert(SopClassElement(0x0008, 0x0016));
    for (std::uint16_t element : kPixelModule) {
        const gdcm::Tag tag(0x0028, element);
        if (source.FindDataElement(tag))
            ds.Insert(source.GetDataElement(tag));
    }
    const gdcm::Tag pixelData(0x7fe0, 0x0010);
    if (!source.FindDataElement(pixelData))
        return false;
    ds.Insert(source.GetDataElement(pixelData)); // shares the value, no copy
    writer.SetStream(out);
    writer.CheckFileMetaInformationOff();
    return writer.Write();
}

} // namespace

bool PixelModuleImage::Read(std::istream& source)
{
    try {
        gdcm::Reader parser;
        parser.SetStream(source);
        if (!parser.Read())
            return false;
        return Read(parser.GetFile());
    } catch (const std::exception&) {
        return false;
    }
}

bool PixelModuleImage::Read(const gdcm::File& parsed)
{
    try {
        if (!WritePixelModule(parsed, m_stream))
            return false;
        m_stream.seekg(0);
        m_reader.SetStream(m_stream);
        return m_reader.Read();
    } catch (const std::exception&) {
        return false;
    }
}
