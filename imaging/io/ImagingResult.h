#pragma once

#include <QString>

// Outcome of an imaging operation (load, write, convert): a code the callers
// compare, a technical detail, and the German sentence made in one place.
enum class ImagingCode {
    Ok,
    FileNotFound,     // missing path or file
    ReadFailed,       // the file could not be opened or read
    NotSupported,     // a format the program does not read (".psp", camera RAW, ...)
    FormatIncorrect,  // damaged or truncated data, lying header
    TooLarge,         // above ImageLimits
    WriteFailed,      // the target could not be written; it is unchanged
    Cancelled,
    Empty,            // no pixels / nothing to do
    NotConverted,     // a document refused or given up by its conversion; the detail says why
};

struct ImagingResult {
    ImagingCode code = ImagingCode::Ok;
    QString detail;

    bool ok() const { return code == ImagingCode::Ok; }
    explicit operator bool() const { return ok(); }
    // German text for the user: the code's sentence, then the detail when there is one.
    QString ErrorText() const;

    static ImagingResult Success() { return {}; }
    static ImagingResult Failure(ImagingCode code, const QString& detail = QString()) { return { code, detail }; }
};

// The sentence for a code, without detail.
QString ImagingCodeText(ImagingCode code);
