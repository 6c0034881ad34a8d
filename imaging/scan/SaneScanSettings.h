#pragma once

#include <QString>

#include <utility>
#include <vector>

// What one acquisition sets on the device before it starts. Empty texts and a
// resolution of 0 keep the device's own value.
struct SaneScanSettings {
    QString source;    // e.g. "Flatbed", "ADF"
    QString mode;      // e.g. "Gray", "Color", "Lineart"
    int resolution = 0; // dpi
    // Further options by their SANE name, value as text ("yes"/"no" for
    // switches), set after the three above in this order.
    std::vector<std::pair<QString, QString>> backendOptions;
};
