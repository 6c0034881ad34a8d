#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

enum class JsonKind { Null, Bool, Number, String, Array, Object };

// An ordered JSON tree. Objects keep their members in the order read and
// keep duplicate names (lookup finds the first); numbers keep their text as
// written ("12.50" stays "12.50"), so reading and writing changes nothing.
class JsonValue {
public:
    using Member = std::pair<QString, JsonValue>;

    JsonValue() = default; // null

    static JsonValue MakeNull();
    static JsonValue MakeBool(bool value);
    // The text must be a JSON number ("-12.50", "1e3"); anything else gives null.
    static JsonValue MakeNumberText(const QString& text);
    static JsonValue MakeNumber(qint64 value);
    static JsonValue MakeNumber(double value); // shortest text that reads back; NaN/inf give null
    static JsonValue MakeString(const QString& value);
    static JsonValue MakeArray();
    static JsonValue MakeObject();
    static bool IsJsonNumberText(const QString& text);

    JsonKind Kind() const { return m_kind; }
    bool IsNull() const { return m_kind == JsonKind::Null; }
    bool IsBool() const { return m_kind == JsonKind::Bool; }
    bool IsNumber() const { return m_kind == JsonKind::Number; }
    bool IsString() const { return m_kind == JsonKind::String; }
    bool IsArray() const { return m_kind == JsonKind::Array; }
    bool IsObject() const { return m_kind == JsonKind::Object; }

    bool BoolValue() const { return m_kind == JsonKind::Bool && m_bool; }
    // The number as written; empty for other kinds.
    QString NumberText() const { return m_kind == JsonKind::Number ? m_text : QString(); }
    // The string's contents; empty for other kinds.
    QString StringValue() const { return m_kind == JsonKind::String ? m_text : QString(); }
    // Number read as a whole 64-bit integer (no fraction, no exponent, in range).
    std::optional<qint64> ToInt64() const;
    // Number read as a double.
    std::optional<double> ToDouble() const;

    // Text of a scalar: the string's contents, the number as written,
    // "true"/"false", "null"; empty for objects and arrays.
    QString ValueText() const;

    // Arrays.
    const std::vector<JsonValue>& Items() const { return m_items; }
    JsonValue& Push(JsonValue value); // turns a null into an array first
    const JsonValue* At(qsizetype index) const;

    // Objects.
    const std::vector<Member>& Members() const { return m_members; }
    // Appends even when the name exists (duplicates are kept); turns a null
    // into an object first. Returns the appended value.
    JsonValue& Append(const QString& name, JsonValue value);
    // Replaces the value of the first member with that name, or appends one.
    JsonValue& Set(const QString& name, JsonValue value);
    // First member with exactly that name (case-sensitive); nullptr when none
    // or when this is no object.
    const JsonValue* Find(const QString& name) const;
    JsonValue* FindMutable(const QString& name);
    bool Contains(const QString& name) const { return Find(name) != nullptr; }

    // Members of an object or items of an array; 0 for scalars.
    qsizetype Size() const;

    friend bool operator==(const JsonValue& a, const JsonValue& b);
    friend bool operator!=(const JsonValue& a, const JsonValue& b) { return !(a == b); }

private:
    JsonKind m_kind = JsonKind::Null;
    bool m_bool = false;
    QString m_text; // string contents or number text
    std::vector<JsonValue> m_items;
    std::vector<Member> m_members;
};
