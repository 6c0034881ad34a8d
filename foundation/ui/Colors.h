#pragma once

#include <QColor>
#include <QtGlobal>

// The code carries colours in two layouts: canvas colours 0x00BBGGRR and
// anti-aliased drawing colours 0xAARRGGBB. These two helpers are the only
// conversions to QColor; nothing converts between the two layouts.

// Canvas colour 0x00BBGGRR, always opaque; the high byte is ignored.
QColor ColorFromCanvas(quint32 bbggrr);

// Drawing colour 0xAARRGGBB with its alpha.
QColor ColorFromArgb(quint32 aarrggbb);
