#pragma once

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/JsonValue.h"

#include <QString>
#include <QStringList>

// Reading single values out of JSON without ever failing: a missing member,
// a null, a value of another kind or unreadable JSON gives the fallback
// (empty text, the caller's default, 0 or nullptr).
//
// The value text of a node: a string's contents, a number as written
// ("12.50"), "true"/"false", "null" (the four letters), and empty text for
// objects and arrays. Names are compared exactly (case-sensitive); of
// duplicate names the first member wins.
//
// Paths: member names joined by ".", array elements as "[n]" from 0 (also
// "['name']" for a name holding a dot). A malformed path (unclosed "[", an
// index that is no number) is a programming error and throws
// std::invalid_argument; missing members or indexes never throw.

// Object accessors (obj may be nullptr or a node that is no object).
QString GetJsonString(const JsonValue* obj, const QString& name);
int GetJsonInt(const JsonValue* obj, const QString& name, int defaultValue);
bool GetJsonBool(const JsonValue* obj, const QString& name, bool defaultValue);
// ISO-8601 text read by character positions (IsoToDateTime); "null" and empty give 0.
TDateTime GetJsonDateTime(const JsonValue* obj, const QString& name);

// Path accessors: parse the JSON text on every call. A text beginning with
// "[" is an array whose elements are searched in order; the first element
// giving a non-empty value text wins.
QString GetJsonPathValue(const QString& jsonText, const QString& path);
int GetJsonPathInt(const QString& jsonText, const QString& path, int defaultValue);
bool GetJsonPathBool(const QString& jsonText, const QString& path, bool defaultValue);
TDateTime GetJsonPathDateTime(const QString& jsonText, const QString& path);
// The same lookup on a tree parsed once (a reply read value by value).
QString GetJsonPathValue(const JsonValue* root, const QString& path);

// The array at the path below node (borrowed from node's tree), or nullptr.
const JsonValue* GetJsonArray(const JsonValue* node, const QString& path);
// The value node of the first member with that name (borrowed), or nullptr.
// Tells a member holding null (a null node) from a missing one (nullptr).
const JsonValue* FindJsonPair(const JsonValue* obj, const QString& name);
// The JSON text of the first member's value ("\"x\"" for a string); empty
// when the text is no object or has no such member.
QString FindJsonPairInText(const QString& jsonText, const QString& name);
// A new array of JSON strings in list order.
JsonValue StringsToJsonArray(const QStringList& texts);

// The integer rule of the accessors: decimal digits with an optional sign,
// within 32 bits; anything else gives the default.
int JsonTextToInt(const QString& text, int defaultValue);
