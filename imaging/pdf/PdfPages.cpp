#include "imaging/pdf/PdfPages.h"

// TODO(imaging pdf): stand-in.

PdfPages::Result PdfPages::Insert(const QString&, const QString&, int) { return {}; }
PdfPages::Result PdfPages::InsertBytes(QByteArray*, const QByteArray&, int) { return {}; }
PdfPages::Result PdfPages::DeletePages(QByteArray*, const QList<int>&) { return {}; }
int PdfPages::PageCount(const QByteArray&, QString*) { return -1; }
int PdfPages::PageCountOfFile(const QString&, QString*) { return -1; }
bool PdfPages::HasAcroForm(const QByteArray&) { return false; }
PdfPages::Result PdfPages::Normalise(QByteArray*) { return {}; }
