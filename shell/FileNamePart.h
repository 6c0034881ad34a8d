#pragma once

#include <QString>

// A server text used as part of a file name: "/", "\" and control characters
// become "_", so the text can neither leave the folder nor break the name.
// Every other character is kept.
QString FileNamePart(const QString& text);
