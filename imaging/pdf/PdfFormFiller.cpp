/*
 * Puts a PDF form on disk with its text fields and check boxes filled, and reads field values back
 * from a PDF. Filling works on the form bytes in memory: Poppler opens them, the fields are set
 * page by page, and a converter writes the changed document into a buffer that then replaces the
 * file. ReadFields walks pages and fields in the same way but changes nothing.
 */
#include "imaging/pdf/PdfFormFiller.h"

#include "foundation/platform/AtomicFile.h"

#include <QBuffer>
#include <QFile>

#include <poppler-form.h>
#include <poppler-qt6.h>

namespace {

void Fail(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

} // namespace

PdfFormFiller::Outcome PdfFormFiller::WriteAndFill(const QString& path, const QByteArray& form, const FieldValues& values,
                                                   QString* errorText)
{
    QString error;
    // Checked before the first write, so an empty form does not replace a file already at the
    // path.
    if (form.isEmpty()) {
        Fail(errorText, QStringLiteral("Das Formular ist im Programm nicht vorhanden."));
        return Outcome::WriteFailed;
    }
    if (!WriteFileAtomically(path, form, &error)) {
        Fail(errorText, error);
        return Outcome::WriteFailed;
    }

    // From here on the unfilled form is at the path, so later failures report FillFailed and not
    // WriteFailed.
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(form);
    if (!document || document->isLocked()) {
        Fail(errorText, QStringLiteral("Das Formular konnte nicht geöffnet werden."));
        return Outcome::FillFailed;
    }
    for (int i = 0; i < document->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            continue;
        for (const std::unique_ptr<Poppler::FormField>& field : page->formFields()) {
            const QString name = field->fullyQualifiedName();
            if (field->type() == Poppler::FormField::FormText) {
                // Fields without an entry keep the value they have in the form, and entries that
                // match no field are ignored without an error.
                const auto it = values.texts.constFind(name);
                if (it != values.texts.constEnd())
                    static_cast<Poppler::FormFieldText*>(field.get())->setText(*it);
            } else if (field->type() == Poppler::FormField::FormButton) {
                auto* button = static_cast<Poppler::FormFieldButton*>(field.get());
                const auto it = values.checks.constFind(name);
                // Push buttons and radio buttons are left alone even when checks has an entry
                // under their name.
                if (it != values.checks.constEnd() && button->buttonType() == Poppler::FormFieldButton::CheckBox)
                    button->setState(*it);
            }
        }
    }

    QByteArray filled;
    // Declared before the converter so that it outlives it; the converter writes through this
    // device into filled.
    QBuffer buffer(&filled);
    buffer.open(QIODevice::WriteOnly);
    std::unique_ptr<Poppler::PDFConverter> converter = document->pdfConverter();
    converter->setOutputDevice(&buffer);
    // Without this option the converter writes the document as it was loaded, without the new
    // field values.
    converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
    // An empty buffer counts as a failure too, so the form on disk is not replaced by an empty
    // file.
    if (!converter->convert() || filled.isEmpty()) {
        Fail(errorText, QStringLiteral("Das Formular konnte nicht ausgefüllt werden."));
        return Outcome::FillFailed;
    }
    if (!WriteFileAtomically(path, filled, &error)) {
        Fail(errorText, error);
        return Outcome::FillFailed;
    }
    return Outcome::Filled;
}

QHash<QString, QString> PdfFormFiller::ReadFields(const QByteArray& pdf)
{
    QHash<QString, QString> fields;
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    // An unreadable or locked document gives an empty map, the same as one without fields.
    if (!document || document->isLocked())
        return fields;
    for (int i = 0; i < document->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            continue;
        // Text fields and buttons of every type are recorded, other field types are skipped. If a
        // full name occurs more than once, the last field walked wins, because insert overwrites.
        for (const std::unique_ptr<Poppler::FormField>& field : page->formFields()) {
            if (field->type() == Poppler::FormField::FormText)
                fields.insert(field->fullyQualifiedName(), static_cast<Poppler::FormFieldText*>(field.get())->text());
            else if (field->type() == Poppler::FormField::FormButton)
                fields.insert(field->fullyQualifiedName(),
                              static_cast<Poppler::FormFieldButton*>(field.get())->state() ? QStringLiteral("1")
                                                                                            : QStringLiteral("0"));
        }
    }
    return fields;
}
