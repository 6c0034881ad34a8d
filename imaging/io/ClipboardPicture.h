#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

class QMimeData;

// A picture on the clipboard. One another program offers comes as encoded
// bytes (image/png, image/bmp, ...), which the decoder helper decodes; Qt's
// own image data of such a transfer would be decoded in this process, so it
// is taken only when this program filled the clipboard itself.
namespace ClipboardPicture {

// True when this program put the clipboard's data there (no transfer from
// another program).
bool IsOwn(const QMimeData& mime);

// The encoded pictures the clipboard offers, in its order, taken on the
// window's thread (the clipboard lives there).
struct Offer {
    QList<QPair<QString, QByteArray>> encoded; // format ("image/png"), bytes
};
Offer Take(const QMimeData& mime);

// The first encoded picture the helper decodes; null when none does. Waits
// for the helper: on a worker.
QImage Decode(const Offer& offer);

// This program's own picture (only when no encoded one decoded); null when
// there is none.
QImage Own(const QMimeData& mime);

} // namespace ClipboardPicture
