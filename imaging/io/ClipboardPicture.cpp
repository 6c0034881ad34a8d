/*
 * Turns clipboard data into a picture in two ways: Take copies the encoded bytes out of the mime
 * data and Decode later works on that copy alone, while Own fetches a ready QImage from the mime
 * data itself.
 */
#include "imaging/io/ClipboardPicture.h"

#include "imaging/io/ImageLoader.h"

#include <QMimeData>
#include <QStringList>

namespace ClipboardPicture {

bool IsOwn(const QMimeData& mime)
{
    return !mime.inherits("QInternalMimeData");
}

Offer Take(const QMimeData& mime)
{
    Offer offer;
    for (const QString& format : mime.formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        const QByteArray bytes = mime.data(format);
        if (!bytes.isEmpty())
            offer.encoded.append({ format, bytes });
    }
    return offer;
}

QImage Decode(const Offer& offer)
{
    for (const auto& [format, bytes] : offer.encoded) {
        PixelBitmap bitmap;
        ImageParams params;
        ImageLoader::Options options;
        options.mode = ImageLoader::Mode::Display;
        // Take lets in only formats that start with "image/", so dropping six characters leaves
        // the type: "image/png" is passed on as "clip.png".
        if (ImageLoader::LoadFromBytes(bytes, QStringLiteral("clip.") + format.mid(6), &bitmap, &params, options).ok())
            return bitmap.ToQImage();
    }
    return QImage();
}

QImage Own(const QMimeData& mime)
{
    if (IsOwn(mime) && mime.hasImage())
        return qvariant_cast<QImage>(mime.imageData());
    return QImage();
}

} // namespace ClipboardPicture
