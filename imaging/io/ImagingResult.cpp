/*
 * Turns an ImagingCode into the German sentence for the user and lets ImagingResult append its
 * technical detail to it.
 */
#include "imaging/io/ImagingResult.h"

QString ImagingCodeText(ImagingCode code)
{
    // The switch has no default, so compilers that warn about unhandled enum values can point out
    // a new code without a sentence; the return after it covers values outside the enum.
    switch (code) {
    case ImagingCode::Ok:
        return QString();
    case ImagingCode::FileNotFound:
        return QStringLiteral("Die Datei wurde nicht gefunden.");
    case ImagingCode::ReadFailed:
        return QStringLiteral("Die Datei konnte nicht gelesen werden.");
    case ImagingCode::NotSupported:
        return QStringLiteral("Das Dateiformat wird nicht unterstützt.");
    case ImagingCode::FormatIncorrect:
        return QStringLiteral("Die Datei ist beschädigt oder unvollständig.");
    case ImagingCode::TooLarge:
        return QStringLiteral("Das Bild ist zu groß.");
    case ImagingCode::WriteFailed:
        return QStringLiteral("Die Datei konnte nicht gespeichert werden.");
    case ImagingCode::Cancelled:
        return QStringLiteral("Der Vorgang wurde abgebrochen.");
    case ImagingCode::Empty:
        return QStringLiteral("Die Datei enthält keine Bilddaten.");
    case ImagingCode::NotConverted:
        return QStringLiteral("Das Dokument konnte nicht umgewandelt werden.");
    }
    return QString();
}

QString ImagingResult::ErrorText() const
{
    const QString sentence = ImagingCodeText(code);
    // Success yields an empty text even if a detail is set. FileNotFound with detail "a.dcm" gives
    // "Die Datei wurde nicht gefunden. a.dcm".
    if (detail.isEmpty() || code == ImagingCode::Ok)
        return sentence;
    return sentence + QLatin1Char(' ') + detail;
}
