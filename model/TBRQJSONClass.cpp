#include "model/TBRQJSONClass.h"

#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonValue.h"
#include "foundation/core/JsonWriter.h"
#include "foundation/core/Windows1252.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

TBRQJSONClass::~TBRQJSONClass() = default;

QString TBRQJSONClass::JsonFileDateText(bool withTime, TDateTime value)
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDateTime(value, y, m, d, h, n, s, ms);
    QString text = QString::asprintf("%04d-%02d-%02d", y, m, d);
    if (withTime)
        text += QString::asprintf("T%02d:%02d:%02d.%03d", h, n, s, ms);
    return text;
}

bool TBRQJSONClass::WriteJsonFileDate(const QString& fileName, const QString& pairName,
                                      bool withTime, TDateTime value)
{
    return WriteJsonFileValue(fileName, pairName, JsonFileDateText(withTime, value));
}

namespace {

enum class FileEncoding { EightBit, Utf8Bom, Utf16Le, Utf16Be };

FileEncoding DetectEncoding(const QByteArray& raw)
{
    if (raw.startsWith("\xEF\xBB\xBF"))
        return FileEncoding::Utf8Bom;
    if (raw.startsWith("\xFF\xFE"))
        return FileEncoding::Utf16Le;
    if (raw.startsWith("\xFE\xFF"))
        return FileEncoding::Utf16Be;
    return FileEncoding::EightBit;
}

QString DecodeFileText(const QByteArray& raw, FileEncoding encoding)
{
    switch (encoding) {
    case FileEncoding::Utf8Bom:
        return QString::fromUtf8(raw.mid(3));
    case FileEncoding::Utf16Le: {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        return decoder.decode(raw.mid(2));
    }
    case FileEncoding::Utf16Be: {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder.decode(raw.mid(2));
    }
    case FileEncoding::EightBit:
        break;
    }
    return DecodeUtf8OrWindows1252(raw);
}

// Code unit at index i (in units of the file's encoding).
char16_t UnitAt(const QByteArray& raw, qsizetype i, FileEncoding encoding)
{
    const auto byte = [&raw](qsizetype k) { return static_cast<unsigned char>(raw.at(k)); };
    switch (encoding) {
    case FileEncoding::Utf16Le:
        return static_cast<char16_t>(byte(2 + 2 * i) | (byte(3 + 2 * i) << 8));
    case FileEncoding::Utf16Be:
        return static_cast<char16_t>((byte(2 + 2 * i) << 8) | byte(3 + 2 * i));
    default:
        return byte(i);
    }
}

} // namespace

bool TBRQJSONClass::WriteJsonFileValue(const QString& fileName, const QString& pairName,
                                       const QString& value)
{
    // WriteJson escapes every non-ASCII character, so the pair is plain ASCII
    // and fits into any of the encodings below unchanged.
    const QByteArray pair = WriteJson(JsonValue::MakeString(pairName)) + ':'
        + WriteJson(JsonValue::MakeString(value));

    QByteArray output;
    QFile existing(fileName);
    if (!existing.exists()) {
        output = '{' + pair + "}\n";
    } else {
        if (!existing.open(QIODevice::ReadOnly))
            return false;
        const QByteArray raw = existing.readAll();
        if (existing.error() != QFileDevice::NoError)
            return false;
        existing.close();

        const FileEncoding encoding = DetectEncoding(raw);
        const QString text = DecodeFileText(raw, encoding);
        const std::optional<JsonValue> parsed = ParseJsonText(text);
        if (!parsed || !parsed->IsObject())
            return false;

        // The new pair goes in front of the object's closing brace; everything
        // before and after it stays byte for byte.
        const bool wide = encoding == FileEncoding::Utf16Le || encoding == FileEncoding::Utf16Be;
        const qsizetype headerBytes = wide ? 2 : 0;
        const qsizetype unitBytes = wide ? 2 : 1;
        const qsizetype units = (raw.size() - headerBytes) / unitBytes;
        qsizetype close = units - 1;
        while (close >= 0) {
            const char16_t c = UnitAt(raw, close, encoding);
            if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
                break;
            --close;
        }
        if (close < 0 || UnitAt(raw, close, encoding) != u'}')
            return false;

        QByteArray insertion = parsed->Members().empty() ? pair : ',' + pair;
        if (encoding == FileEncoding::Utf16Le) {
            QStringEncoder encoder(QStringEncoder::Utf16LE);
            insertion = encoder.encode(QString::fromLatin1(insertion));
        } else if (encoding == FileEncoding::Utf16Be) {
            QStringEncoder encoder(QStringEncoder::Utf16BE);
            insertion = encoder.encode(QString::fromLatin1(insertion));
        }
        const qsizetype at = headerBytes + close * unitBytes;
        output = raw.left(at) + insertion + raw.mid(at);
    }

    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(output) != output.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
