#pragma once

#include <QImage>

class QMimeData;

// A picture on the clipboard. One another program offers comes as encoded
// bytes (image/png, image/bmp, ...), which the decoder helper decodes; Qt's
// own image data of such a transfer would be decoded in this process, so it
// is taken only when this program filled the clipboard itself.
namespace ClipboardPicture {

// True when this program put the clipboard's data there (no transfer from
// another program).
bool IsOwn(const QMimeData& mime);

// The first encoded picture the helper decodes, else this program's own
// picture; null when there is none. Waits for the helper.
QImage Decode(const QMimeData& mime);

} // namespace ClipboardPicture
