#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// A small DICOM image described field by field; DicomFixtureWriter turns it
// into a file with GDCM. Shared by the tests and the benchmarks, so no test
// depends on a sample file from elsewhere.
struct DicomFixture {
    enum class Syntax {
        ImplicitLittle,
        ExplicitLittle,
        ExplicitBig,
        Deflated,
        JpegBaseline,     // 8-bit only
        JpegLossless,     // process 14, selection value 1
        JpegLs,           // lossless
        Jpeg2000Lossless, // frames of at least 4096 bytes
    };

    struct Element {
        std::uint16_t group = 0;
        std::uint16_t element = 0;
        QString vr;       // "PN", "UI", "DS", ...
        QByteArray value; // padded to even length by the writer
    };

    int columns = 4;
    int rows = 4;
    int frames = 1;
    int samples = 1;
    int bitsAllocated = 16;
    int bitsStored = 16;
    int highBit = -1; // bitsStored - 1 when negative
    bool isSigned = false;
    QString photometric = QStringLiteral("MONOCHROME2");
    int planar = 0;
    // Native pixel bytes of all frames, 16-bit samples in host byte order.
    std::vector<std::uint8_t> pixels;
    // PALETTE COLOR: one entry list per channel, 16-bit entries.
    std::vector<std::uint16_t> paletteRed, paletteGreen, paletteBlue;
    int paletteFirstMapped = 0;
    Syntax syntax = Syntax::ExplicitLittle;
    bool preamble = true; // false: the file starts with the meta header
    QList<Element> elements; // patient name, UIDs, modality, window, ...

    void Add(std::uint16_t group, std::uint16_t element, const QString& vr, const QByteArray& value)
    {
        elements.append({ group, element, vr, value });
    }
};

class DicomFixtureWriter {
public:
    // The file's bytes, or empty with `error` set.
    static QByteArray Write(const DicomFixture& fixture, QString* error = nullptr);
    static bool WriteFile(const DicomFixture& fixture, const QString& path, QString* error = nullptr);

    // Gray pixels of `bits` (8 or 16) allocated bits, value(x, y, frame).
    static std::vector<std::uint8_t> GrayPixels(int columns, int rows, int frames, int bits,
                                                const std::function<std::uint32_t(int, int, int)>& value);
    // Interleaved 8-bit RGB (or YBR) pixels, value(x, y, frame, channel).
    static std::vector<std::uint8_t> ColourPixels(int columns, int rows, int frames,
                                                  const std::function<std::uint8_t(int, int, int, int)>& value);
};
