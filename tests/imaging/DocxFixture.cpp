/*
 * Builds a small Word document in memory, without a zip library. Document writes three XML parts
 * and passes them to StoredZip, which lays them out as uncompressed entries followed by the
 * central directory and the end record. The entry date is fixed and nothing random goes in, so the
 * same arguments give the same bytes.
 */
#include "DocxFixture.h"

#include <QtEndian>

#include <array>

namespace DocxFixture {
namespace {

// The usual reflected CRC-32, one table lookup per byte; the table is built once, on the first
// call. Entry 128, for example, is shifted down to 1 in seven steps, and the eighth makes it
// 0xEDB88320. Empty data gives 0.
quint32 Crc32(const QByteArray& data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Zip fields are little-endian on every host: 0x1234 becomes the bytes 34 12.
void Put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void Put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

// Collects the directory alongside the entries, since each record there repeats the entry's
// checksum and sizes. Sizes and offsets have 32 bits, name lengths and the file count 16, and
// larger values would be cut off without notice. An empty list gives just the 22-byte end record.
QByteArray StoredZip(const QList<QPair<QString, QByteArray>>& files)
{
    QByteArray out;
    QByteArray directory;
    for (const auto& [name, data] : files) {
        const QByteArray fileName = name.toUtf8();
        const quint32 crc = Crc32(data);
        // Taken before the header is written, because the directory must point at its first byte.
        // After a first entry with a 5-byte name and 10 bytes of data, the second starts at 30 + 5
        // + 10 = 45.
        const quint32 offset = quint32(out.size());
        Put32(out, 0x04034b50);
        Put16(out, 20);             // version needed
        Put16(out, 0);              // flags
        Put16(out, 0);              // stored
        Put16(out, 0);              // time
        Put16(out, 0x21);           // date: 1980-01-01
        Put32(out, crc);
        // Compressed and uncompressed size, equal because the data is stored as it is.
        Put32(out, quint32(data.size()));
        Put32(out, quint32(data.size()));
        Put16(out, quint16(fileName.size()));
        Put16(out, 0);
        out.append(fileName);
        out.append(data);

        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 20);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0x21);
        Put32(directory, crc);
        Put32(directory, quint32(data.size()));
        Put32(directory, quint32(data.size()));
        Put16(directory, quint16(fileName.size()));
        Put16(directory, 0);        // extra
        Put16(directory, 0);        // comment
        Put16(directory, 0);        // disk
        Put16(directory, 0);        // internal attributes
        Put32(directory, 0);        // external attributes
        Put32(directory, offset);
        directory.append(fileName);
    }
    // Has to be read before the directory is appended, as it marks where the directory begins.
    const quint32 directoryOffset = quint32(out.size());
    out.append(directory);
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, quint16(files.size()));
    Put16(out, quint16(files.size()));
    Put32(out, quint32(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

QByteArray Document(int pages, int paragraphsPerPage)
{
    const QByteArray contentTypes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>";
    const QByteArray relations =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>";

    QByteArray body;
    for (int page = 1; page <= pages; ++page) {
        body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Seite " + QByteArray::number(page) + "</w:t></w:r></w:p>";
        // The literals are split after \xBC because the f that follows is a hex digit and would be
        // taken into the escape.
        for (int p = 0; p < paragraphsPerPage; ++p)
            body += "<w:p><w:r><w:t>Konstanzpr\xC3\xBC" "fung, Absatz " + QByteArray::number(p + 1)
                + ": Die Aufnahme wurde mit den Einstellungen der Abnahmepr\xC3\xBC" "fung wiederholt und "
                  "ausgewertet.</w:t></w:r></w:p>";
        // No break after the last page, which would otherwise be followed by an empty one.
        if (page < pages)
            body += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    }
    // Page measures are in twentieths of a point: 11906 x 16838 is A4, and 1134 is a margin of
    // about 20 mm.
    const QByteArray document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        + body
        + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" w:right=\"1134\" "
          "w:bottom=\"1134\" w:left=\"1134\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>"
          "</w:body></w:document>";
    // The name word/document.xml must match the content type override and the relationship target
    // above.
    return StoredZip({ { QStringLiteral("[Content_Types].xml"), contentTypes },
        { QStringLiteral("_rels/.rels"), relations }, { QStringLiteral("word/document.xml"), document } });
}

} // namespace DocxFixture
