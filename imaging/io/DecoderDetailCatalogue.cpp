/*
 * Turns a fixed German sentence into a small number and back, so that two processes can exchange
 * the number instead of the text. Both directions read the same constant table, and a sentence's
 * number is its position counted from 1, which leaves 0 free to mean no sentence. Sender and
 * receiver must therefore agree on the table's order: a sentence inserted in the middle would
 * shift the numbers of all those after it. Nothing is stored between calls, so the two functions
 * can be called in any order and from several threads.
 */
#include "imaging/io/DecoderDetailCatalogue.h"

#include <iterator>

namespace {

// The decoders' German details (ImageDecoder, the JPEG 2000 decoder, the
// DICOM preflight and header walk, the file builder). Append only: a number never changes its
// sentence.
const char16_t* const kSentences[] = {
    u"Das Bild hat keine Bildpunkte.",
    u"Das Bild ist unvollständig.",
    u"Das Dateiformat wurde nicht erkannt.",
    u"Das JPEG-2000-Bild ist beschädigt.",
    u"Das TGA-Bild ist beschädigt.",
    u"Der DICOM-Kopf konnte nicht gelesen werden.",
    u"Der Dateikopf ist beschädigt.",
    u"Der Dateikopf nennt die Transfersyntax mehrfach.",
    u"Der Dateikopf nennt keine Transfersyntax.",
    u"Der Kopf der komprimierten Bilddaten ist beschädigt.",
    u"Die Angaben zu den gespeicherten Bits widersprechen sich.",
    u"Die Bilddaten haben eine ungültige Datendarstellung.",
    u"Die Bilddaten konnten nicht dekodiert werden.",
    u"Die Bilddaten konnten nicht gelesen werden.",
    u"Die Bilddaten passen nicht zur Bildbeschreibung.",
    u"Die Bilddaten passen nicht zur Transfersyntax.",
    u"Die Bilddaten sind unvollständig.",
    u"Die Bilddaten sind zu groß.",
    u"Die Bildgröße fehlt oder ist null.",
    u"Die DICOM-Datei enthält kein Bild.",
    u"Die DICOM-Datei konnte nicht gelesen werden.",
    u"Die Datei beginnt nicht wie eine DICOM-Datei.",
    u"Die Datei endet mitten in einem Element.",
    u"Die Datei enthält die Bilddaten mehrfach.",
    u"Die Datei enthält ein ungültiges Element.",
    u"Die Datei enthält nach dem Dateikopf keine Daten.",
    u"Die Datei ist keine DICOM-Datei.",
    u"Die Datei ist leer.",
    u"Die Datei ist zu kurz für eine DICOM-Datei.",
    u"Die Datei konnte nicht gelesen werden.",
    u"Die Datei konnte nicht geöffnet werden.",
    u"Die Daten sind keine DICOM-Datei.",
    u"Die Farbdarstellung fehlt.",
    u"Die Farbpalette fehlt oder ist beschädigt.",
    u"Die Farbpalette fehlt.",
    u"Die Farbpalette ist beschädigt.",
    u"Die Geometrieangaben der Datei sind unvollständig.",
    u"Die Offset-Tabelle der Bilddaten ist beschädigt.",
    u"Die Pixeldarstellung ist ungültig.",
    u"Die Zahl der Einzelbilder ist ungültig.",
    u"Die Zahl der komprimierten Einzelbilder passt nicht zur Angabe im DICOM-Kopf.",
    u"Die komprimierte Datei ist beschädigt: entpackt überschreitet sie die erlaubte Größe.",
    u"Die komprimierte Datei konnte nicht entpackt werden.",
    u"Die komprimierten Bilddaten enthalten ein leeres Fragment.",
    u"Die komprimierten Bilddaten enthalten kein Fragment.",
    u"Die komprimierten Bilddaten passen nicht zur Bildgröße im DICOM-Kopf.",
    u"Die komprimierten Bilddaten sind beschädigt.",
    u"Die komprimierten Bilddaten sind nicht abgeschlossen.",
    u"Die komprimierten Bilddaten sind unvollständig.",
    u"Die komprimierten Daten sind beschädigt.",
    u"Die komprimierten Daten sind unvollständig.",
    u"Ein Bildparameter hat eine ungültige Datendarstellung.",
    u"Ein Bildparameter hat eine ungültige Länge.",
    u"Ein Bildparameter steht mehrfach in der Datei.",
    u"Ein Eintrag ist nicht abgeschlossen.",
    u"Ein Eintragsende steht außerhalb eines Eintrags.",
    u"Ein Element hat eine unbestimmte Länge.",
    u"Ein Element hat eine ungerade Länge.",
    u"Ein Element hat eine ungültige Datendarstellung.",
    u"Ein Element reicht über das Ende seines Eintrags hinaus.",
    u"Ein Sequenzeintrag reicht über das Ende der Datei hinaus.",
    u"Ein Sequenzeintrag reicht über das Ende der Sequenz hinaus.",
    u"Ein Sequenzende steht an falscher Stelle.",
    u"Ein Sequenzzeichen steht an falscher Stelle.",
    u"Eine Elementlänge reicht über das Ende der Datei hinaus.",
    u"Eine Sequenz enthält ein ungültiges Element.",
    u"Eine Sequenz ist nicht abgeschlossen.",
    u"Farbdarstellung und Zahl der Farbkanäle widersprechen sich.",
    u"Mehrteilige JPEG-2000-Einzelbilder werden nicht unterstützt.",
    u"Segmentierte Farbpaletten werden nicht unterstützt.",
    u"Unterabgetastete JPEG-2000-Bilder werden nicht unterstützt.",
    // The DICOM files the helper builds (DicomWriter's Transcode and
    // InjectTags, the anonymised copy).
    u"Die DICOM-Daten konnten nicht geschrieben werden.",
    u"Die anonymisierte Kopie hat die Prüfung nicht bestanden.",
    u"Die geschriebene Datei hat die Prüfung nicht bestanden.",
    u"Die kodierten Bilddaten weichen vom Original ab.",
};

} // namespace

// Matches the whole sentence exactly, case and final full stop included. A detail that is reworded
// where it is raised, or that has a file name or number added to it, no longer matches and yields
// 0 until the table has the new wording too.
std::int32_t DecoderDetailCatalogue::IdOf(const QString& detail)
{
    // No entry is empty, so the scan would also end in 0; this only spares comparing a missing
    // detail with the whole table.
    if (detail.isEmpty())
        return 0;
    // The bound comes from the array itself, so an appended sentence is found without a count to
    // update. The first entry, at index 0, gives 1.
    for (std::size_t i = 0; i < std::size(kSentences); ++i)
        if (detail == QStringView(kSentences[i]))
            return std::int32_t(i + 1);
    return 0;
}

QString DecoderDetailCatalogue::Text(std::int32_t id)
{
    // The number may come from another process, so it is checked before it becomes an index. The
    // test for less than 1 must stay: 0 would pass the second test and read kSentences[-1]. The
    // upper test is > and not >=, because the number equal to the table's size is the last
    // sentence.
    if (id < 1 || std::size_t(id) > std::size(kSentences))
        return QString();
    // Undoes the + 1 of IdOf: 2 reads index 1, "Das Bild ist unvollständig.". Without a length
    // argument, fromUtf16 reads up to the literal's terminating zero and copies the text.
    return QString::fromUtf16(kSentences[id - 1]);
}
