#pragma once

#include <QImage>

// One scanned page as the scan dialog keeps it: the pixels as acquired (or
// turned) and the resolution they were scanned at.
struct ScanPage {
    QImage image;
    int resolution = 0; // dpi; 0 when the scanner did not say
};
