/*
 * Turns a stored entry name into the folder names and final name below the target, or refuses it:
 * checks on the whole name come first, then the parts are examined one by one.
 */
#include "server/archive/SevenZipEntryPath.h"

#include <QRegularExpression>

QStringList SevenZipEntryPath::Split(const QString& name, QString* reason)
{
    const auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return QStringList();
    };
    if (name.isEmpty())
        return refuse(QStringLiteral("leerer Name"));
    if (name.contains(QChar(0)))
        return refuse(QStringLiteral("Nullzeichen im Namen"));
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return refuse(QStringLiteral("absoluter Pfad"));
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return refuse(QStringLiteral("Laufwerksangabe"));

    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    QStringList parts;
    // "a//./b\c" becomes a, b, c; a single ".." refuses the whole name, even where "a/../b" would
    // stay inside.
    for (const QString& part : name.split(separators)) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return refuse(QStringLiteral("\"..\" im Pfad"));
        parts.append(part);
    }
    // A name such as "./" passes the checks above but leaves nothing to create.
    if (parts.isEmpty())
        return refuse(QStringLiteral("leerer Name"));
    if (reason)
        reason->clear();
    return parts;
}
