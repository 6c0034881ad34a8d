#pragma once

#include "foundation/core/JsonValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Writes the tree on one line without blanks, ASCII only: every character
// outside ASCII as a \uXXXX escape (UTF-16 code units), so every reader
// decodes the bytes alike. Numbers are written as their stored text.
QByteArray WriteJson(const JsonValue& value);
// The same as text.
QString WriteJsonText(const JsonValue& value);

// Adds the member at the end of a document holding one JSON object and keeps
// every existing byte: the pair is inserted before the closing brace, after
// any members already there (an existing member of the same name stays, and
// lookups keep finding the first). nullopt when the document is no JSON
// object; *error says why.
std::optional<QByteArray> AppendJsonMember(const QByteArray& document, const QString& name, const JsonValue& value,
                                           QString* error = nullptr);
