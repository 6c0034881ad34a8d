#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>

// Small DICOM files for the DICOMDIR, anonymiser and volume tests, written
// with GDCM directly.
namespace DicomVolumeFixtures {

inline const QString kImplicitLittle = QStringLiteral("1.2.840.10008.1.2");
inline const QString kExplicitLittle = QStringLiteral("1.2.840.10008.1.2.1");
inline const QString kExplicitBig = QStringLiteral("1.2.840.10008.1.2.2");
inline const QString kDeflated = QStringLiteral("1.2.840.10008.1.2.1.99");
inline const QString kJpeg2000Lossless = QStringLiteral("1.2.840.10008.1.2.4.90");

struct Element {
    std::uint16_t group;
    std::uint16_t element;
    QString vr;   // two letters
    QByteArray value;
};

struct Slice {
    QString transferSyntax = kExplicitLittle;
    int rows = 16;
    int columns = 16;
    int frames = 1;
    QString modality = QStringLiteral("CT");
    QString patientName = QStringLiteral("Muster^Max");
    QString patientId = QStringLiteral("4711");
    QString studyUid = QStringLiteral("1.2.276.0.7230010.3.1.2.1");
    QString seriesUid = QStringLiteral("1.2.276.0.7230010.3.1.3.1");
    QString studyDate = QStringLiteral("20240102");
    int seriesNumber = 1;
    int instance = 1;
    bool geometry = true;         // Image Position/Orientation, Frame of Reference UID
    QString pixelSpacing = QStringLiteral("0.25\\0.25");
    QString doseAreaProduct;      // (0018,115E) when not empty
    QString reason;               // (0040,1002) when not empty
    QString characterSet;         // (0008,0005) when not empty
    QList<Element> extra;         // written as given (replacing same tags)
    std::uint16_t seed = 1;       // pixel pattern
};

// False (with a gtest failure message in *why) when GDCM cannot write it.
bool WriteSlice(const QString& path, const Slice& slice, QString* why = nullptr);

// A DICOMDIR made by GDCM's generator over files below root (each given
// relative to root, explicit VR little endian, names as DICOM file IDs).
bool GenerateDicomDir(const QString& root, const QStringList& relativeFiles, QString* why = nullptr);

// A hand-built DICOMDIR: one item per record, in the order given.
struct Record {
    QString type;                 // "PATIENT", "STUDY", "SERIES", "IMAGE", ...
    QList<Element> elements;      // besides the record type
};
Element Text(std::uint16_t group, std::uint16_t element, const QString& vr, const QString& value);
Record Patient(const QString& name);
Record Study(const QString& date);
Record Series(const QString& modality, const QString& number = QString());
Record Image(const QString& fileId);
QByteArray DicomDirBytes(const QList<Record>& records);
bool WriteDicomDir(const QString& path, const QList<Record>& records);

// The whole data set of a file as "(gggg,eeee) VR bytes" lines, pixel data
// as its length and a hash, for comparing two files element by element.
QStringList DescribeDataSet(const QString& path, QString* transferSyntax = nullptr, bool* hasPreamble = nullptr);

QByteArray ReadAll(const QString& path);
// Permission bits (lstat), -1 when missing.
int ModeOf(const QString& path);

} // namespace DicomVolumeFixtures

// Readable failure messages for Qt texts and lists.
#include <ostream>
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
