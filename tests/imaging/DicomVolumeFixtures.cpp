/*
 * Builds small DICOM files and DICOMDIRs through GDCM and reads files back as text lines that two
 * tests results can be compared by. WriteSlice turns a Slice into a list of elements plus a
 * computed pixel pattern, and takes a detour over an uncompressed file when JPEG 2000 is wanted. A
 * DICOMDIR comes either from GDCM's generator, which needs the listed files on disk first, or from
 * DicomDirBytes, which turns Records into sequence items one by one. Elements built here go
 * through Put, which pads them and lets a later element replace an earlier one with the same tag.
 * Failures are reported by return value, with an optional text in some functions.
 */
#include "DicomVolumeFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gdcm-3.0/gdcmDICOMDIRGenerator.h>
#include <gdcm-3.0/gdcmDataSet.h>
#include <gdcm-3.0/gdcmFile.h>
#include <gdcm-3.0/gdcmFileMetaInformation.h>
#include <gdcm-3.0/gdcmImageChangeTransferSyntax.h>
#include <gdcm-3.0/gdcmImageReader.h>
#include <gdcm-3.0/gdcmImageWriter.h>
#include <gdcm-3.0/gdcmItem.h>
#include <gdcm-3.0/gdcmReader.h>
#include <gdcm-3.0/gdcmSequenceOfFragments.h>
#include <gdcm-3.0/gdcmSequenceOfItems.h>
#include <gdcm-3.0/gdcmWriter.h>

#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace DicomVolumeFixtures {

namespace {

// The Latin-1 copy is a temporary that lives until the end of the statement, so its pointer must
// not be kept beyond this call.
gdcm::VR VrOf(const QString& vr)
{
    return gdcm::VR::GetVRType(vr.toLatin1().constData());
}

// DICOM values have an even length, so an odd one gets one more byte: a null for UI and OB, a
// space otherwise. The 17 characters of "1.2.840.10008.1.2" become 18 with a null at the end.
void Put(gdcm::DataSet& ds, const Element& element)
{
    const gdcm::VR vr = VrOf(element.vr);
    QByteArray bytes = element.value;
    if (bytes.size() % 2)
        bytes.append(vr == gdcm::VR::UI || vr == gdcm::VR::OB ? '\0' : ' ');
    gdcm::DataElement de(gdcm::Tag(element.group, element.element));
    de.SetVR(vr);
    de.SetByteValue(bytes.constData(), uint32_t(bytes.size()));
    // Replace, not Insert, makes the last element put under a tag win. Slice::extra and
    // Record::elements depend on this to override the defaults.
    ds.Replace(de);
}

// Shifts fix the order as low byte first whatever the host is: 0x0102 gives the bytes 02 01.
QByteArray UShort(std::uint16_t value)
{
    QByteArray bytes(2, '\0');
    bytes[0] = char(value & 0xFF);
    bytes[1] = char(value >> 8);
    return bytes;
}

QByteArray ULong(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// Callers may pass no text pointer, so the null check is made here once for all of them.
void Fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

// Writes the slice with native 16-bit pixels under the given transfer syntax. WriteSlice uses it
// both for the final file and for the input of the JPEG 2000 step.
bool WritePlain(const QString& path, const Slice& slice, const QString& transferSyntax, QString* why)
{
    gdcm::Writer writer;
    gdcm::File& file = writer.GetFile();
    gdcm::DataSet& ds = file.GetDataSet();
    // More than one frame switches to the Enhanced CT class, and the number of frames is written
    // only in that case.
    const bool multiFrame = slice.frames > 1;
    const QString sopClass = multiFrame ? QStringLiteral("1.2.840.10008.5.1.4.1.1.2.1")
                                        : QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    // The instance number is the last part of the UID, so two slices of one series need different
    // instance numbers to count as different images.
    const QString instanceUid = slice.seriesUid + QLatin1Char('.') + QString::number(slice.instance);
    QList<Element> elements = {
        Text(0x0008, 0x0016, QStringLiteral("UI"), sopClass),
        Text(0x0008, 0x0018, QStringLiteral("UI"), instanceUid),
        Text(0x0008, 0x0020, QStringLiteral("DA"), slice.studyDate),
        Text(0x0008, 0x0060, QStringLiteral("CS"), slice.modality),
        Text(0x0010, 0x0010, QStringLiteral("PN"), slice.patientName),
        Text(0x0010, 0x0020, QStringLiteral("LO"), slice.patientId),
        Text(0x0010, 0x0030, QStringLiteral("DA"), QStringLiteral("19700101")),
        Text(0x0020, 0x000D, QStringLiteral("UI"), slice.studyUid),
        Text(0x0020, 0x000E, QStringLiteral("UI"), slice.seriesUid),
        Text(0x0020, 0x0010, QStringLiteral("SH"), QStringLiteral("1")),
        Text(0x0020, 0x0011, QStringLiteral("IS"), QString::number(slice.seriesNumber)),
        Text(0x0020, 0x0013, QStringLiteral("IS"), QString::number(slice.instance)),
        { 0x0028, 0x0002, QStringLiteral("US"), UShort(1) },
        Text(0x0028, 0x0004, QStringLiteral("CS"), QStringLiteral("MONOCHROME2")),
        { 0x0028, 0x0010, QStringLiteral("US"), UShort(std::uint16_t(slice.rows)) },
        { 0x0028, 0x0011, QStringLiteral("US"), UShort(std::uint16_t(slice.columns)) },
        { 0x0028, 0x0100, QStringLiteral("US"), UShort(16) },
        { 0x0028, 0x0101, QStringLiteral("US"), UShort(16) },
        { 0x0028, 0x0102, QStringLiteral("US"), UShort(15) },
        { 0x0028, 0x0103, QStringLiteral("US"), UShort(0) },
    };
    if (multiFrame)
        elements.append(Text(0x0028, 0x0008, QStringLiteral("IS"), QString::number(slice.frames)));
    // The instance number is also the z position: instance 3 lies at "0\0\3", so consecutive
    // instances are 1 apart along z. The frame of reference hangs on the study UID, so series of
    // one study share it.
    if (slice.geometry) {
        elements.append(Text(0x0020, 0x0032, QStringLiteral("DS"),
                             QStringLiteral("0\\0\\%1").arg(slice.instance)));
        elements.append(Text(0x0020, 0x0037, QStringLiteral("DS"), QStringLiteral("1\\0\\0\\0\\1\\0")));
        elements.append(Text(0x0020, 0x0052, QStringLiteral("UI"), slice.studyUid + QStringLiteral(".9")));
    }
    if (!slice.pixelSpacing.isEmpty())
        elements.append(Text(0x0028, 0x0030, QStringLiteral("DS"), slice.pixelSpacing));
    if (!slice.doseAreaProduct.isEmpty())
        elements.append(Text(0x0018, 0x115E, QStringLiteral("DS"), slice.doseAreaProduct));
    if (!slice.reason.isEmpty())
        elements.append(Text(0x0040, 0x1002, QStringLiteral("LO"), slice.reason));
    if (!slice.characterSet.isEmpty())
        elements.append(Text(0x0008, 0x0005, QStringLiteral("CS"), slice.characterSet));
    // Appended last so that it overrides the elements above. Pixel data is put later still, so an
    // extra element with that tag would be replaced in turn.
    elements.append(slice.extra);
    for (const Element& element : std::as_const(elements))
        Put(ds, element);

    // Each factor is widened before multiplying, so the product is not computed in int. The
    // default 16 x 16 x 1 gives 256 values and 512 bytes.
    const std::size_t count = std::size_t(slice.rows) * std::size_t(slice.columns) * std::size_t(slice.frames);
    QByteArray pixels(qsizetype(count * 2), '\0');
    for (std::size_t i = 0; i < count; ++i) {
        // With seed 1 the pattern starts 101, 138, 175 and wraps below 4096. Another seed shifts
        // it, so slices can be told apart, but seeds that differ by a multiple of 4096 give the
        // same picture.
        const std::uint16_t value = std::uint16_t((i * 37u + slice.seed * 101u) % 4096u);
        pixels[qsizetype(2 * i)] = char(value & 0xFF);
        pixels[qsizetype(2 * i + 1)] = char(value >> 8);
    }
    Put(ds, { 0x7FE0, 0x0010, QStringLiteral("OW"), pixels });

    file.GetHeader().SetDataSetTransferSyntax(gdcm::TransferSyntax::GetTSType(transferSyntax.toLatin1().constData()));
    writer.SetFileName(QFile::encodeName(path).constData());
    if (!writer.Write()) {
        Fail(why, QStringLiteral("GDCM could not write ") + path);
        return false;
    }
    return true;
}

// Adds one line per element in tag order and calls itself for the items of a sequence. Lines carry
// tag and value but not the VR.
void Describe(const gdcm::DataSet& ds, const QString& prefix, QStringList& lines)
{
    for (const gdcm::DataElement& de : ds.GetDES()) {
        const gdcm::Tag& tag = de.GetTag();
        // Both numbers are padded to four hex digits, as in "(0010,0020)". Inside a sequence the
        // prefix grows to a path such as "(0004,1220)[1](0004,1430)".
        const QString name = prefix
            + QStringLiteral("(%1,%2)").arg(tag.GetGroup(), 4, 16, QLatin1Char('0')).arg(tag.GetElement(), 4, 16,
                                                                                          QLatin1Char('0'));
        if (const gdcm::SequenceOfFragments* fragments = de.GetSequenceOfFragments()) {
            // One hash runs over the fragments in order, so how the same bytes are split into
            // fragments does not change the line.
            QCryptographicHash hash(QCryptographicHash::Sha1);
            for (unsigned i = 0; i < fragments->GetNumberOfFragments(); ++i) {
                const gdcm::ByteValue* bv = fragments->GetFragment(i).GetByteValue();
                if (bv)
                    hash.addData(QByteArrayView(bv->GetPointer(), bv->GetLength()));
            }
            lines << name + QStringLiteral(" fragments ") + QString::fromLatin1(hash.result().toHex());
        } else if (gdcm::SmartPointer<gdcm::SequenceOfItems> items = de.GetValueAsSQ(); items && items->GetNumberOfItems() > 0) {
            // GDCM counts sequence items from 1, hence the inclusive upper bound. A sequence
            // without items does not reach this branch.
            for (gdcm::SequenceOfItems::SizeType i = 1; i <= items->GetNumberOfItems(); ++i)
                Describe(items->GetItem(i).GetNestedDataSet(), name + QStringLiteral("[%1]").arg(i), lines);
        } else if (const gdcm::ByteValue* bv = de.GetByteValue()) {
            // Up to 64 bytes are shown in full as hex, "4711" as 34373131; longer values shrink to
            // a 40 digit hash. Padding bytes are part of the value and so make a difference.
            const QByteArray bytes(bv->GetPointer(), qsizetype(bv->GetLength()));
            lines << name + QLatin1Char(' ') + QString::fromLatin1(bytes.size() > 64
                                                                       ? QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()
                                                                       : bytes.toHex());
        } else {
            lines << name + QStringLiteral(" empty");
        }
    }
}

} // namespace

// The value is encoded as UTF-8 whatever Slice::characterSet names. A test that needs other bytes
// can put an Element with raw bytes into Slice::extra.
Element Text(std::uint16_t group, std::uint16_t element, const QString& vr, const QString& value)
{
    return { group, element, vr, value.toUtf8() };
}

bool WriteSlice(const QString& path, const Slice& slice, QString* why)
{
    // The result is not looked at here: without the folder the write below fails and reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (slice.transferSyntax != kJpeg2000Lossless)
        return WritePlain(path, slice, slice.transferSyntax, why);

    // Compressed: written uncompressed first, then re-encoded by GDCM.
    const QString plain = path + QStringLiteral(".plain");
    if (!WritePlain(plain, slice, kExplicitLittle, why))
        return false;
    gdcm::ImageReader reader;
    reader.SetFileName(QFile::encodeName(plain).constData());
    bool ok = reader.Read();
    if (ok) {
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(gdcm::TransferSyntax::JPEG2000Lossless);
        change.SetInput(reader.GetImage());
        ok = change.Change();
        if (ok) {
            gdcm::ImageWriter writer;
            // The file read back supplies the patient and series elements, while the image set
            // after it supplies the re-encoded pixels.
            writer.SetFile(reader.GetFile());
            writer.SetImage(change.GetOutput());
            writer.SetFileName(QFile::encodeName(path).constData());
            ok = writer.Write();
        }
    }
    // Removed whether or not the compression worked, so that a test listing the folder finds just
    // the slice.
    QFile::remove(plain);
    if (!ok)
        Fail(why, QStringLiteral("GDCM could not compress ") + path);
    return ok;
}

bool GenerateDicomDir(const QString& root, const QStringList& relativeFiles, QString* why)
{
    gdcm::Directory::FilenamesType names;
    // The generator gets full paths and the root separately, so that it can work out file IDs
    // relative to the root.
    for (const QString& relative : relativeFiles)
        names.push_back(QFile::encodeName(QDir(root).filePath(relative)).toStdString());
    gdcm::DICOMDIRGenerator generator;
    generator.SetFilenames(names);
    generator.SetRootDirectory(QFile::encodeName(root).toStdString());
    generator.SetDescriptor("TERVAN");
    if (!generator.Generate()) {
        Fail(why, QStringLiteral("DICOMDIR generation failed"));
        return false;
    }
    gdcm::Writer writer;
    writer.SetFile(generator.GetFile());
    writer.SetFileName(QFile::encodeName(QDir(root).filePath(QStringLiteral("DICOMDIR"))).constData());
    if (!writer.Write()) {
        Fail(why, QStringLiteral("DICOMDIR not written"));
        return false;
    }
    return true;
}

// The name serves as patient ID too, so different names also mean different patients by ID.
Record Patient(const QString& name)
{
    return { QStringLiteral("PATIENT"),
             { Text(0x0010, 0x0010, QStringLiteral("PN"), name), Text(0x0010, 0x0020, QStringLiteral("LO"), name) } };
}

Record Study(const QString& date)
{
    return { QStringLiteral("STUDY"), { Text(0x0008, 0x0020, QStringLiteral("DA"), date) } };
}

Record Series(const QString& modality, const QString& number)
{
    Record record { QStringLiteral("SERIES"), { Text(0x0008, 0x0060, QStringLiteral("CS"), modality) } };
    // Null and empty differ: the default argument leaves the series number out, while an empty
    // string that is not null writes the element without a value.
    if (!number.isNull())
        record.elements.append(Text(0x0020, 0x0011, QStringLiteral("IS"), number));
    return record;
}

// A file ID is a multi-valued text, so the caller passes its path parts already joined by
// backslashes.
Record Image(const QString& fileId)
{
    return { QStringLiteral("IMAGE"), { Text(0x0004, 0x1500, QStringLiteral("CS"), fileId) } };
}

// Offsets between records stay 0 and the records are laid down as a flat list. Which study belongs
// to which patient can therefore be told only from the order of the items.
QByteArray DicomDirBytes(const QList<Record>& records)
{
    gdcm::Writer writer;
    gdcm::File& file = writer.GetFile();
    gdcm::DataSet& ds = file.GetDataSet();
    Put(ds, Text(0x0004, 0x1130, QStringLiteral("CS"), QStringLiteral("TERVAN")));
    Put(ds, { 0x0004, 0x1200, QStringLiteral("UL"), ULong(0) });
    Put(ds, { 0x0004, 0x1202, QStringLiteral("UL"), ULong(0) });
    Put(ds, { 0x0004, 0x1212, QStringLiteral("US"), UShort(0) });

    gdcm::SmartPointer<gdcm::SequenceOfItems> sequence = new gdcm::SequenceOfItems;
    // Undefined lengths make GDCM close sequence and items with delimiters, so no byte length has
    // to be worked out beforehand.
    sequence->SetLengthToUndefined();
    for (const Record& record : records) {
        gdcm::Item item;
        item.SetVLToUndefined();
        gdcm::DataSet& nested = item.GetNestedDataSet();
        Put(nested, { 0x0004, 0x1400, QStringLiteral("UL"), ULong(0) });
        // 0xFFFF is the DICOM value for a record in use.
        Put(nested, { 0x0004, 0x1410, QStringLiteral("US"), UShort(0xFFFF) });
        Put(nested, { 0x0004, 0x1420, QStringLiteral("UL"), ULong(0) });
        Put(nested, Text(0x0004, 0x1430, QStringLiteral("CS"), record.type));
        // Put after the fixed elements, so a Record can replace one of them, such as the in-use
        // flag or an offset.
        for (const Element& element : record.elements)
            Put(nested, element);
        sequence->AddItem(item);
    }
    gdcm::DataElement records_(gdcm::Tag(0x0004, 0x1220));
    records_.SetVR(gdcm::VR::SQ);
    records_.SetValue(*sequence);
    records_.SetVLToUndefined();
    ds.Replace(records_);

    gdcm::FileMetaInformation& meta = file.GetHeader();
    meta.SetDataSetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    // A DICOMDIR data set has no SOP class or instance elements that the meta header could be
    // filled from, so both are given here.
    Put(meta, Text(0x0002, 0x0002, QStringLiteral("UI"), QStringLiteral("1.2.840.10008.1.3.10")));
    Put(meta, Text(0x0002, 0x0003, QStringLiteral("UI"), QStringLiteral("1.2.276.0.7230010.3.1.4.77")));
    std::ostringstream stream;
    writer.SetStream(stream);
    if (!writer.Write())
        return {};
    const std::string text = stream.str();
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool WriteDicomDir(const QString& path, const QList<Record>& records)
{
    const QByteArray bytes = DicomDirBytes(records);
    QFile file(path);
    // The order of the conditions matters: when no bytes were built, the file is not opened and an
    // existing one is not truncated.
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unreadable file gives the single line "unreadable" and leaves both out parameters untouched.
// Two unreadable files compare as equal, so callers have to rule that line out.
QStringList DescribeDataSet(const QString& path, QString* transferSyntax, bool* hasPreamble)
{
    gdcm::Reader reader;
    reader.SetFileName(QFile::encodeName(path).constData());
    if (!reader.Read())
        return { QStringLiteral("unreadable") };
    if (transferSyntax)
        *transferSyntax = QString::fromLatin1(
            gdcm::TransferSyntax::GetTSString(reader.GetFile().GetHeader().GetDataSetTransferSyntax()));
    if (hasPreamble)
        *hasPreamble = !reader.GetFile().GetHeader().GetPreamble().IsEmpty();
    QStringList lines;
    Describe(reader.GetFile().GetDataSet(), QString(), lines);
    return lines;
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace DicomVolumeFixtures

namespace DicomVolumeFixtures {

int ModeOf(const QString& path)
{
    struct stat info {};
    // lstat reports a symbolic link itself and does not follow it to its target.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type and keeps the set-ID and sticky bits: 0100600 becomes 0600.
    return int(info.st_mode & 07777);
}

} // namespace DicomVolumeFixtures
