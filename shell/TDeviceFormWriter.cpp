/*
 * Loads the PDF form from the program's resources and lets PdfFormFiller write it to the target
 * file with the given values. AddPracticeFields only adds entries to such a set of values, so it
 * has to run before Write.
 */
#include "shell/TDeviceFormWriter.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DateTimeUtils.h"
#include "foundation/ui/UiServices.h"
#include "model/TBRQPraxisInfoClass.h"

#include <QFile>

bool TDeviceFormWriter::Write(QWidget* parent, const QString& file, const PdfFormFiller::FieldValues& values)
{
    QFile resource(QStringLiteral(":/RC_DATA/RES_PDF_DEVICE_CHANGES"));
    QByteArray form;
    if (resource.open(QIODevice::ReadOnly))
        form = resource.readAll();
    // Covers both a resource that cannot be opened and one without content.
    if (form.isEmpty()) {
        UiServices::Current().Notify(parent, QStringLiteral("Das Formular ist im Programm nicht vorhanden."),
                                     QMessageBox::NoIcon);
        return false;
    }
    QString error;
    const PdfFormFiller::Outcome outcome = PdfFormFiller::WriteAndFill(file, form, values, &error);
    if (outcome == PdfFormFiller::Outcome::WriteFailed) {
        UiServices::Current().Notify(parent, error, QMessageBox::NoIcon);
        return false;
    }
    // The file exists at this point, only without its values, so the result is still true.
    if (outcome == PdfFormFiller::Outcome::FillFailed)
        qWarning("Tervan: the form was left unfilled: %s", qUtf8Printable(error));
    return true;
}

void TDeviceFormWriter::AddPracticeFields(const TBRQPraxisInfoClass& praxis, PdfFormFiller::FieldValues& values)
{
    // The keys must match the field names inside the PDF form exactly.
    values.texts.insert(QStringLiteral("Textfeld 1_20"), praxis.name1);
    values.texts.insert(QStringLiteral("Textfeld 1_21"), praxis.strasse + QStringLiteral(" ") + praxis.hausnr);
    // The blank is added even when hausnr is empty.
    values.texts.insert(QStringLiteral("Textfeld 1_22"), praxis.plz + QStringLiteral(" ") + praxis.ort);
    values.texts.insert(QStringLiteral("Textfeld 1_18"),
                        praxis.ort + QStringLiteral(" ") + FormatDateTime(QStringLiteral("dd.MM.yyyy"), Now()));
}
