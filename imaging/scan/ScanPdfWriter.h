#pragma once

#include "imaging/scan/ScanPage.h"

#include <QByteArray>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <vector>

// Writes scanned pages as one PDF, a page per scan. A page takes the paper
// size of its pixels at its resolution; without a resolution it is an A4 page
// (landscape for a wide image) with the image fitted and centred. Images
// larger than MaxSide on a side are drawn from a Lanczos-3 copy fitted into
// MaxSide x MaxSide; the pages themselves are never changed. Images are
// stored losslessly.
class ScanPdfWriter {
public:
    static constexpr int MaxSide = 900;

    // The page's paper size in points (1/72 inch).
    static QSizeF PageSizePoints(const QSize& pixels, int resolution);
    // The size the image is stored at.
    static QSize StoredImageSize(const QSize& pixels);

    // The PDF document; empty with a reason when there are no pages or an
    // image is empty.
    static QByteArray Render(const std::vector<ScanPage>& pages, QString* error = nullptr);

    // Renders and writes the document through a temporary file in the target's
    // folder renamed into place (mode 0600). False with a German reason when
    // the path is unusable or writing fails; the target is untouched then.
    static bool Write(const QString& path, const std::vector<ScanPage>& pages, QString* error = nullptr);
};
