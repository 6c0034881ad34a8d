/*
 * Reads values from a JSON tree by member name or path and turns them into text, ints, booleans
 * and date-times. The typed getters fetch the value text first and convert it afterwards, so a
 * missing member arrives as empty text and ends as the fallback. Paths are split by ParsePath and
 * walked by Resolve. Getters that take JSON text parse it into a temporary tree and return copies,
 * while those that return a node point into the caller's tree, which must outlive the pointer.
 */
#include "foundation/core/JsonAccessors.h"

#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonWriter.h"

#include <climits>
#include <stdexcept>
#include <variant>
#include <vector>

namespace {

using PathStep = std::variant<QString, qsizetype>;

// Splits a path into names and indexes: "items[2].name" becomes "items", 2, "name". An empty path
// has no steps.
std::vector<PathStep> ParsePath(const QString& path)
{
    std::vector<PathStep> steps;
    const qsizetype n = path.size();
    qsizetype i = 0;
    while (i < n) {
        if (path[i] == QLatin1Char('[')) {
            const qsizetype close = path.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0)
                throw std::invalid_argument("JSON path: unclosed '[' in " + path.toStdString());
            const QString inner = path.mid(i + 1, close - i - 1);
            if (inner.size() >= 2 && (inner.front() == QLatin1Char('\'') || inner.front() == QLatin1Char('"'))
                && inner.back() == inner.front()) {
                // The quoted name is taken as written, without escapes. The first "]" ends the
                // step, so a name containing one cannot be reached this way.
                steps.emplace_back(inner.mid(1, inner.size() - 2));
            } else {
                bool ok = !inner.isEmpty();
                // Checking the digits first rejects signs and blanks that toLongLong would accept;
                // toLongLong itself then clears ok when the number is too large.
                for (const QChar c : inner)
                    ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
                const qsizetype index = ok ? inner.toLongLong(&ok) : 0;
                if (!ok)
                    throw std::invalid_argument("JSON path: bad index in " + path.toStdString());
                steps.emplace_back(index);
            }
            i = close + 1;
            // The dot after a bracket is optional: "a[0].b" and "a[0]b" give the same steps.
            if (i < n && path[i] == QLatin1Char('.'))
                ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && path[end] != QLatin1Char('.') && path[end] != QLatin1Char('['))
            ++end;
        // Two dots in a row give an empty name: "a..b" looks for "a", "" and "b". A single dot at
        // the end adds no step.
        steps.emplace_back(path.mid(i, end - i));
        i = end;
        if (i < n && path[i] == QLatin1Char('.'))
            ++i;
    }
    return steps;
}

const JsonValue* Resolve(const JsonValue* node, const QString& path)
{
    // The whole path is parsed before the first step is taken, so a malformed path throws even
    // when its first member is missing. With no steps the result is node itself.
    for (const PathStep& step : ParsePath(path)) {
        if (!node)
            return nullptr;
        if (const QString* name = std::get_if<QString>(&step))
            node = node->Find(*name);
        else
            node = node->At(std::get<qsizetype>(step));
    }
    return node;
}

// Value text at the path of one array element: arrays are searched in turn,
// objects resolved, anything else has no members.
QString LookupInElement(const JsonValue& element, const QString& path)
{
    // An empty result does not end the search: for path "a", [{"a":""},{"a":"x"}] gives "x".
    // Objects and arrays found at the path also count as empty, since they have no value text.
    if (element.IsArray()) {
        for (const JsonValue& item : element.Items()) {
            const QString text = LookupInElement(item, path);
            if (!text.isEmpty())
                return text;
        }
        return QString();
    }
    if (!element.IsObject())
        return QString();
    const JsonValue* found = Resolve(&element, path);
    return found ? found->ValueText() : QString();
}

bool TextToBool(const QString& text, bool defaultValue)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("false"))
        return false;
    if (lower == QLatin1String("true"))
        return true;
    // Other texts, such as "1" or "yes", count as no boolean.
    return defaultValue;
}

TDateTime TextToDateTime(const QString& text)
{
    const QString lower = text.toLower();
    if (lower.isEmpty() || lower == QLatin1String("null"))
        return 0;
    return IsoToDateTime(lower);
}

} // namespace

int JsonTextToInt(const QString& text, int defaultValue)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Covers empty text as well as a sign with no digits.
    if (i == n)
        return defaultValue;
    qint64 value = 0;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return defaultValue;
        value = value * 10 + (c.unicode() - '0');
        // Stops long digit strings before the 64-bit value can overflow. The extra 1 lets
        // "-2147483648" through; the same digits without a minus fail the range check at the end.
        if (value > qint64(INT_MAX) + 1)
            return defaultValue;
    }
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return defaultValue;
    return int(value);
}

QString GetJsonString(const JsonValue* obj, const QString& name)
{
    const JsonValue* value = FindJsonPair(obj, name);
    return value ? value->ValueText() : QString();
}

int GetJsonInt(const JsonValue* obj, const QString& name, int defaultValue)
{
    // The number 12 and the string "12" both give 12; "12.50" gives the default because of the
    // dot.
    return JsonTextToInt(GetJsonString(obj, name), defaultValue);
}

bool GetJsonBool(const JsonValue* obj, const QString& name, bool defaultValue)
{
    return TextToBool(GetJsonString(obj, name), defaultValue);
}

TDateTime GetJsonDateTime(const JsonValue* obj, const QString& name)
{
    return TextToDateTime(GetJsonString(obj, name));
}

QString GetJsonPathValue(const QString& jsonText, const QString& path)
{
    const std::optional<JsonValue> root = ParseJsonText(jsonText);
    if (!root)
        return QString();
    // An array root is accepted only if "[" is the very first character; with a blank before it
    // the result is empty.
    if (jsonText.startsWith(QLatin1Char('[')) != root->IsArray())
        return QString();
    return GetJsonPathValue(&*root, path);
}

QString GetJsonPathValue(const JsonValue* root, const QString& path)
{
    if (!root)
        return QString();
    // The path applies to the objects inside the array, never to the array itself, so its first
    // step cannot pick an element of the root.
    if (root->IsArray())
        return LookupInElement(*root, path);
    if (!root->IsObject())
        return QString();
    const JsonValue* found = Resolve(root, path);
    return found ? found->ValueText() : QString();
}

int GetJsonPathInt(const QString& jsonText, const QString& path, int defaultValue)
{
    return JsonTextToInt(GetJsonPathValue(jsonText, path), defaultValue);
}

bool GetJsonPathBool(const QString& jsonText, const QString& path, bool defaultValue)
{
    return TextToBool(GetJsonPathValue(jsonText, path), defaultValue);
}

TDateTime GetJsonPathDateTime(const QString& jsonText, const QString& path)
{
    const QString lower = GetJsonPathValue(jsonText, path).toLower();
    // "null" needs no check of its own: its year part is not a number, so IsoToDateTime gives 0.
    if (lower.isEmpty())
        return 0;
    return IsoToDateTime(lower);
}

const JsonValue* GetJsonArray(const JsonValue* node, const QString& path)
{
    if (!node)
        return nullptr;
    // Unlike GetJsonPathValue, the walk starts at node even if it is an array, so "[0].items" can
    // pick an element. An empty path gives node itself when it is an array.
    const JsonValue* found = Resolve(node, path);
    return found && found->IsArray() ? found : nullptr;
}

const JsonValue* FindJsonPair(const JsonValue* obj, const QString& name)
{
    return obj ? obj->Find(name) : nullptr;
}

QString FindJsonPairInText(const QString& jsonText, const QString& name)
{
    const std::optional<JsonValue> root = ParseJsonText(jsonText);
    if (!root || !root->IsObject())
        return QString();
    const JsonValue* value = root->Find(name);
    // Written out as text here because value points into root, which ends with this function.
    return value ? WriteJsonText(*value) : QString();
}

JsonValue StringsToJsonArray(const QStringList& texts)
{
    JsonValue array = JsonValue::MakeArray();
    for (const QString& text : texts)
        array.Push(JsonValue::MakeString(text));
    return array;
}
