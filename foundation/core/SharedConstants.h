#pragma once

#include <QString>

// Names every unit may need: the companion program and its data, bitewing
// region codes, and the texts of the server's defect status codes.

inline const QString LIGHT_EXE_NAME = QStringLiteral("morlatLight.exe");
inline const QString LIGHT_DATA_FOLDER_NAME = QStringLiteral("morlatData");
inline const QString LIGHT_MARKER_FILE_NAME = QStringLiteral("cdfilelist.ini");
inline const QString BITEWING_LEFT = QStringLiteral("BWL");
inline const QString BITEWING_RIGHT = QStringLiteral("BWR");

enum DEFECT_STATUS {
    dfNone = 0,
    dfOk = 1,
    dfCorrectedUploaded = 2,
    dfDefectFound = 3,
    dfCorrectedNotUploaded = 4,
    dfCorrectionConfirmed = 5
};

// Display text of a defect status; empty for 0 and every unknown code.
QString MangelStatusText(int status);

// "BWL" -> 2, "BWR" -> 1 (exact, case-sensitive); otherwise the text's integer
// value, 0 when it is no integer.
int ParseToothNumber(const QString& text);
