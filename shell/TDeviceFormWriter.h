#pragma once

#include "imaging/pdf/PdfFormFiller.h"

#include <QString>

class QWidget;
class TBRQPraxisInfoClass;

// Writes the program's device form (registration and change) to a file with
// the given field values. The form is written even when filling fails (that
// is logged); when nothing could be written the reason is shown and false
// returned.
class TDeviceFormWriter {
public:
    static bool Write(QWidget* parent, const QString& file, const PdfFormFiller::FieldValues& values);
    // The practice's name, address, and place with today's date.
    static void AddPracticeFields(const TBRQPraxisInfoClass& praxis, PdfFormFiller::FieldValues& values);
};
