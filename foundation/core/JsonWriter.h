#pragma once

#include "foundation/core/JsonValue.h"

#include <QByteArray>
#include <QString>

// Writes the tree on one line without blanks, ASCII only: every character
// outside ASCII as a \uXXXX escape (UTF-16 code units), so every reader
// decodes the bytes alike. Numbers are written as their stored text.
QByteArray WriteJson(const JsonValue& value);
// The same as text.
QString WriteJsonText(const JsonValue& value);
