#pragma once

#include <QString>
#include <QUrl>

// Which files an HTML document may take pictures and style sheets from: only
// those below the HTML file's own folder. Absolute paths, "..", any URL scheme
// or host, and symbolic links that lead out of the folder are refused, so a
// document cannot pull other files of the machine (or the network) into the PDF.
class HtmlResourceFolder {
public:
    // The file a resource name stands for, or empty when it is refused.
    static QString Resolve(const QString& htmlFolder, const QUrl& name);
};
