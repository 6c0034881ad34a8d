#pragma once

#include "imaging/io/ImagingResult.h"

#include <QString>

// The reference for the HTML bench: the conversion as it ran before the
// layout process, in the bench's own process (Qt's HTML parser and layout
// here, pictures decoded by the decoder helper at full size). Bench only: the
// program never lays a user's document out in its own process.
ImagingResult InProcessHtmlToPdf(const QString& htmlPath, const QString& targetPath);
