#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Page-level PDF editing on qpdf. A user's PDF is untrusted: qpdf works on it
// in the decoder helper (PdfDecoderClient), and a helper that dies or hangs
// gives the unreadable-document sentence. Documents with an empty user
// password open; others fail. File operations write a temporary file beside
// the target and rename it into place (mode 0600); a failure leaves the
// target untouched.
class PdfPages {
public:
    struct Result {
        bool ok = false;
        QString errorText; // German sentence for the user
        QString technical; // the library's own (English) reason, for the log
        explicit operator bool() const { return ok; }
    };

    // Inserts all pages of source before page `index` of target (0-based;
    // index <= 0 puts them first, index >= page count appends).
    static Result Insert(const QString& targetPath, const QString& sourcePath, int index);
    static Result InsertBytes(QByteArray* target, const QByteArray& source, int index);

    // Removes the given 0-based pages (out-of-range ones ignored).
    static Result DeletePages(QByteArray* target, const QList<int>& pages);

    // Number of pages, or -1 when the document cannot be opened.
    static int PageCount(const QByteArray& pdf, QString* errorText = nullptr);
    static int PageCountOfFile(const QString& path, QString* errorText = nullptr);

    // True when the document has an AcroForm with fields.
    static bool HasAcroForm(const QByteArray& pdf);

    // Rewrites a document in a normalised form (decrypted when the user
    // password is empty); fails when it cannot be opened.
    static Result Normalise(QByteArray* pdf);
};
