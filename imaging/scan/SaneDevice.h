#pragma once

#include <QString>

// One scanner as the SANE device list names it.
struct SaneDevice {
    QString name;   // what sane_open takes, e.g. "test:0"
    QString vendor;
    QString model;
    QString type;   // e.g. "flatbed scanner"

    // How the source selection lists it: "vendor model".
    QString DisplayName() const
    {
        if (vendor.isEmpty())
            return model;
        if (model.isEmpty())
            return vendor;
        return vendor + QLatin1Char(' ') + model;
    }
};
