#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The choices a device offers for the options dialog, with the values it has now.
struct SaneCapabilities {
    QStringList sources;     // empty when the device has no source option
    QStringList modes;       // empty when the device has no mode option
    QList<int> resolutions;  // ascending; empty when the device has no resolution option
    QString currentSource;
    QString currentMode;
    int currentResolution = 0;
};
