#include "foundation/ui/FontSubstitutions.h"

#include <QFont>
#include <QStringList>

void InstallFontSubstitutions()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    const QString regular = QStringLiteral("Open Sans");
    const QString semibold = QStringLiteral("Open Sans Semibold");
    // A family-level fallback keeps text readable where Open Sans lacks a glyph.
    const QString fallback = QStringLiteral("DejaVu Sans");

    QFont::insertSubstitutions(QStringLiteral("Segoe UI"), {regular, fallback});
    QFont::insertSubstitutions(QStringLiteral("Segeo UI"), {regular, fallback});
    QFont::insertSubstitutions(QStringLiteral("Segoe UI Semibold"), {semibold, regular, fallback});
    QFont::insertSubstitutions(QStringLiteral("Segeo UI Semibold"), {semibold, regular, fallback});
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {fallback});
    // Same metrics as Arial, so report and document layouts keep their line breaks.
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), fallback});
}
