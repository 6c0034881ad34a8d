#include "foundation/core/JsonValue.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// The whole text as a number of type T; nothing when any of it is left over.
template <class T>
std::optional<T> WholeNumber(const QString& text)
{
    const std::string s = text.toStdString();
    T v{};
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

} // namespace

JsonValue JsonValue::MakeNull()
{
    return JsonValue();
}

JsonValue JsonValue::MakeBool(bool value)
{
    JsonValue v;
    v.m_kind = JsonKind::Bool;
    v.m_bool = value;
    return v;
}

bool JsonValue::IsJsonNumberText(const QString& text)
{
    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto digit = [&](qsizetype k) { return k < n && text[k] >= QLatin1Char('0') && text[k] <= QLatin1Char('9'); };
    if (i < n && text[i] == QLatin1Char('-'))
        ++i;
    if (!digit(i))
        return false;
    if (text[i] == QLatin1Char('0')) {
        ++i;
    } else {
        while (digit(i))
            ++i;
    }
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            ++i;
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    return i == n;
}

JsonValue JsonValue::MakeNumberText(const QString& text)
{
    if (!IsJsonNumberText(text))
        return JsonValue();
    JsonValue v;
    v.m_kind = JsonKind::Number;
    v.m_text = text;
    return v;
}

JsonValue JsonValue::MakeNumber(qint64 value)
{
    JsonValue v;
    v.m_kind = JsonKind::Number;
    v.m_text = QString::number(value);
    return v;
}

JsonValue JsonValue::MakeNumber(double value)
{
    if (!std::isfinite(value))
        return JsonValue();
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    // to_chars may write "1e+20"; JSON accepts that, but not "inf" (excluded above).
    return MakeNumberText(text);
}

JsonValue JsonValue::MakeString(const QString& value)
{
    JsonValue v;
    v.m_kind = JsonKind::String;
    v.m_text = value;
    return v;
}

JsonValue JsonValue::MakeArray()
{
    JsonValue v;
    v.m_kind = JsonKind::Array;
    return v;
}

JsonValue JsonValue::MakeObject()
{
    JsonValue v;
    v.m_kind = JsonKind::Object;
    return v;
}

std::optional<qint64> JsonValue::ToInt64() const
{
    return m_kind == JsonKind::Number ? WholeNumber<qint64>(m_text) : std::nullopt;
}

std::optional<double> JsonValue::ToDouble() const
{
    return m_kind == JsonKind::Number ? WholeNumber<double>(m_text) : std::nullopt;
}

QString JsonValue::ValueText() const
{
    switch (m_kind) {
    case JsonKind::Null: return QStringLiteral("null");
    case JsonKind::Bool: return m_bool ? QStringLiteral("true") : QStringLiteral("false");
    case JsonKind::Number:
    case JsonKind::String: return m_text;
    case JsonKind::Array:
    case JsonKind::Object: return QString();
    }
    return QString();
}

JsonValue& JsonValue::Push(JsonValue value)
{
    if (m_kind == JsonKind::Null)
        m_kind = JsonKind::Array;
    Q_ASSERT(m_kind == JsonKind::Array);
    m_items.push_back(std::move(value));
    return m_items.back();
}

const JsonValue* JsonValue::At(qsizetype index) const
{
    if (m_kind != JsonKind::Array || index < 0 || index >= qsizetype(m_items.size()))
        return nullptr;
    return &m_items[size_t(index)];
}

JsonValue& JsonValue::Append(const QString& name, JsonValue value)
{
    if (m_kind == JsonKind::Null)
        m_kind = JsonKind::Object;
    Q_ASSERT(m_kind == JsonKind::Object);
    m_members.emplace_back(name, std::move(value));
    return m_members.back().second;
}

JsonValue& JsonValue::Set(const QString& name, JsonValue value)
{
    if (JsonValue* existing = FindMutable(name)) {
        *existing = std::move(value);
        return *existing;
    }
    return Append(name, std::move(value));
}

const JsonValue* JsonValue::Find(const QString& name) const
{
    if (m_kind != JsonKind::Object)
        return nullptr;
    for (const Member& m : m_members)
        if (m.first == name)
            return &m.second;
    return nullptr;
}

JsonValue* JsonValue::FindMutable(const QString& name)
{
    return const_cast<JsonValue*>(std::as_const(*this).Find(name));
}

qsizetype JsonValue::Size() const
{
    if (m_kind == JsonKind::Array)
        return qsizetype(m_items.size());
    if (m_kind == JsonKind::Object)
        return qsizetype(m_members.size());
    return 0;
}

bool operator==(const JsonValue& a, const JsonValue& b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case JsonKind::Null: return true;
    case JsonKind::Bool: return a.m_bool == b.m_bool;
    case JsonKind::Number:
    case JsonKind::String: return a.m_text == b.m_text;
    case JsonKind::Array: return a.m_items == b.m_items;
    case JsonKind::Object: return a.m_members == b.m_members;
    }
    return false;
}
