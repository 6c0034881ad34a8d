#pragma once

#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"
#include "foundation/ui/drawing/_BRQ_BUTTON.h"
#include "foundation/ui/drawing/_BRQ_CHECKBOX_STRUCT.h"

class QPainter;
class QWidget;

// Paints the owner-drawn buttons, check boxes and date-field frames of the
// painted screens. The painter's pen, brush and font are left as they were.
class TBRQGDIPlusWrapper : public TMorlatGDIPlusTools {
public:
    TBRQGDIPlusWrapper() = default;
    ~TBRQGDIPlusWrapper() override = default;

    // Pixels between a date field's caption and its frame (the test pages set 8).
    int CaptionGap = 0;
    // Inner margin of a button's text and icon.
    int TextMargin = 8;

    // Paints one button; stores where the menu glyph went. False when nothing
    // was drawn (invisible button, no active painter).
    bool DrawButton(QPainter* canvas, BRQClient::_BRQ_BUTTON& button);

    // Paints one check box and grows its Rect over the caption. False when
    // nothing was drawn.
    bool DrawCheckBox(QPainter* canvas, _BRQ_CHECKBOX_STRUCT& checkBox);

    // Paints the frame, the calendar glyph (edit property "Tag" == 2) and the
    // caption (the edit's placeholder text) around an edit placed on the paint
    // box's parent. Returns the frame, or the hidden rectangle when the edit
    // is missing or hidden or nothing could be drawn.
    HalfOpenRect DrawDateField(QPainter* canvas, const QWidget* edit);

    // Caption size DrawButton uses: the largest size from the requested one
    // downwards whose wrapped caption fits inside Rect less TextMargin on the
    // right and bottom, but not below 3 points. textRect receives the extent.
    int CaptionFontSize(QPainter* canvas, const BRQClient::_BRQ_BUTTON& button, HalfOpenRect* textRect = nullptr) const;

    // Right edge of the area the painter may paint into (its clip or its device).
    static int ClipBoxRight(const QPainter& painter);
};
