#pragma once

#include "imaging/io/ImagingResult.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

// A rich-text document for an HTML file that takes pictures and style sheets
// only from files below the HTML file's own folder. Absolute paths, "..",
// any URL scheme or host, and symbolic links that lead out of the folder are
// refused, so a document cannot pull other files of the machine (or the
// network) into the PDF. Refused resources are simply left out.
class RestrictedHtmlDocument : public QTextDocument {
public:
    explicit RestrictedHtmlDocument(const QString& htmlFolder, QObject* parent = nullptr);

    // Sets the HTML and settles every picture it names: allowed ones are
    // loaded, refused ones become an empty picture. (Qt's image handler would
    // otherwise load a picture the document did not supply straight from the
    // name, past loadResource.)
    //
    // Pictures are decoded by the decoder helper, each distinct file once,
    // within one budget for the whole document (PictureBudgetBytes of decoded
    // pixels, PictureBudgetMs in all). Past it, or when the helper fails on a
    // picture, the result is a failure with a German detail and the document
    // must not be stored.
    ImagingResult SetRestrictedHtml(const QString& html);

    static constexpr qint64 PictureBudgetBytes = qint64(512) << 20;
    static constexpr int PictureBudgetMs = 30000;

    // The file a resource name stands for, or empty when it is refused.
    static QString ResolveResource(const QString& htmlFolder, const QUrl& name);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString m_folder;
    // The decoded pictures by resolved file (several names may lead to one).
    QHash<QString, QImage> m_pictures;
    bool m_settling = false;
};
