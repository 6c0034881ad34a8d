#pragma once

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
    void SetRestrictedHtml(const QString& html);

    // The file a resource name stands for, or empty when it is refused.
    static QString ResolveResource(const QString& htmlFolder, const QUrl& name);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString m_folder;
};
