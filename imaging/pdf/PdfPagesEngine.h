#pragma once

#include "imaging/pdf/PdfPages.h"

#include <QByteArray>
#include <QList>
#include <QString>

// PdfPages' work on qpdf, on bytes only. It runs inside the decoder helper
// (and in the fuzz target); the program reaches it through PdfPages.
class PdfPagesEngine {
public:
    using Result = PdfPages::Result;

    static Result Insert(const QByteArray& target, const QByteArray& source, int index, QByteArray* merged);
    static Result DeletePages(const QByteArray& target, const QList<int>& pages, QByteArray* out);
    static int PageCount(const QByteArray& pdf, QString* errorText = nullptr);
    static bool HasAcroForm(const QByteArray& pdf);
    static Result Normalise(const QByteArray& pdf, QByteArray* out);
};
