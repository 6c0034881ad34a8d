#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252, the 8-bit code page of files written by the Windows
// installations of this program. The five bytes that code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of
// the same number, as Windows itself decodes them, so every byte round-trips.
QString DecodeWindows1252(const QByteArray& bytes);
// Characters outside the code page become '?' (one per character, also for
// characters outside the BMP).
QByteArray EncodeWindows1252(const QString& text);
// UTF-8 when the bytes are valid UTF-8 (a leading byte order mark is
// dropped), else Windows-1252.
QString DecodeUtf8OrWindows1252(const QByteArray& bytes);
// The check behind DecodeUtf8OrWindows1252: well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const QByteArray& bytes);
