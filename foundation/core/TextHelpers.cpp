/*
 * Stateless helpers that parse, check or build short texts; none calls another, and each works
 * only on its arguments, apart from the random GUID. Unusable input gives a plain result, such as
 * the caller's default, false, an empty text or 0.
 */
#include "foundation/core/TextHelpers.h"

#include <QUuid>

#include <charconv>
#include <string>

// The text is checked by hand first and converted afterwards, because from_chars alone would
// accept words such as "inf" and would stop quietly at the first foreign character. With
// stripPercent, "1,5e3%" becomes "1.5e3" and gives 1500.
double StrToFloatLocale(const QString& text, bool stripPercent, double defaultValue)
{
    QString s = text;
    // After this "1.234,5" is "1.234.5"; the scan below takes one point only, stops at the second
    // and gives the default.
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    // Dropping the mark before trimming lets "12 %" read as 12.
    if (stripPercent && s.endsWith(QLatin1Char('%')))
        s.chop(1);
    s = s.trimmed();

    // [+-] digits [. digits] [e [+-] digits], at least one digit before the exponent.
    const std::string str = s.toStdString();
    size_t i = 0;
    const size_t n = str.size();
    auto isDigit = [&](size_t k) { return k < n && str[k] >= '0' && str[k] <= '9'; };
    size_t start = 0;
    // A minus stays in the range given to from_chars, a plus is left out of it. Only one sign is
    // taken, so "+-5" finds no digit and gives the default.
    if (i < n && (str[i] == '+' || str[i] == '-')) {
        if (str[i] == '+')
            start = 1; // from_chars takes no '+'
        ++i;
    }
    // Counts digits on both sides of the point, so ".5" and "5." pass while "." alone does not.
    size_t digits = 0;
    while (isDigit(i)) {
        ++i;
        ++digits;
    }
    if (i < n && str[i] == '.') {
        ++i;
        while (isDigit(i)) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return defaultValue;
    if (i < n && (str[i] == 'e' || str[i] == 'E')) {
        ++i;
        if (i < n && (str[i] == '+' || str[i] == '-'))
            ++i;
        // An exponent mark needs a digit after it: "1e" and "1e+" give the default instead of 1.
        if (!isDigit(i))
            return defaultValue;
        while (isDigit(i))
            ++i;
    }
    if (i != n)
        return defaultValue;
    double value = 0;
    // from_chars ignores the process locale, so the point set above is always its decimal mark. A
    // value out of range, such as "1e999", reports an error and gives the default.
    const auto res = std::from_chars(str.data() + start, str.data() + n, value);
    if (res.ec != std::errc() || res.ptr != str.data() + n)
        return defaultValue;
    return value;
}

bool IsValidEmailAddress(const QString& text)
{
    if (text.size() <= 3)
        return false;
    if (!text.contains(QLatin1Char('@')) || !text.contains(QLatin1Char('.')))
        return false;
    for (const char c : {'(', ')', '[', ']', ';', ':', ',', '<', '>', ' '})
        if (text.contains(QLatin1Char(c)))
            return false;
    if (text.contains(QLatin1String(".@")))
        return false;
    return text.count(QLatin1Char('@')) == 1;
}

// Only the caller's code is lowered, so a table code with a capital would never match. Blanks are
// not trimmed: "CT" finds its row, "CT " gives an empty text.
QString ModalityDescription(const QString& code)
{
    struct Row {
        const char* code;
        const char* description;
    };
    static const Row table[] = {
        {"cr", "Computer Radiographie"},
        {"ct", "Computertomographie"},
        {"mr", "Magnetresonanztomographie"},
        {"nm", "Nuklearmedizin"},
        {"us", "Ultraschall"},
        {"ot", "Andere (Sonstige)"},
        {"bi", "Biomagnetische Bildgebung"},
        {"dg", "Diaphanographie"},
        {"es", "Endoskopie"},
        {"ls", "Laser-Oberflächenscan"},
        {"pt", "Positronen-Emissions-Tomographie (PET)"},
        {"rg", "Radiographie (Allgemein)"},
        {"tg", "Thermographie"},
        {"xa", "Röntgen-Angiographie"},
        {"rf", "Radiofluoroskopie"},
        {"rtimage", "Strahlentherapie-Bild"},
        {"rtdose", "Strahlentherapie-Dosis"},
        {"rtstruct", "Strahlentherapie-Strukturset"},
        {"rtplan", "Strahlentherapie-Plan"},
        {"rtrecord", "Strahlentherapie-Aufzeichnung"},
        {"hc", "Hardcopy"},
        {"dx", "Digitales Radiographie"},
        {"mg", "Mammographie"},
        {"io", "Intraorale Radiographie"},
        {"px", "Panorama-Röntgen"},
        {"gm", "General Microscopy"},
        {"sm", "Schlitzlampenmikroskopie"},
        {"xc", "Externe Kamera"},
        {"pr", "Präsentationsstatus"},
        {"au", "Audio"},
        {"ecg", "Elektrokardiographie"},
        {"eps", "Elektrophysiologische Studie"},
        {"hd", "Hämodynamische Wellenform"},
        {"sr", "Strukturierter Bericht"},
        {"ivus", "Intravaskulärer Ultraschall"},
        {"op", "Ophthalmische Photographie"},
        {"smr", "Magnetresonanztomographie (Spektroskopie)"},
        {"ar", "Augenrefraktometrie"},
        {"ker", "Keratometrie"},
        {"va", "Visuelle Akuität"},
        {"srf", "Oberflächenscan (optische Topographie)"},
        {"oct", "Optische Kohärenztomographie"},
        {"len", "Linsenmessung"},
        {"opv", "Ophthalmische Visuelle Felduntersuchung"},
        {"opm", "Ophthalmische Kartierung"},
        {"oam", "Ophthalmische Achsenlängenmessung"},
        {"resp", "Respirations-Wellenform"},
        {"ko", "Schlüsselobjekt-Auswahl"},
        {"seg", "Segmentierung"},
        {"reg", "Registrierung"},
        {"opt", "Ophthalmische Tomographie"},
        {"bdus", "Knochendichtemessung (Ultraschall)"},
        {"bmd", "Knochendichtemessung (Röntgen)"},
        {"doc", "Dokument"},
        {"fid", "Fiducial-Registrierung"},
        {"plan", "Plan (generisch)"},
        {"iol", "Intraokularlinsen-Berechnung"},
        {"ivoct", "Intravaskuläre Optische Kohärenztomographie"},
    };
    // Adding or removing a row stops the build until this count is changed with it.
    static_assert(std::size(table) == 58);
    if (code.isEmpty())
        return QString();
    const QString lower = code.toLower();
    for (const Row& row : table)
        if (lower == QLatin1String(row.code))
            return QString::fromUtf8(row.description);
    return QString();
}

// The cut leaves out the last slash: "/opt/app/prog" gives "/opt/app", and the slash is put back
// before the name. For "/prog" the folder part is empty, and the result is the name directly under
// the root.
QString JoinToFolderOf(const QString& path, const QString& name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return name;
    const QString folder = path.left(slash);
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString NewGuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Length is counted in UTF-16 units, so a character outside the BMP has size 2 and gives 0.
int CountChar(const QString& text, const QString& ch)
{
    if (ch.size() != 1)
        return 0;
    return int(text.count(ch.front()));
}
