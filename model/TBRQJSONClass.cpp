#include "model/TBRQJSONClass.h"

#include "foundation/platform/AtomicFile.h"

#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonValue.h"
#include "foundation/core/JsonWriter.h"

#include <QFile>
#include <QFileInfo>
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

// Side files written by this program are ASCII; older ones hold Windows-1252
// or UTF-8 bytes, which AppendJsonMember keeps as they are. A file that
// declares UTF-16 by its byte order mark is edited as text and written back
// in the same encoding.
std::optional<QByteArray> AppendToDocument(const QByteArray& raw, const QString& name, const QString& value)
{
    const JsonValue member = JsonValue::MakeString(value);
    const bool littleEndian = raw.startsWith("\xFF\xFE");
    const bool bigEndian = raw.startsWith("\xFE\xFF");
    if (!littleEndian && !bigEndian)
        return AppendJsonMember(raw, name, member);

    QStringDecoder decoder(littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    const QString text = decoder.decode(raw.mid(2));
    if (decoder.hasError())
        return std::nullopt;
    const std::optional<QByteArray> appended = AppendJsonMember(text.toUtf8(), name, member);
    if (!appended)
        return std::nullopt;
    QStringEncoder encoder(littleEndian ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
    return raw.left(2) + encoder.encode(QString::fromUtf8(*appended));
}

} // namespace

bool TBRQJSONClass::WriteJsonFileValue(const QString& fileName, const QString& pairName,
                                       const QString& value)
{
    QByteArray output;
    const QFileInfo info(fileName);
    QFile existing(fileName);
    // Side files are plain files the program wrote itself. A link would make
    // the atomic replace write to its target, outside the device folder, and a
    // special file (a pipe) could block the reader: leave both alone.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return false;
    if (!existing.exists()) {
        JsonValue object = JsonValue::MakeObject();
        object.Append(pairName, JsonValue::MakeString(value));
        output = WriteJson(object) + '\n';
    } else {
        if (!existing.open(QIODevice::ReadOnly))
            return false;
        const QByteArray raw = existing.readAll();
        if (existing.error() != QFileDevice::NoError)
            return false;
        existing.close();
        const std::optional<QByteArray> appended = AppendToDocument(raw, pairName, value);
        if (!appended)
            return false;
        output = *appended;
    }

    // Through the staging area: a temporary beside a side file in a device
    // folder would be packed with it.
    return WriteFileAtomically(fileName, output);
}
