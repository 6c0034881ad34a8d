#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>

// One check box painted on a paint box. Left and top of Rect place the box;
// drawing grows its right and bottom over the caption.
struct _BRQ_CHECKBOX_STRUCT {
    HalfOpenRect Rect = HalfOpenRect(0, 0, 0, 0);
    QString Name;              // lookup key, e.g. "cbDontShowAtStart"
    QString Caption;
    QString ExtraText;         // kept with the record, not painted
    bool Checked = false;
    bool Visible = true;
    bool Reserved = true;
    QPointer<QWidget> AttachedControl;        // placed right of the caption by the owner
    QPointer<QWidget> SecondAttachedControl;
    qint32 BoxSize = 20;
    qint32 CaptionSpacing = 6;
    qint32 ControlSpacing = 8;
    qint32 FontSize = 10;

    bool Hit(int x, int y) const { return Visible && Rect.Contains(x, y); }
};
