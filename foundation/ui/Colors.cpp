/*
 * Unpacks 32-bit colours into QColor; canvas 0xF8B48A gives red 0x8A, blue 0xF8.
 */
#include "foundation/ui/Colors.h"

QColor ColorFromCanvas(quint32 bbggrr)
{
    return QColor(int(bbggrr & 0xFF), int((bbggrr >> 8) & 0xFF), int((bbggrr >> 16) & 0xFF));
}

QColor ColorFromArgb(quint32 aarrggbb)
{
    return QColor::fromRgba(QRgb(aarrggbb));
}
