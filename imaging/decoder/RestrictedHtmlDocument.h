#pragma once

#include "imaging/io/DocumentLayoutMessages.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

// A rich-text document of the layout process that takes resources only from
// what the program sent: style sheets by the name the document gives them,
// pictures once the program has decoded them (SetPictures). It never opens a
// file, never follows a URL (the process could not anyway).
class RestrictedHtmlDocument : public QTextDocument {
public:
    explicit RestrictedHtmlDocument(QObject* parent = nullptr);

    void SetStyleSheets(const QList<DocumentLayout::StyleSheet>& sheets);
    // Style sheets the document asked for that were not sent.
    QStringList MissingStyleSheets() const;
    // Every picture name of the document once, with the size it gives it (0: none).
    QList<DocumentLayout::ParseReply::Picture> Pictures() const;
    // Puts each picture in its places: one picture per file however many
    // names lead to it (so the PDF holds it once), at the size of its place;
    // a name left out becomes a blank place.
    void SetPictures(const DocumentLayout::PrintHtmlRequest& request);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QHash<QString, QString> m_styleSheets;
    QSet<QString> m_missing;
};
