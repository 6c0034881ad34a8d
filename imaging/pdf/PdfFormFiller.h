#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Writes a PDF form from the program's resources to a file and fills its
// fields by their exact full names. The unfilled form is written first
// (atomically); the filled document then replaces it through a second
// atomic write, never by writing onto a file that is being read.
class PdfFormFiller {
public:
    enum class Outcome {
        WriteFailed, // the form could not be written: no file, errorText says why
        Filled,
        FillFailed,  // the unfilled form is at the path; errorText says why
    };

    struct FieldValues {
        QHash<QString, QString> texts;  // text fields
        QHash<QString, bool> checks;    // check boxes
    };

    static Outcome WriteAndFill(const QString& path, const QByteArray& form, const FieldValues& values,
                                QString* errorText = nullptr);

    // Field name -> current value ("1"/"0" for check boxes), for tests and checks.
    static QHash<QString, QString> ReadFields(const QByteArray& pdf);
};
