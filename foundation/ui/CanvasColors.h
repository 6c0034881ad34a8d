#pragma once

#include <QtGlobal>

// Canvas colours (0x00BBGGRR) that carry a meaning of their own.
// clNone marks "no colour": nothing is filled or framed with it.
inline constexpr quint32 clNone = 0x1FFFFFFF;
inline constexpr quint32 clWhite = 0x00FFFFFF;
inline constexpr quint32 clBlack = 0x00000000;

inline constexpr bool IsNoColor(quint32 color) { return color == clNone; }
