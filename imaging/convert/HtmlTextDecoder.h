#pragma once

#include <QByteArray>
#include <QString>

// Decodes an HTML file's bytes: a byte order mark (UTF-8, UTF-16) wins, then a
// charset named in a <meta> tag near the start (UTF-8 or one of the Western
// single-byte labels, read as Windows-1252), else UTF-8 when the bytes are
// valid UTF-8, else Windows-1252, the code page such files were written in.
QString DecodeHtmlText(const QByteArray& bytes);

// The charset label of the first <meta charset> or <meta http-equiv> tag in
// the first 4 KB, lower case; empty when there is none.
QString HtmlMetaCharset(const QByteArray& bytes);
