#include "foundation/core/JsonWriter.h"

#include "foundation/core/JsonReader.h"

#include <vector>

namespace {

void WriteString(QByteArray& out, const QString& s)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const QChar qc : s) {
        const char16_t c = qc.unicode();
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                const char esc[] = {'\\', 'u', hex[(c >> 12) & 0xF], hex[(c >> 8) & 0xF], hex[(c >> 4) & 0xF],
                                    hex[c & 0xF]};
                out.append(esc, 6);
            } else {
                out.append(char(c));
            }
        }
    }
    out.append('"');
}

void WriteScalar(QByteArray& out, const JsonValue& v)
{
    switch (v.Kind()) {
    case JsonKind::Null: out.append("null"); break;
    case JsonKind::Bool: out.append(v.BoolValue() ? "true" : "false"); break;
    case JsonKind::Number: {
        const QString text = v.NumberText();
        // Only valid number texts get into the tree; never write broken JSON.
        out.append(JsonValue::IsJsonNumberText(text) ? text.toLatin1() : QByteArray("null"));
        break;
    }
    case JsonKind::String: WriteString(out, v.StringValue()); break;
    default: break;
    }
}

} // namespace

QByteArray WriteJson(const JsonValue& root)
{
    // Explicit stack: a deep tree must not exhaust the call stack.
    struct Frame {
        const JsonValue* container;
        size_t next;
    };
    QByteArray out;
    std::vector<Frame> stack;
    auto writeValue = [&](const JsonValue& v) {
        if (v.IsArray()) {
            out.append('[');
            stack.push_back({&v, 0});
        } else if (v.IsObject()) {
            out.append('{');
            stack.push_back({&v, 0});
        } else {
            WriteScalar(out, v);
        }
    };
    writeValue(root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const JsonValue& c = *f.container;
        const size_t count = size_t(c.Size());
        if (f.next == count) {
            out.append(c.IsArray() ? ']' : '}');
            stack.pop_back();
            continue;
        }
        if (f.next > 0)
            out.append(',');
        const size_t i = f.next++;
        if (c.IsArray()) {
            writeValue(c.Items()[i]);
        } else {
            const auto& member = c.Members()[i];
            WriteString(out, member.first);
            out.append(':');
            writeValue(member.second);
        }
    }
    return out;
}

QString WriteJsonText(const JsonValue& value)
{
    return QString::fromLatin1(WriteJson(value));
}

std::optional<QByteArray> AppendJsonMember(const QByteArray& document, const QString& name, const JsonValue& value,
                                           QString* error)
{
    const std::optional<JsonValue> parsed = ParseJson(document, error);
    if (!parsed)
        return std::nullopt;
    if (!parsed->IsObject()) {
        if (error)
            *error = QStringLiteral("The JSON document is no object");
        return std::nullopt;
    }
    // A valid object document ends with '}' followed only by white space.
    qsizetype close = document.size() - 1;
    while (close >= 0 && document[close] != '}')
        --close;
    Q_ASSERT(close >= 0);
    QByteArray pair;
    if (parsed->Size() > 0)
        pair.append(',');
    JsonValue holder = JsonValue::MakeObject();
    holder.Append(name, value);
    const QByteArray written = WriteJson(holder);
    pair.append(written.mid(1, written.size() - 2)); // without the braces
    QByteArray result = document;
    result.insert(close, pair);
    return result;
}
