#pragma once

#include <QString>

// Outcome of an archive operation: success, or a failure with a text for the
// user (German); `cancelled` when the progress callback stopped it.
struct SevenZipResult {
    bool ok = false;
    bool cancelled = false;
    QString errorText;

    static SevenZipResult Success() { return { true, false, {} }; }
    static SevenZipResult Failure(const QString& text) { return { false, false, text }; }
    static SevenZipResult Cancel() { return { false, true, QStringLiteral("Vorgang abgebrochen.") }; }
};
