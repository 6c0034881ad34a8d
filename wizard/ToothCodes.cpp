/*
 * Translates tooth and region texts to SNOMED codes and back. Both directions scan the same table
 * of single teeth first and then fall through to fixed cases for groups and regions; an empty
 * string means no match. The two directions are not exact inverses: "101" becomes T-540ED, which
 * has no way back, while T-11170 and T-11180 are only read.
 */
#include "wizard/ToothCodes.h"

#include <array>

namespace {

struct ToothCode {
    const char* tooth;
    const char* code;
};

// Permanent teeth in code order, then the primary teeth.
constexpr std::array<ToothCode, 52> kTeeth = {{
    {"18", "T-54210"}, {"17", "T-54220"}, {"16", "T-54230"}, {"15", "T-54240"}, {"14", "T-54250"},
    {"13", "T-54260"}, {"12", "T-54270"}, {"11", "T-54280"}, {"21", "T-54290"}, {"22", "T-54300"},
    {"23", "T-54310"}, {"24", "T-54320"}, {"25", "T-54330"}, {"26", "T-54340"}, {"27", "T-54350"},
    {"28", "T-54360"}, {"38", "T-54370"}, {"37", "T-54380"}, {"36", "T-54390"}, {"35", "T-54400"},
    {"34", "T-54410"}, {"33", "T-54420"}, {"32", "T-54430"}, {"31", "T-54440"}, {"41", "T-54450"},
    {"42", "T-54460"}, {"43", "T-54470"}, {"44", "T-54480"}, {"45", "T-54490"}, {"46", "T-54500"},
    {"47", "T-54510"}, {"48", "T-54520"},
    {"51", "T-54610"}, {"52", "T-54620"}, {"53", "T-54630"}, {"54", "T-54640"}, {"55", "T-54650"},
    {"61", "T-54660"}, {"62", "T-54670"}, {"63", "T-54680"}, {"64", "T-54690"}, {"65", "T-54700"},
    {"71", "T-54760"}, {"72", "T-54770"}, {"73", "T-54780"}, {"74", "T-54790"}, {"75", "T-54800"},
    {"81", "T-54710"}, {"82", "T-54720"}, {"83", "T-54730"}, {"84", "T-54740"}, {"85", "T-54750"},
}};

// The separator is added only together with a side, so a text without laterality gets no trailing
// blank. Anything but L or R, in either case, adds nothing.
QString SideSuffix(const QString& laterality, const QString& separator)
{
    const QString side = laterality.toLower();
    if (side == QLatin1String("l"))
        return separator + QLatin1Char('L');
    if (side == QLatin1String("r"))
        return separator + QLatin1Char('R');
    return QString();
}

} // namespace

namespace ToothCodes {

QString ToothToSnomed(const QString& tooth)
{
    for (const ToothCode& entry : kTeeth)
        if (tooth == QLatin1String(entry.tooth))
            return QString::fromLatin1(entry.code);
    // Lowering the text accepts any case here; the table's tooth texts are digits, so an exact
    // compare was enough above. The side in "BWL" or "BWR" does not reach the code.
    const QString lower = tooth.toLower();
    if (lower == QLatin1String("bw") || lower == QLatin1String("bf") || lower == QLatin1String("bwl") ||
        lower == QLatin1String("bwr"))
        return QStringLiteral("T-D1217");
    for (const char* upper : {"101", "102", "201", "202"})
        if (tooth == QLatin1String(upper))
            return QStringLiteral("T-540ED");
    for (const char* lowerJaw : {"301", "302", "401", "402"})
        if (tooth == QLatin1String(lowerJaw))
            return QStringLiteral("T-540EE");
    // Looks at the first character only, so the exact matches above must come first: "101" would
    // otherwise get T-54160 and "bwl" T-54170. "103" ends here with T-54160.
    if (tooth.size() == 3) {
        const QChar first = tooth.at(0);
        return first == QLatin1Char('1') || first == QLatin1Char('2') ? QStringLiteral("T-54160")
                                                                      : QStringLiteral("T-54170");
    }
    return QString();
}

QString SnomedToTooth(const QString& code, const QString& laterality)
{
    // Both sides of the compare are lowered, so "t-54210" and "T-54210" both give "18".
    const QString lower = code.toLower();
    for (const ToothCode& entry : kTeeth)
        if (lower == QString::fromLatin1(entry.code).toLower())
            return QString::fromLatin1(entry.tooth);
    if (lower == QLatin1String("t-11170"))
        return QStringLiteral("Maxilla") + SideSuffix(laterality, QStringLiteral(" "));
    if (lower == QLatin1String("t-11180"))
        return QStringLiteral("Mandible") + SideSuffix(laterality, QStringLiteral(" "));
    // No separator here: laterality "L" gives "BWL", a form that ToothToSnomed accepts again.
    if (lower == QLatin1String("t-d1217"))
        return QStringLiteral("BW") + SideSuffix(laterality, QString());
    return QString();
}

} // namespace ToothCodes
