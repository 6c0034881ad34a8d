#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QString>

class JsonValue;

// Reads one scalar member of a server record from the already parsed tree.
// The records were specified against accessors that serialise a node and
// look a single-member path up in that text; these functions give the same
// answers without re-parsing:
// - an object: the member's value text (first of duplicates, see
//   GetJsonString);
// - an array: its elements in order, the first non-empty answer wins
//   (nested arrays are searched the same way);
// - anything else, or no node: empty text.
QString RecordText(const JsonValue* node, const QString& name);
// The value text as a decimal integer with optional sign, else the default.
int RecordInt(const JsonValue* node, const QString& name, int defaultValue);
// "true"/"false" in any case, else the default.
bool RecordBool(const JsonValue* node, const QString& name, bool defaultValue);
// ISO-8601 by character positions (IsoToDateTime); 0 when missing or unreadable.
TDateTime RecordDateTime(const JsonValue* node, const QString& name);
