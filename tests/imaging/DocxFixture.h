#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Small documents made by our own code for the conversion tests and the
// benchmark: a stored (uncompressed) zip and a Word document on top of it.
namespace DocxFixture {

// A zip archive holding the files uncompressed, in the given order.
QByteArray StoredZip(const QList<QPair<QString, QByteArray>>& files);

// A Word document of the given number of A4 pages: each page has a heading
// "Seite N" and some paragraphs, and ends with a page break.
QByteArray Document(int pages, int paragraphsPerPage = 3);

} // namespace DocxFixture
