#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QPixmap>
#include <QString>
#include <QtGlobal>

#include <functional>

class QObject;

namespace BRQClient {

// One button painted on a paint box. Fill and frame colours are 0xAARRGGBB,
// text colours 0x00BBGGRR. The defaults are those of a typical bar button.
struct _BRQ_BUTTON {
    qint32 Id = 0;             // below 1: AddButton assigns one
    qint32 OwnerData = 0;      // the navigation keeps the device number here
    QString Caption;
    QString SubCaption;        // optional second line in SubFontSize
    QString Name;              // lookup key, e.g. "btImport"
    QString Hint;
    quint32 FillColorActive = 0xFF262626;
    quint32 SpareFillColor = 0xFF262626;   // not read
    quint32 FillColor = 0xFF404040;
    quint32 FrameColor = 0xFF4D4D4D;
    quint32 FrameColorActive = 0xFF4D4D4D;
    qint32 FontSize = 12;
    qint32 FontSizeActive = 12;
    qint32 SubFontSize = 8;
    qint32 Level = 1;          // the owner's indentation level
    quint32 FontColorActive = 0xC0C0C0;
    quint32 SpareFontColor = 0xC0C0C0;     // not read
    quint32 FontColor = 0xC0C0C0;
    QString FontName = QStringLiteral("Segeo UI");
    QString FontNameActive = QStringLiteral("Segeo UI");
    bool Active = false;
    bool Visible = true;
    // Held by value: copies of a record share the pixel data safely.
    QPixmap Icon;
    std::function<void(QObject* sender)> OnClick;
    HalfOpenRect Rect = HalfOpenRect(0, 0, 0, 0);
    quint32 TextFlags = 1;     // DrawText alignment bits, 1 = centred
    qint32 ShowMenuGlyph = 0;  // non-zero: draw U+2630 in the top right corner
    HalfOpenRect MenuGlyphRect = HalfOpenRect::Hidden();

    // Rect while visible, otherwise the hidden rectangle that no point hits.
    HalfOpenRect VisibleRect() const { return Visible ? Rect : HalfOpenRect::Hidden(); }
    bool Hit(int x, int y) const { return VisibleRect().Contains(x, y); }
};

} // namespace BRQClient
