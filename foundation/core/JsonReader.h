#pragma once

#include "foundation/core/JsonValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Deeper documents are refused: the tree is walked recursively elsewhere.
inline constexpr int kJsonMaxNesting = 512;

// Parses one JSON document into the ordered tree: members keep their order
// and duplicates, numbers keep their text. Bytes that are not valid UTF-8 are
// read as Windows-1252; a leading byte order mark is skipped. Anything after
// the document other than white space is an error, and so is a number
// beyond the range of a double (the reader checks it). Returns nullopt with a
// message in *error on failure.
std::optional<JsonValue> ParseJson(const QByteArray& bytes, QString* error = nullptr);
// The same for JSON text already decoded.
std::optional<JsonValue> ParseJsonText(const QString& text, QString* error = nullptr);
