/*
 * Turns JSON bytes or text into a JsonValue tree and reports failures through an optional error
 * string. Bytes are first brought to UTF-8 without a byte order mark. RapidJSON then sends its
 * parse events to TreeBuilder, which keeps the open containers on a stack and adds each finished
 * one to its parent. The root is set only once the outermost value is complete, and ParseUtf8
 * moves it out after checking that all input was consumed.
 */
#include "foundation/core/JsonReader.h"

#include "foundation/core/Windows1252.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <vector>

namespace {

// SAX handler building the tree bottom-up: every open array or object is a
// frame on an explicit stack (no recursion, no pointers into moving vectors).
class TreeBuilder {
public:
    bool Null() { return Add(JsonValue::MakeNull()); }
    bool Bool(bool b) { return Add(JsonValue::MakeBool(b)); }
    // Numbers arrive as text (kParseNumbersAsStringsFlag) via RawNumber.
    bool Int(int) { return false; }
    // Returning false makes the reader stop with an error, so a number delivered in binary form
    // would fail the parse rather than lose its written form.
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool)
    {
        // Keeps the number as written, so "12.50" does not become 12.5. Number text is plain
        // ASCII, for which Latin-1 is enough.
        return Add(JsonValue::MakeNumberText(QString::fromLatin1(str, length)));
    }
    bool String(const char* str, rapidjson::SizeType length, bool)
    {
        // The explicit length keeps a NUL character written as an escape inside the string.
        return Add(JsonValue::MakeString(QString::fromUtf8(str, length)));
    }
    bool StartObject() { return Open(JsonValue::MakeObject()); }
    bool Key(const char* str, rapidjson::SizeType length, bool)
    {
        // A key arrives before its value. Keeping it in the object's own frame protects it from
        // the keys of objects nested in that value.
        m_stack.back().key = QString::fromUtf8(str, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(JsonValue::MakeArray()); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    bool tooDeep = false;
    std::optional<JsonValue> root;

private:
    struct Frame {
        JsonValue value;
        QString key;
    };

    bool Open(JsonValue container)
    {
        // Checked before pushing, so at most kJsonMaxNesting containers are open at once.
        // Returning false ends the parse, and tooDeep lets ParseUtf8 tell this from a syntax
        // error.
        if (int(m_stack.size()) >= kJsonMaxNesting) {
            tooDeep = true;
            return false;
        }
        m_stack.push_back(Frame{std::move(container), QString()});
        return true;
    }

    bool Close()
    {
        // The frame must be gone before Add runs, because Add puts the value into whatever is on
        // top, which has to be the parent.
        JsonValue done = std::move(m_stack.back().value);
        m_stack.pop_back();
        return Add(std::move(done));
    }

    bool Add(JsonValue v)
    {
        // No open container means this is the outermost value, be it a finished container or a
        // single string or number.
        if (m_stack.empty()) {
            root = std::move(v);
            return true;
        }
        Frame& top = m_stack.back();
        if (top.value.IsArray())
            top.value.Push(std::move(v));
        else
            top.value.Append(top.key, std::move(v));
        return true;
    }

    std::vector<Frame> m_stack;
};

std::optional<JsonValue> ParseUtf8(const QByteArray& utf8, QString* error)
{
    // The iterative mode keeps the reader's own state off the call stack, so deep nesting cannot
    // exhaust it before the limit in Open applies.
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag
                                | rapidjson::kParseValidateEncodingFlag;
    rapidjson::MemoryStream stream(utf8.constData(), size_t(utf8.size()));
    rapidjson::Reader reader;
    TreeBuilder builder;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
    if (result.IsError()) {
        if (error) {
            if (builder.tooDeep)
                *error = QStringLiteral("JSON nested deeper than %1 levels at offset %2")
                             .arg(kJsonMaxNesting)
                             .arg(result.Offset());
            else
                *error = QStringLiteral("Invalid JSON at offset %1: %2")
                             .arg(result.Offset())
                             .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())));
        }
        return std::nullopt;
    }
    // The stream reports a NUL byte as its end: text after one is not JSON.
    if (stream.Tell() < size_t(utf8.size())) {
        if (error)
            *error = QStringLiteral("Invalid JSON at offset %1: unexpected NUL byte").arg(stream.Tell());
        return std::nullopt;
    }
    if (!builder.root) {
        if (error)
            *error = QStringLiteral("Invalid JSON: no value");
        return std::nullopt;
    }
    // The explicit move is needed because root is a member: returning it plainly would copy the
    // tree.
    return std::move(builder.root);
}

} // namespace

std::optional<JsonValue> ParseJson(const QByteArray& bytes, QString* error)
{
    // One invalid sequence makes the whole input Windows-1252: a lone byte E9 is then read as "é".
    // Error offsets refer to the converted UTF-8.
    if (!IsValidUtf8(bytes))
        return ParseUtf8(DecodeWindows1252(bytes).toUtf8(), error);
    // Error offsets count from after the mark, three less than in the given bytes.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return ParseUtf8(bytes.mid(3), error);
    return ParseUtf8(bytes, error);
}

std::optional<JsonValue> ParseJsonText(const QString& text, QString* error)
{
    // Offsets in errors are UTF-8 bytes, not characters: an "ü" before the error counts as two.
    return ParseUtf8(text.toUtf8(), error);
}
