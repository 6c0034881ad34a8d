#pragma once

#include "foundation/core/TNewTools.h"

#include <QString>

// Finds the maker's helper programs in the "Tools" folder below the install folder.
class TAppPathHelperTools : public TNewTools {
public:
    TAppPathHelperTools();
    ~TAppPathHelperTools() override;

    // Set at construction: in the companion's environment the 64-bit tools
    // folder is never chosen.
    bool LightEnvironment = false;

    // <install>/Tools/x64/<name> when 64-bit is preferred and available,
    // otherwise <install>/Tools/<name>; empty when no install folder is known.
    QString GetToolsFolderFile(const QString& fileName, bool prefer64Bit);
    // The dictation helper, always from "Tools" itself.
    QString GetSpeechExePath();
};
