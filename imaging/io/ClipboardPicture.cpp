#include "imaging/io/ClipboardPicture.h"

#include "imaging/io/ImageLoader.h"

#include <QMimeData>
#include <QStringList>

namespace ClipboardPicture {

bool IsOwn(const QMimeData& mime)
{
    return !mime.inherits("QInternalMimeData");
}

QImage Decode(const QMimeData& mime)
{
    for (const QString& format : mime.formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        const QByteArray bytes = mime.data(format);
        if (bytes.isEmpty())
            continue;
        PixelBitmap bitmap;
        ImageParams params;
        ImageLoader::Options options;
        options.mode = ImageLoader::Mode::Display;
        if (ImageLoader::LoadFromBytes(bytes, QStringLiteral("clip.") + format.mid(6), &bitmap, &params, options).ok())
            return bitmap.ToQImage();
    }
    if (IsOwn(mime) && mime.hasImage())
        return qvariant_cast<QImage>(mime.imageData());
    return QImage();
}

} // namespace ClipboardPicture
